import QtQuick
import Kestrelyn.Theme

// A determinate linear progress bar of `value` (0...1), tinted interactive.
// Assistive technology reads the whole percentage in the user's locale.
LauncherProgressIndicator {
    id: root
    implicitWidth: 240
    implicitHeight: 6

    LauncherShape {
        objectName: "progressTrack"
        anchors.fill: parent
        form: LauncherShape.Capsule
        fillColor: Qt.rgba(1, 1, 1, 0.1)
        strokeColor: LauncherTheme.colorToken.neutralBorder
        strokeWidth: 1
    }
    LauncherShape {
        objectName: "progressFill"
        width: Math.max(root.value > 0 ? height : 0, root.width * root.value)
        height: parent.height
        form: LauncherShape.Capsule
        fillColor: LauncherTheme.colorToken.interactive
    }
}
