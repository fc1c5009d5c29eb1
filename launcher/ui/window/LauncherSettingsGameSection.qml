import QtQuick
import Kestrelyn.Theme
import Kestrelyn.Window

// The settings sheet's game section: edition, resolution, language, effects and scale.
Column {
    id: root
    objectName: "gameSection"
    enabled: !root.model.settingsLocked
    spacing: LauncherTheme.spacing.medium
    required property QtObject model
    readonly property var scaleOptions: model.availableUIScalePercents.map(p => ({ id: p, title: p + "%" }))
    readonly property var profileOptions: LauncherViewSupport.profiles(model).map(p => ({ id: p.id, title: p.resolution }))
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
