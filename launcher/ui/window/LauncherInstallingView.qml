import QtQuick
import Kestrelyn.Theme
import Kestrelyn.Window

// An install, repair or update in progress: its phase, progress, pause and cancel.
LauncherStateLayout {
    id: root
    required property QtObject model
    signal settingsRequested()
    readonly property var phaseKeys: ({
        checking: "installing.phase.checking",
        downloading: "installing.phase.downloading",
        extracting: "installing.phase.extracting",
        creatingAVD: "installing.phase.creating_device",
        installingGame: "installing.phase.installing_game",
        finished: "installing.phase.finished",
        paused: "installing.phase.paused"
    })

    symbol: "arrow.down.circle.fill"
    title: L10n.text("installing.title")
    description: L10n.text(phaseKeys[model.installerPhase] || "installing.phase.checking")
    trailing: Text {
        objectName: "progressPercent"
        text: L10n.percent(root.model.progress)
        font.pixelSize: 22
        font.weight: Font.DemiBold
        font.family: "monospace"
        color: LauncherTheme.colorToken.textPrimary
    }

    LauncherProgressBar {
        objectName: "installProgress"
        width: parent.width
        value: root.model.progress
    }
    Text {
        objectName: "installStatus"
        width: parent.width
        text: root.model.status
        font.pixelSize: 13
        color: LauncherTheme.colorToken.textSecondary
        elide: Text.ElideRight
    }

    buttons: [
        LauncherSecondaryButtonStyle {
            objectName: "pauseButton"
            text: L10n.text(root.model.isPaused ? "action.resume" : "action.pause")
            enabled: !root.model.installCancellationRequested
            onClicked: root.model.togglePause()
        },
        LauncherTertiaryButtonStyle {
            objectName: "cancelButton"
            anchors.verticalCenter: parent.verticalCenter
            text: L10n.text("action.cancel")
            tint: LauncherTheme.colorToken.danger
            enabled: !root.model.installCancellationRequested
            onClicked: root.model.cancelInstall()
        },
        LauncherTertiaryButtonStyle {
            objectName: "viewLogButton"
            anchors.verticalCenter: parent.verticalCenter
            text: L10n.text("action.view_log")
            onClicked: root.model.openLog()
        }
    ]
}
