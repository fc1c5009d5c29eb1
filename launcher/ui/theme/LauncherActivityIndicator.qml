import QtQuick
import Kestrelyn.Theme

// A small indeterminate activity indicator: a three-quarter ring that turns.
Item {
    id: root
    property color color: LauncherTheme.colorToken.interactive
    property bool running: true
    implicitWidth: 20
    implicitHeight: 20

    LauncherShape {
        id: ring
        anchors.fill: parent
        form: LauncherShape.Circle
        strokeColor: LauncherTheme.opacity(root.color, 0.25)
        strokeWidth: 2.5
    }
    LauncherSymbol {
        id: arc
        anchors.fill: parent
        name: "circle.dotted"
        color: root.color
        RotationAnimator on rotation {
            running: root.running && root.visible
            from: 0
            to: 360
            duration: 1000
            loops: Animation.Infinite
        }
    }
}
