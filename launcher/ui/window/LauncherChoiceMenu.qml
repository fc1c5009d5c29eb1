import QtQuick
import Kestrelyn.Theme
import Kestrelyn.Window

// A choice menu: the theme's menu control listing `options` ({id, title}); the option
// whose id is `currentId` carries the checkmark, and choosing one emits `chosen(id)`.
LauncherMenuControl {
    id: control
    property var options: []
    property var currentId
    signal chosen(var id)

    value: {
        for (const option of options)
            if (option.id === currentId)
                return option.title
        return options.length > 0 ? options[0].title : ""
    }

    readonly property Instantiator optionItems: Instantiator {
        model: control.options
        delegate: LauncherMenuItem {
            required property var modelData
            objectName: "option_" + modelData.id
            text: modelData.title
            checkable: true
            checked: modelData.id === control.currentId
            onTriggered: control.chosen(modelData.id)
        }
        onObjectAdded: control.listOptions()
        onObjectRemoved: control.listOptions()
    }

    function listOptions() {
        const made = []
        for (let i = 0; i < optionItems.count; ++i) {
            const item = optionItems.objectAt(i)
            if (item)
                made.push(item)
        }
        items = made
    }
}
