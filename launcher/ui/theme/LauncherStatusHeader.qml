import QtQuick
import Kestrelyn.Theme

// Status icon, title and description; read by assistive technology as one element.
Item {
    id: root
    property string symbol
    property color color: LauncherTheme.colorToken.interactive
    property string title
    property string description
    property bool spinning: false
    readonly property int spacing: 20
    readonly property real textWidth: Math.max(0, width - icon.width - spacing)
    implicitWidth: Math.ceil(icon.width + spacing + Math.max(titleText.implicitWidth, descriptionText.implicitWidth))
    implicitHeight: Math.ceil(Math.max(icon.height, texts.height))

    Accessible.role: Accessible.StaticText
    Accessible.name: description.length > 0 ? title + ", " + description : title

    LauncherStatusIcon {
        id: icon
        anchors.verticalCenter: parent.verticalCenter
        symbol: root.symbol
        color: root.color
        spinning: root.spinning
        Accessible.ignored: true
    }
    Item {
        id: texts
        x: icon.width + root.spacing
        anchors.verticalCenter: parent.verticalCenter
        width: root.textWidth
        height: titleText.height + LauncherTheme.spacing.xSmall + descriptionText.height
        Text {
            id: titleText
            objectName: "statusTitle"
            width: root.textWidth
            text: root.title
            font.pixelSize: 23
            font.weight: Font.DemiBold
            color: LauncherTheme.colorToken.textPrimary
            wrapMode: Text.Wrap
            Accessible.ignored: true
        }
        Text {
            id: descriptionText
            objectName: "statusDescription"
            y: titleText.height + LauncherTheme.spacing.xSmall
            width: root.textWidth
            text: root.description
            font.pixelSize: 15
            color: LauncherTheme.colorToken.textSecondary
            wrapMode: Text.Wrap
            Accessible.ignored: true
        }
    }
}
