import QtQuick
import Kestrelyn.Theme
import Kestrelyn.Window

// The settings sheet's performance section: the recommendation, the guest's memory and cores.
Column {
    id: root
    objectName: "performanceSection"
    spacing: LauncherTheme.spacing.medium
    required property QtObject model
    property bool showsResourceHelp: false
    readonly property var recommended: model.recommendedResources
    readonly property var memoryOptions: model.availableMemoryMB.map(mb => ({ id: mb, title: LauncherViewSupport.gigabytes(mb) }))
    readonly property var coreOptions: model.availableCPUCores.map(n => ({ id: n, title: L10n.format("field.vcpu_value_format", [n]) }))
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
