import QtQuick
import Kestrelyn.Theme
import Kestrelyn.Window

// The settings sheet's keyboard section: the hotkeys' status and their keys.
Column {
    id: root
    objectName: "keyboardSection"
    spacing: LauncherTheme.spacing.medium
    required property QtObject model
    readonly property bool warning: root.model.hotkeyStatus === "permissionRequired"
                                    || root.model.hotkeyStatus === "unavailable"
    readonly property bool good: root.model.hotkeyStatus === "ready" || root.model.hotkeyStatus === "active"
    LauncherSectionHeader {
        width: parent.width
        title: L10n.text("hotkeys.title")
        description: L10n.text("hotkeys.description")
    }
    Rectangle {
        objectName: "hotkeyPanel"
        width: parent.width
        height: hotkeyRow.height + 2 * LauncherTheme.spacing.medium
        radius: LauncherTheme.metric.controlRadius
        color: root.warning ? LauncherTheme.opacity(LauncherTheme.colorToken.warning, 0.09)
                           : LauncherTheme.opacity(LauncherTheme.colorToken.raisedControl, 0.62)
        border.width: root.warning ? 1 : 0
        border.color: LauncherTheme.colorToken.warning
        Item {
            id: hotkeyRow
            x: LauncherTheme.spacing.medium
            y: LauncherTheme.spacing.medium
            width: parent.width - 2 * LauncherTheme.spacing.medium
            height: Math.max(hotkeyText.height, grantButton.visible ? grantButton.height : 0)
            Row {
                id: hotkeyText
                anchors.verticalCenter: parent.verticalCenter
                spacing: LauncherTheme.spacing.small
                LauncherSymbol {
                    anchors.verticalCenter: parent.verticalCenter
                    name: root.good ? "checkmark.circle.fill" : "exclamationmark.circle.fill"
                    pointSize: 14
                    color: root.good ? LauncherTheme.colorToken.success : LauncherTheme.colorToken.warning
                }
                Text {
                    anchors.verticalCenter: parent.verticalCenter
                    text: L10n.text("hotkeys.status.label")
                    font.pixelSize: 12
                    color: LauncherTheme.colorToken.textTertiary
                }
                Text {
                    anchors.verticalCenter: parent.verticalCenter
                    text: L10n.text(LauncherViewSupport.hotkeyStatusKey(root.model.hotkeyStatus))
                    font.pixelSize: 12
                    color: LauncherTheme.colorToken.textPrimary
                }
            }
            LauncherSecondaryButtonStyle {
                id: grantButton
                objectName: "grantAccessButton"
                anchors.right: parent.right
                anchors.verticalCenter: parent.verticalCenter
                visible: root.model.hotkeyStatus === "permissionRequired"
                text: L10n.text("hotkeys.grant_access")
                onClicked: root.model.requestInputPermissions()
            }
        }
    }
    LauncherHotkeyBindings {
        objectName: "hotkeyBindings"
        width: parent.width
        model: root.model
    }
    LauncherDivider { width: parent.width }
}
