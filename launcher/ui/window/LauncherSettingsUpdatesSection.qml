import QtQuick
import Kestrelyn.Theme
import Kestrelyn.Window

// The settings sheet's updates section: this build and the launcher's update check.
Column {
    id: root
    objectName: "updatesSection"
    spacing: LauncherTheme.spacing.medium
    // The launcher's update checker; absent until one is plugged in.
    property QtObject updateController: null
    LauncherSectionHeader {
        width: parent.width
        title: L10n.text("updates.title")
        description: L10n.text("updates.description")
    }
    Item {
        width: parent.width
        height: Math.max(buildColumn.height, checkButton.height)
        Column {
            id: buildColumn
            anchors.verticalCenter: parent.verticalCenter
            Text {
                text: LauncherViewSupport.buildDisplay
                font.pixelSize: 13
                font.weight: Font.DemiBold
                font.family: "monospace"
                color: LauncherTheme.colorToken.textPrimary
            }
            Text {
                text: L10n.text("updates.automatic_checks")
                font.pixelSize: 12
                color: LauncherTheme.colorToken.textSecondary
            }
        }
        LauncherSecondaryButtonStyle {
            id: checkButton
            objectName: "checkForUpdatesButton"
            anchors.right: parent.right
            anchors.verticalCenter: parent.verticalCenter
            text: L10n.text("updates.check")
            enabled: root.updateController !== null && root.updateController.canCheckForUpdates
            onClicked: root.updateController.checkForUpdates()
        }
    }
    LauncherDivider { width: parent.width }
}
