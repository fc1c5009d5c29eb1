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
    // Under the bar: what happens now (while paused the header already says so) and how
    // many bytes of how many have arrived.
    Item {
        width: parent.width
        height: Math.max(statusText.implicitHeight, bytesText.implicitHeight)
        Text {
            id: statusText
            objectName: "installStatus"
            width: parent.width - (bytesText.visible ? bytesText.implicitWidth + LauncherTheme.spacing.medium : 0)
            visible: !root.model.isPaused
            text: root.model.status
            font.pixelSize: 13
            color: LauncherTheme.colorToken.textSecondary
            elide: Text.ElideRight
        }
        Text {
            id: bytesText
            objectName: "installBytes"
            anchors.right: parent.right
            visible: text.length > 0
            text: root.model.progressBytes
            font.pixelSize: 13
            font.family: "monospace"
            color: LauncherTheme.colorToken.textSecondary
        }
    }
    // Pause and Resume take the same room, so the buttons after them stay under the pointer.
    TextMetrics { id: pauseMetrics; font: pauseButton.label.font; text: L10n.text("action.pause") }
    TextMetrics { id: resumeMetrics; font: pauseButton.label.font; text: L10n.text("action.resume") }

    buttons: [
        LauncherSecondaryButtonStyle {
            id: pauseButton
            objectName: "pauseButton"
            width: Math.ceil(Math.max(pauseMetrics.advanceWidth, resumeMetrics.advanceWidth)) + leftPadding + rightPadding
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
