import QtQuick
import Kestrelyn.Theme
import Kestrelyn.Window

// A setting's title on the left and its control on the right.
Item {
    id: row
    property string title
    default property alias control: slot.data
    width: parent ? parent.width : 0
    implicitHeight: Math.max(titleText.implicitHeight, slot.childrenRect.height, 30)
    Text {
        id: titleText
        anchors.verticalCenter: parent.verticalCenter
        text: row.title
        font.pixelSize: 13
        font.weight: Font.Medium
        color: row.enabled ? LauncherTheme.colorToken.textPrimary : LauncherTheme.colorToken.textTertiary
    }
    Item {
        id: slot
        anchors.right: parent.right
        anchors.verticalCenter: parent.verticalCenter
        width: childrenRect.width
        height: childrenRect.height
    }
}
