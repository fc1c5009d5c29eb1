import QtQuick
import Kestrelyn.Theme
import Kestrelyn.Window

// The settings sheet: the game's launch settings, guest resources, diagnostics, the
// keyboard hotkeys, updates and maintenance. Every control reads the model and calls
// one of its operations; the disabled states mirror the model's own locks.
LauncherModalLayer {
    id: root
    required property QtObject model
    // The launcher's update checker; absent until one is plugged in.
    property QtObject updateController: null
    property bool showResetConfirmation: false
    property bool showsNativeForgetConfirmation: false
    signal dismissed()

    readonly property bool nativeEnabled: model.nativeIPadRuntimeEnabled
    readonly property bool android: !model.isNativeIPadRuntimeSelected
    readonly property bool hasNativeApplication: model.nativeIPadDescriptor !== undefined && model.nativeIPadDescriptor !== null

    onEscapePressed: root.dismissed()

    LauncherSurface {
        id: sheet
        objectName: "settingsSheet"
        anchors.centerIn: parent
        width: LauncherTheme.metric.sheetWidth
        height: Math.min(root.nativeEnabled ? 660 : 620, root.height - 2 * LauncherTheme.spacing.regular)
        fill: LauncherTheme.colorToken.surface

        // Header
        Item {
            id: header
            width: parent.width
            height: 72
            LauncherSymbol {
                id: headerSymbol
                x: LauncherTheme.spacing.large
                anchors.verticalCenter: parent.verticalCenter
                name: "gearshape.fill"
                pointSize: 18
                weight: Font.DemiBold
                color: LauncherTheme.colorToken.interactive
            }
            Column {
                anchors.left: headerSymbol.right
                anchors.leftMargin: LauncherTheme.spacing.medium
                anchors.verticalCenter: parent.verticalCenter
                Text {
                    text: L10n.text("settings.title")
                    font.pixelSize: 20
                    font.weight: Font.DemiBold
                    color: LauncherTheme.colorToken.textPrimary
                }
                Text {
                    text: L10n.text("settings.description")
                    font.pixelSize: 12
                    color: LauncherTheme.colorToken.textSecondary
                }
            }
            LauncherIconButtonStyle {
                objectName: "closeSettingsButton"
                anchors.right: parent.right
                anchors.rightMargin: LauncherTheme.spacing.large
                anchors.verticalCenter: parent.verticalCenter
                symbol: "xmark"
                text: L10n.text("action.close")
                onClicked: root.dismissed()
                LauncherToolTip { text: L10n.text("action.close") }
            }
        }
        LauncherDivider { id: headerDivider; y: header.height; width: parent.width }

        Flickable {
            id: sections
            objectName: "settingsScroller"
            y: header.height + 1
            width: parent.width
            height: parent.height - y
            contentHeight: column.height + 2 * LauncherTheme.spacing.large
            boundsBehavior: Flickable.StopAtBounds
            clip: true

            LauncherScrollIndicator {
                objectName: "settingsScrollIndicator"
                flickable: sections
                inset: LauncherTheme.spacing.xSmall
            }

            Column {
                id: column
                x: LauncherTheme.spacing.large
                y: LauncherTheme.spacing.large
                width: sections.width - 2 * LauncherTheme.spacing.large
                spacing: LauncherTheme.spacing.large

                LauncherSettingsExperimentalSection {
                    visible: root.nativeEnabled
                    width: parent.width
                    model: root.model
                    android: root.android
                    hasNativeApplication: root.hasNativeApplication
                    onForgetRequested: root.showsNativeForgetConfirmation = true
                }

                LauncherSettingsGameSection {
                    visible: root.android
                    width: parent.width
                    model: root.model
                }

                LauncherSettingsPerformanceSection {
                    visible: root.android
                    width: parent.width
                    model: root.model
                }

                LauncherSettingsDiagnosticsSection {
                    visible: root.android
                    width: parent.width
                    model: root.model
                }

                LauncherSettingsKeyboardSection {
                    visible: root.android
                    width: parent.width
                    model: root.model
                }

                LauncherSettingsUpdatesSection {
                    width: parent.width
                    updateController: root.updateController
                }

                LauncherSettingsMaintenanceSection {
                    width: parent.width
                    model: root.model
                    android: root.android
                    onResetRequested: root.showResetConfirmation = true
                }
            }
        }
    }

    LauncherAlert {
        objectName: "resetConfirmation"
        visible: root.showResetConfirmation
        title: L10n.text("reset.confirmation.title")
        message: L10n.text("reset.confirmation.message")
        onCancelled: root.showResetConfirmation = false
        // Resetting is destructive: Return cancels.
        defaultButton: resetCancelButton
        LauncherSecondaryButtonStyle {
            id: resetCancelButton
            objectName: "resetCancelButton"
            text: L10n.text("action.cancel")
            onClicked: root.showResetConfirmation = false
        }
        LauncherDestructiveButtonStyle {
            objectName: "resetConfirmButton"
            text: L10n.text("reset.confirmation.action")
            onClicked: {
                root.showResetConfirmation = false
                root.model.reset()
            }
        }
    }

    LauncherNativeIPadForgetConfirmation {
        model: root.model
        overlay: root
        shown: root.showsNativeForgetConfirmation
        onClosed: root.showsNativeForgetConfirmation = false
    }
}
