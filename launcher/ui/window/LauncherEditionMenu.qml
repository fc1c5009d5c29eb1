import QtQuick
import Kestrelyn.Theme
import Kestrelyn.Window

// The selected game edition; choosing another calls the model's selectEdition.
LauncherChoiceMenu {
    id: menu
    required property QtObject model
    objectName: "editionMenu"
    options: LauncherViewSupport.editions()
    currentId: model.selectedEdition
    enabled: !model.editionSelectionLocked
    opacity: hovered && enabled ? 1 : 0.92
    Accessible.name: L10n.text("edition.label")
    Accessible.description: L10n.text("edition.choose")
    // The menu's children are its options, so the tooltip is held as a property.
    readonly property Item toolTip: LauncherToolTip { parent: menu; text: L10n.text("edition.choose") }
    onChosen: id => model.selectEdition(id)
}
