import QtQuick
import Kestrelyn.Theme

// A section's title with an optional description under it; both wrap to the
// header's width.
Item {
    id: root
    property string title
    property string description
    readonly property bool hasDescription: description.length > 0
    implicitWidth: Math.ceil(Math.max(titleText.implicitWidth, hasDescription ? descriptionText.implicitWidth : 0))
    implicitHeight: Math.ceil(titleText.height + (hasDescription ? LauncherTheme.spacing.xSmall + descriptionText.height : 0))

    Text {
        id: titleText
        objectName: "sectionTitle"
        width: root.width
        text: root.title
        font.pixelSize: 13
        font.weight: Font.DemiBold
        color: LauncherTheme.colorToken.textPrimary
        wrapMode: Text.Wrap
    }
    Text {
        id: descriptionText
        objectName: "sectionDescription"
        y: titleText.height + LauncherTheme.spacing.xSmall
        width: root.width
        visible: root.hasDescription
        text: root.description
        font.pixelSize: 12
        color: LauncherTheme.colorToken.textSecondary
        wrapMode: Text.Wrap
    }
}
