import QtQuick
import Kestrelyn.Theme
import Kestrelyn.Window

// A small modal alert over the window: a title, a message and its buttons. While it shows
// it owns the keyboard: Escape cancels, Return presses `defaultButton` (when there is one).
LauncherModalLayer {
    id: root
    property string title
    property string message
    // The button Return presses; the cancel button where the action is destructive.
    property Item defaultButton: null
    default property alias buttons: buttonRow.data
    signal cancelled()
    visible: false
    z: 100
    dimming: 0.45

    onEscapePressed: root.cancelled()
    onReturnPressed: if (root.defaultButton && root.defaultButton.visible && root.defaultButton.enabled) root.defaultButton.clicked()

    LauncherSurface {
        objectName: "alertPanel"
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
                objectName: "alertTitle"
                width: parent.width
                text: root.title
                font.pixelSize: 15
                font.weight: Font.DemiBold
                color: LauncherTheme.colorToken.textPrimary
                wrapMode: Text.Wrap
            }
            Text {
                objectName: "alertMessage"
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
}
