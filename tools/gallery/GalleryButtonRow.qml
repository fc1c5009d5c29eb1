import QtQuick
import Kestrelyn.Theme

// One button style in each of its states, side by side. Each cell's button is
// named "<style>.<state>" so tests can find it.
Row {
    id: root
    property string styleName
    property string caption
    property Component style
    property int cellWidth: 192
    property int cellHeight: 72
    spacing: LauncherTheme.spacing.small

    // Pressing with reduced motion only looks different for styles that shrink when pressed.
    property bool scalesWhenPressed: false
    readonly property var states: scalesWhenPressed
                                  ? ["normal", "hovered", "pressed", "focused", "disabled", "pressedReducedMotion"]
                                  : ["normal", "hovered", "pressed", "focused", "disabled"]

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
            // The button is made with its state pinned from the start, so it
            // never computes a look it does not keep. The "normal" one stays
            // live: it follows the pointer and the keyboard.
            Component.onCompleted: {
                const state = modelData
                const pinned = { objectName: root.styleName + "." + state, x: LauncherTheme.spacing.small }
                if (state !== "normal") {
                    pinned.isHovered = state === "hovered"
                    pinned.isFocused = state === "focused"
                    pinned.down = state === "pressed" || state === "pressedReducedMotion"
                    pinned.reduceMotion = state === "pressedReducedMotion"
                    pinned.enabled = state !== "disabled"
                }
                const button = root.style.createObject(this, pinned)
                button.y = Math.round((height - button.height) / 2)
            }
        }
    }
}
