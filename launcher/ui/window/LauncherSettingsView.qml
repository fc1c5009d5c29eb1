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
    property bool showsResourceHelp: false
    property bool showsNativeForgetConfirmation: false
    signal dismissed()

    readonly property bool nativeEnabled: model.nativeIPadRuntimeEnabled
    readonly property bool android: !model.isNativeIPadRuntimeSelected
    readonly property bool hasNativeApplication: model.nativeIPadDescriptor !== undefined && model.nativeIPadDescriptor !== null
    readonly property var recommended: model.recommendedResources
    readonly property var memoryOptions: model.availableMemoryMB.map(mb => ({ id: mb, title: LauncherViewSupport.gigabytes(mb) }))
    readonly property var coreOptions: model.availableCPUCores.map(n => ({ id: n, title: L10n.format("field.vcpu_value_format", [n]) }))
    readonly property var scaleOptions: model.availableUIScalePercents.map(p => ({ id: p, title: p + "%" }))
    readonly property var profileOptions: LauncherViewSupport.profiles(model).map(p => ({ id: p.id, title: p.resolution }))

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

                // 1. Experimental
                Column {
                    objectName: "experimentalSection"
                    visible: root.nativeEnabled
                    width: parent.width
                    spacing: LauncherTheme.spacing.medium
                    LauncherSectionHeader {
                        width: parent.width
                        title: L10n.text("experimental.title")
                        description: L10n.text("native_ipad.warning")
                    }
                    LauncherSettingRow {
                        title: L10n.text("experimental.runtime")
                        LauncherChoiceMenu {
                            Accessible.name: L10n.text("experimental.runtime")
                            width: 260
                            enabled: !root.model.runtimeSelectionLocked
                            options: [
                                { id: "androidEmulator", title: L10n.text("experimental.runtime.android") },
                                { id: "nativeIPadExperimental", title: L10n.text("experimental.runtime.native_ipad") }
                            ]
                            currentId: root.model.selectedRuntimeKind
                            onChosen: id => root.model.selectRuntime(id)
                        }
                    }
                    Text {
                        visible: !root.android
                        width: parent.width
                        text: L10n.text("native_ipad.disclaimer")
                        font.pixelSize: 12
                        color: LauncherTheme.colorToken.warning
                        wrapMode: Text.Wrap
                    }
                    Text {
                        objectName: "settingsNativeValidationError"
                        visible: !root.android && !root.hasNativeApplication && text.length > 0
                        width: parent.width
                        text: root.model.nativeIPadValidationError || ""
                        font.family: "monospace"
                        font.pixelSize: 11
                        color: LauncherTheme.colorToken.warning
                        wrapMode: Text.WrapAnywhere
                    }
                    LauncherNativeIPadDetails {
                        objectName: "settingsNativeDetails"
                        visible: !root.android && root.hasNativeApplication
                        model: root.model
                    }
                    Row {
                        visible: !root.android
                        enabled: !root.model.maintenanceLocked
                        spacing: LauncherTheme.spacing.small
                        LauncherSecondaryButtonStyle {
                            objectName: "settingsNativeChooseButton"
                            text: L10n.text(root.hasNativeApplication ? "native_ipad.replace" : "native_ipad.choose")
                            onClicked: root.model.chooseNativeIPadApplication()
                        }
                        LauncherSecondaryButtonStyle {
                            objectName: "settingsNativeRevalidateButton"
                            visible: root.hasNativeApplication
                            text: L10n.text("native_ipad.revalidate")
                            onClicked: root.model.revalidateNativeIPadApplication()
                        }
                        LauncherTertiaryButtonStyle {
                            objectName: "settingsNativeForgetButton"
                            anchors.verticalCenter: parent.verticalCenter
                            visible: root.model.nativeIPadHasSavedState
                            text: L10n.text("native_ipad.forget")
                            tint: LauncherTheme.colorToken.danger
                            onClicked: root.showsNativeForgetConfirmation = true
                        }
                    }
                    LauncherDivider { width: parent.width }
                }

                // 2a. Game
                Column {
                    objectName: "gameSection"
                    visible: root.android
                    enabled: !root.model.settingsLocked
                    width: parent.width
                    spacing: LauncherTheme.spacing.medium
                    LauncherSectionHeader {
                        objectName: "gameSectionHeader"
                        width: parent.width
                        title: L10n.text("settings.game.title")
                        description: root.model.settingsLocked ? L10n.text("settings.runtime_locked") : ""
                    }
                    LauncherSettingRow {
                        title: L10n.text("edition.label")
                        LauncherChoiceMenu {
                            Accessible.name: L10n.text("edition.label")
                            objectName: "editionChoice"
                            width: 230
                            enabled: !root.model.editionSelectionLocked
                            options: LauncherViewSupport.editions()
                            currentId: root.model.selectedEdition
                            onChosen: id => root.model.selectEdition(id)
                        }
                    }
                    LauncherSettingRow {
                        title: L10n.text("field.resolution")
                        LauncherChoiceMenu {
                            Accessible.name: L10n.text("field.resolution")
                            objectName: "resolutionChoice"
                            width: 230
                            options: root.profileOptions
                            currentId: root.model.selectedProfileID
                            onChosen: id => root.model.selectProfile(id)
                        }
                    }
                    LauncherSettingRow {
                        title: L10n.text("field.game_language")
                        LauncherChoiceMenu {
                            Accessible.name: L10n.text("field.game_language")
                            objectName: "languageChoice"
                            width: 230
                            options: LauncherViewSupport.languages()
                            currentId: root.model.selectedLanguageID
                            onChosen: id => root.model.selectLanguage(id)
                        }
                    }
                    LauncherSettingRow {
                        title: L10n.text("field.effects_quality")
                        LauncherChoiceMenu {
                            Accessible.name: L10n.text("field.effects_quality")
                            objectName: "effectsChoice"
                            width: 230
                            options: LauncherViewSupport.effectsQualities()
                            currentId: root.model.selectedEffectsQualityID
                            onChosen: id => root.model.selectEffectsQuality(id)
                        }
                    }
                    LauncherSettingRow {
                        title: L10n.text("field.interface_scale")
                        LauncherChoiceMenu {
                            Accessible.name: L10n.text("field.interface_scale")
                            objectName: "scaleChoice"
                            width: 230
                            options: root.scaleOptions
                            currentId: root.model.selectedUIScalePercent
                            onChosen: id => root.model.selectUIScalePercent(id)
                        }
                    }
                    LauncherDivider { width: parent.width }
                }

                // 2b. Performance
                Column {
                    objectName: "performanceSection"
                    visible: root.android
                    width: parent.width
                    spacing: LauncherTheme.spacing.medium
                    LauncherSectionHeader {
                        width: parent.width
                        title: L10n.text("settings.performance.title")
                        description: root.model.hostResourceSummary
                    }
                    Rectangle {
                        width: parent.width
                        height: recommendation.height + 2 * LauncherTheme.spacing.regular
                        radius: LauncherTheme.metric.controlRadius
                        color: LauncherTheme.opacity(LauncherTheme.colorToken.success, 0.08)
                        border.width: 1
                        border.color: LauncherTheme.opacity(LauncherTheme.colorToken.success, 0.6)
                        Item {
                            id: recommendation
                            x: LauncherTheme.spacing.regular
                            y: LauncherTheme.spacing.regular
                            width: parent.width - 2 * LauncherTheme.spacing.regular
                            height: Math.max(recommendationText.height, applyButton.height)
                            Column {
                                id: recommendationText
                                anchors.verticalCenter: parent.verticalCenter
                                width: parent.width - applyButton.width - LauncherTheme.spacing.medium
                                Text {
                                    text: L10n.text("settings.performance.recommended")
                                    font.pixelSize: 13
                                    font.weight: Font.DemiBold
                                    color: LauncherTheme.colorToken.textPrimary
                                }
                                Text {
                                    width: parent.width
                                    text: L10n.format("settings.performance.recommended_format",
                                                      [Math.floor(root.recommended.memoryMB / 1024), root.recommended.cpuCores])
                                    font.pixelSize: 12
                                    color: LauncherTheme.colorToken.textSecondary
                                    wrapMode: Text.Wrap
                                }
                            }
                            LauncherSecondaryButtonStyle {
                                id: applyButton
                                objectName: "applyRecommendedButton"
                                anchors.right: parent.right
                                anchors.verticalCenter: parent.verticalCenter
                                text: L10n.text("settings.performance.apply")
                                enabled: !root.model.settingsLocked
                                         && !(root.model.selectedMemoryMB === root.recommended.memoryMB
                                              && root.model.selectedCPUCores === root.recommended.cpuCores)
                                onClicked: root.model.applyRecommendedResources()
                            }
                        }
                    }
                    LauncherSettingRow {
                        title: L10n.text("field.android_ram")
                        enabled: !root.model.settingsLocked
                        LauncherChoiceMenu {
                            Accessible.name: L10n.text("field.android_ram")
                            objectName: "memoryChoice"
                            width: 230
                            options: root.memoryOptions
                            currentId: root.model.selectedMemoryMB
                            onChosen: id => root.model.selectMemoryMB(id)
                        }
                    }
                    LauncherSettingRow {
                        title: L10n.text("field.vcpu")
                        enabled: !root.model.settingsLocked
                        LauncherChoiceMenu {
                            Accessible.name: L10n.text("field.vcpu")
                            objectName: "coresChoice"
                            width: 230
                            options: root.coreOptions
                            currentId: root.model.selectedCPUCores
                            onChosen: id => root.model.selectCPUCores(id)
                        }
                    }
                    LauncherTertiaryButtonStyle {
                        objectName: "resourceHelpToggle"
                        x: -leftPadding // the chevron lines up with the row titles
                        text: L10n.text("settings.performance.help.title")
                        symbol: "chevron.down"
                        symbolRotation: root.showsResourceHelp ? 0 : -90
                        onClicked: root.showsResourceHelp = !root.showsResourceHelp
                    }
                    Column {
                        visible: root.showsResourceHelp
                        width: parent.width
                        spacing: LauncherTheme.spacing.small
                        Repeater {
                            model: ["balanced", "ram", "cpu"]
                            delegate: Column {
                                required property string modelData
                                width: parent.width
                                Text {
                                    text: L10n.text("settings.performance.help." + modelData + ".title")
                                    font.pixelSize: 12
                                    font.weight: Font.DemiBold
                                    color: LauncherTheme.colorToken.textPrimary
                                }
                                Text {
                                    width: parent.width
                                    text: L10n.text("settings.performance.help." + modelData + ".body")
                                    font.pixelSize: 12
                                    color: LauncherTheme.colorToken.textSecondary
                                    wrapMode: Text.Wrap
                                }
                            }
                        }
                    }
                    LauncherDivider { width: parent.width }
                }

                // 3. Diagnostics
                Column {
                    objectName: "diagnosticsSection"
                    visible: root.android
                    width: parent.width
                    spacing: LauncherTheme.spacing.medium
                    LauncherSectionHeader {
                        width: parent.width
                        title: L10n.text("telemetry.settings.title")
                        description: L10n.text("telemetry.settings.description")
                    }
                    Text {
                        width: parent.width
                        text: L10n.text("telemetry.settings.basic_note")
                        font.pixelSize: 12
                        color: LauncherTheme.colorToken.textSecondary
                        wrapMode: Text.Wrap
                    }
                    LauncherSwitch {
                        objectName: "extendedDiagnosticsSwitch"
                        width: parent.width
                        text: L10n.text("telemetry.extended.toggle")
                        checked: root.model.extendedDiagnosticsEnabled
                        onToggled: root.model.setExtendedDiagnosticsEnabled(checked)
                    }
                    LauncherLink {
                        x: -leftPadding
                        visible: root.model.extendedDiagnosticsEnabled
                        text: L10n.text("telemetry.extended.data_link")
                        url: LauncherViewSupport.extendedDiagnosticsURL
                    }
                    LauncherDivider { width: parent.width }
                }

                // 4. Keyboard
                Column {
                    id: keyboardSection
                    objectName: "keyboardSection"
                    visible: root.android
                    width: parent.width
                    spacing: LauncherTheme.spacing.medium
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
                        color: keyboardSection.warning ? LauncherTheme.opacity(LauncherTheme.colorToken.warning, 0.09)
                                              : LauncherTheme.opacity(LauncherTheme.colorToken.raisedControl, 0.62)
                        border.width: keyboardSection.warning ? 1 : 0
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
                                    name: keyboardSection.good ? "checkmark.circle.fill" : "exclamationmark.circle.fill"
                                    pointSize: 14
                                    color: keyboardSection.good ? LauncherTheme.colorToken.success : LauncherTheme.colorToken.warning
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

                // 5. Updates
                Column {
                    objectName: "updatesSection"
                    width: parent.width
                    spacing: LauncherTheme.spacing.medium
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

                // 6. Maintenance
                Column {
                    objectName: "maintenanceSection"
                    width: parent.width
                    spacing: LauncherTheme.spacing.medium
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
                            onClicked: root.showResetConfirmation = true
                        }
                    }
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
