import QtQuick
import Kestrelyn.Theme
import Kestrelyn.Window

// Installed and ready: Play, or Update when a newer game release is available.
LauncherStateLayout {
    id: root
    required property QtObject model
    signal settingsRequested()

    symbol: "checkmark"
    symbolColor: LauncherTheme.colorToken.success
    title: L10n.text("ready.title")
    description: L10n.text("ready.description")

    Component.onCompleted: {
        model.refreshHotkeyStatus()
        model.refreshGameUpdateAvailability()
    }

    LauncherLaunchSummary {
        configuration: root.model.selectedConfiguration
    }

    buttons: [
        LauncherActionButtonStyle {
            id: primary
            objectName: root.model.isGameUpdateAvailable ? "updateButton" : "playButton"
            kind: LauncherActionButtonStyle.Primary
            text: L10n.text(root.model.isGameUpdateAvailable ? "action.update_game" : "action.play")
            symbol: root.model.isGameUpdateAvailable ? "arrow.down.circle.fill" : "play.fill"
            enabled: root.model.isGameUpdateAvailable || !root.model.isCheckingGameUpdate
            onClicked: root.model.isGameUpdateAvailable ? root.model.updateGame() : root.model.play()
            LauncherDefaultAction { button: primary }
        },
        LauncherSettingsButton {
            anchors.verticalCenter: parent.verticalCenter
            onClicked: root.settingsRequested()
        }
    ]
}
