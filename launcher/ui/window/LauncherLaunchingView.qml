import QtQuick
import Kestrelyn.Theme
import Kestrelyn.Window

// The device is booting and the game starting; the model's live status says how far.
LauncherStateLayout {
    id: root
    required property QtObject model
    signal settingsRequested()

    symbol: "circle.dotted"
    spinning: true
    title: L10n.text(model.isNativeIPadRuntimeSelected ? "native_ipad.launching.title" : "launching.title")
    description: model.status

    LauncherLaunchSummary {
        visible: !root.model.isNativeIPadRuntimeSelected
        configuration: root.model.activeConfiguration || root.model.selectedConfiguration
    }
    LauncherNativeIPadApplicationLabel {
        visible: root.model.isNativeIPadRuntimeSelected
        model: root.model
    }

    buttons: [
        LauncherTertiaryButtonStyle {
            objectName: "viewLogButton"
            anchors.verticalCenter: parent.verticalCenter
            text: L10n.text("action.view_log")
            onClicked: root.model.openLog()
        },
        LauncherSecondaryButtonStyle {
            objectName: "stopButton"
            text: L10n.text("action.stop")
            onClicked: root.model.stopGame()
        },
        LauncherSettingsButton {
            anchors.verticalCenter: parent.verticalCenter
            onClicked: root.settingsRequested()
        }
    ]
}
