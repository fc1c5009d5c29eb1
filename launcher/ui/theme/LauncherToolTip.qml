import QtQuick
import Kestrelyn.Theme

// A tooltip for the pressable control it sits in: once the pointer has rested on the
// control for a moment, `text` shows in a small bubble under it (above it near the
// window's bottom), over everything else in the window. It goes when the pointer leaves,
// presses, or the control hides.
Item {
    id: tip
    property string text
    readonly property Item target: parent
    readonly property bool shown: bubble !== null && bubble.visible
    readonly property bool wanted: text.length > 0 && target !== null && target.visible && target.hovered === true
                                   && target.pressed !== true

    width: 0
    height: 0

    // The bubble is made the first time it shows: a start lays out no tooltip text.
    property Item bubble: null

    onWantedChanged: wanted ? rest.restart() : hide()
    function hide() {
        rest.stop()
        if (bubble)
            bubble.visible = false
    }
    function place() {
        const overlay = bubble.parent
        if (!overlay || !target)
            return
        const below = target.mapToItem(overlay, target.width / 2, target.height)
        const above = target.mapToItem(overlay, target.width / 2, 0)
        const gap = LauncherTheme.spacing.xSmall + 2
        bubble.x = Math.max(LauncherTheme.spacing.xSmall,
                            Math.min(overlay.width - bubble.width - LauncherTheme.spacing.xSmall, below.x - bubble.width / 2))
        bubble.y = below.y + gap + bubble.height <= overlay.height ? below.y + gap : above.y - gap - bubble.height
    }

    Timer {
        id: rest
        interval: 600
        onTriggered: {
            if (!tip.wanted)
                return
            if (!tip.bubble)
                tip.bubble = bubbleComponent.createObject(tip)
            tip.place()
            tip.bubble.visible = true
        }
    }

    Component {
        id: bubbleComponent
        Rectangle {
            objectName: "toolTip"
            // Drawn in the window's content item so no clipping parent cuts it.
            parent: tip.target && tip.target.Window.window ? tip.target.Window.window.contentItem : tip
            visible: false
            z: 10000
            width: Math.ceil(label.implicitWidth) + 2 * LauncherTheme.spacing.small
            height: Math.ceil(label.implicitHeight) + LauncherTheme.spacing.small
            radius: 5
            color: LauncherTheme.colorToken.elevatedSurface
            border.width: 1
            border.color: LauncherTheme.colorToken.neutralBorder
            readonly property alias text: label.text
            Text {
                id: label
                anchors.centerIn: parent
                text: tip.text
                font.pixelSize: 12
                color: LauncherTheme.colorToken.textPrimary
            }
        }
    }
}
