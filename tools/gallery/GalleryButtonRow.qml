import QtQuick
import Kestrelyn.Theme

// One button style in each of its states, side by side. Each cell's button is
// named "<style>.<state>" so tests can find it.
Row {
    id: root
    property string styleName
    property string caption
    property Component style
    property int cellWidth: 196
    property int cellHeight: 72
    spacing: LauncherTheme.spacing.small

    readonly property var states: ["normal", "hovered", "pressed", "focused", "disabled", "pressedReducedMotion"]

    GalleryCaption {
        anchors.verticalCenter: parent.verticalCenter
        text: root.caption
    }
    Repeater {
        model: root.states
        delegate: Item {
            required property string modelData
            width: root.cellWidth
            height: root.cellHeight
            Loader {
                id: loader
                anchors.verticalCenter: parent.verticalCenter
                x: LauncherTheme.spacing.small
                sourceComponent: root.style
                onLoaded: {
                    const state = parent.modelData
                    item.objectName = root.styleName + "." + state
                    item.isHovered = state === "hovered"
                    item.isFocused = state === "focused"
                    if (state === "pressed" || state === "pressedReducedMotion")
                        item.down = true
                    if (state === "pressedReducedMotion")
                        item.reduceMotion = true
                    if (state === "disabled")
                        item.enabled = false
                }
            }
        }
    }
}
