import QtQuick
import Kestrelyn.Theme
import Kestrelyn.Window

// The settings sheet's maintenance section: repair, data folder, log and reset.
Column {
    id: root
    objectName: "maintenanceSection"
    spacing: LauncherTheme.spacing.medium
    required property QtObject model
    required property bool android
    // "Reset All Data…" asks the sheet for its confirmation.
    signal resetRequested()
    LauncherSectionHeader {
        width: parent.width
        title: L10n.text("settings.maintenance.title")
        description: L10n.text(root.android ? "settings.maintenance.description"
                                            : "native_ipad.maintenance.description")
    }
    Row {
        spacing: LauncherTheme.spacing.small
        LauncherSecondaryButtonStyle {
            objectName: "repairButton"
            visible: root.android
            text: L10n.text("action.repair_installation")
            enabled: !root.model.maintenanceLocked
            onClicked: root.model.repair()
        }
        LauncherSecondaryButtonStyle {
            objectName: "dataFolderButton"
            text: L10n.text("action.data_folder")
            onClicked: root.model.openDataFolder()
        }
        LauncherSecondaryButtonStyle {
            objectName: "viewLogButton"
            text: L10n.text("action.view_log")
            onClicked: root.model.openLog()
        }
    }
    LauncherDivider { visible: root.android; width: parent.width }
    Item {
        visible: root.android
        width: parent.width
        height: Math.max(resetText.height, resetButton.height)
        Text {
            id: resetText
            anchors.verticalCenter: parent.verticalCenter
            width: parent.width - resetButton.width - LauncherTheme.spacing.medium
            text: L10n.text("settings.maintenance.reset_description")
            font.pixelSize: 12
            color: LauncherTheme.colorToken.textSecondary
            wrapMode: Text.Wrap
        }
        LauncherDestructiveButtonStyle {
            id: resetButton
            objectName: "resetButton"
            anchors.right: parent.right
            anchors.verticalCenter: parent.verticalCenter
            text: L10n.text("action.reset_all_data")
            enabled: !root.model.maintenanceLocked
            onClicked: root.resetRequested()
        }
    }
}
