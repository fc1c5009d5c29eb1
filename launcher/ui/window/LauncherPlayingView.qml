import QtQuick
import Kestrelyn.Theme
import Kestrelyn.Window

// The game runs: its settings, the in-game hotkeys' readiness and Stop.
LauncherStateLayout {
    id: root
    required property QtObject model
    signal settingsRequested()
    readonly property var configuration: model.activeConfiguration || model.selectedConfiguration
    readonly property bool isNative: model.isNativeIPadRuntimeSelected
    readonly property bool hotkeyWarning: model.hotkeyStatus === "permissionRequired" || model.hotkeyStatus === "unavailable"

    symbol: "checkmark"
    symbolColor: LauncherTheme.colorToken.success
    title: L10n.text(isNative ? "native_ipad.running.title" : "playing.title")
    description: isNative ? L10n.text("native_ipad.running.description")
                        : L10n.format("playing.description_format", [configuration ? configuration.languageTitle : ""])

    LauncherNativeIPadApplicationLabel {
        visible: root.isNative
        model: root.model
    }
    Text {
        visible: root.isNative
        text: L10n.text("native_ipad.no_android_services")
        font.pixelSize: 12
        color: LauncherTheme.colorToken.textTertiary
    }
    LauncherLaunchSummary {
        visible: !root.isNative
        configuration: root.configuration
        full: true
    }
    Row {
        visible: !root.isNative
        spacing: LauncherTheme.spacing.small
        LauncherSymbol {
            anchors.verticalCenter: parent.verticalCenter
            name: root.hotkeyWarning ? "exclamationmark.triangle.fill" : "keyboard"
            pointSize: 13
            color: root.hotkeyWarning ? LauncherTheme.colorToken.warning : LauncherTheme.colorToken.textSecondary
        }
        Text {
            objectName: "hotkeyStatus"
            anchors.verticalCenter: parent.verticalCenter
            text: L10n.text(LauncherViewSupport.hotkeyStatusKey(root.model.hotkeyStatus))
            font.pixelSize: 13
            color: LauncherTheme.colorToken.textSecondary
        }
        LauncherTertiaryButtonStyle {
            anchors.verticalCenter: parent.verticalCenter
            visible: root.model.hotkeyStatus === "permissionRequired"
            text: L10n.text("hotkeys.grant_access")
            onClicked: root.model.requestInputPermissions()
        }
    }
    Row {
        visible: !root.isNative
        spacing: LauncherTheme.spacing.small
        LauncherSymbol {
            anchors.verticalCenter: parent.verticalCenter
            name: "arrow.up.left.and.arrow.down.right"
            pointSize: 12
            color: LauncherTheme.colorToken.textTertiary
        }
        Text {
            anchors.verticalCenter: parent.verticalCenter
            text: L10n.text("playing.fill_window_tip")
            font.pixelSize: 12
            color: LauncherTheme.colorToken.textTertiary
        }
    }

    buttons: [
        LauncherActionButtonStyle {
            objectName: "stopGameButton"
            kind: LauncherActionButtonStyle.Secondary
            text: L10n.text("action.stop_game")
            onClicked: root.model.stopGame()
        }
    ]
}
