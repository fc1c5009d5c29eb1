import QtQuick
import Kestrelyn.Theme
import Kestrelyn.Window

// A small modal alert over the window: a title, a message and its buttons. Escape
// presses the cancel button when there is one.
Item {
    id: root
    property string title
    property string message
    default property alias buttons: buttonRow.data
    signal cancelled()
    anchors.fill: parent
    visible: false
    z: 100

    MouseArea {
        anchors.fill: parent
        hoverEnabled: true
        onWheel: wheel => wheel.accepted = true
    }
    Rectangle {
        anchors.fill: parent
        color: Qt.rgba(0, 0, 0, 0.45)
    }
    LauncherSurface {
        anchors.centerIn: parent
        width: 380
        height: column.implicitHeight + 2 * LauncherTheme.spacing.large
        fill: LauncherTheme.colorToken.elevatedSurface
        Column {
            id: column
            x: LauncherTheme.spacing.large
            y: LauncherTheme.spacing.large
            width: parent.width - 2 * LauncherTheme.spacing.large
            spacing: LauncherTheme.spacing.medium
            Text {
                width: parent.width
                text: root.title
                font.pixelSize: 15
                font.weight: Font.DemiBold
                color: LauncherTheme.colorToken.textPrimary
                wrapMode: Text.Wrap
            }
            Text {
                width: parent.width
                text: root.message
                font.pixelSize: 13
                color: LauncherTheme.colorToken.textSecondary
                wrapMode: Text.Wrap
                visible: text.length > 0
            }
            Row {
                id: buttonRow
                anchors.right: parent.right
                spacing: LauncherTheme.spacing.small
            }
        }
    }
    Keys.onEscapePressed: root.cancelled()
    onVisibleChanged: if (visible) forceActiveFocus()
    Component.onCompleted: if (visible) forceActiveFocus()
}
