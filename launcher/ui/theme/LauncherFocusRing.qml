import QtQuick
import Kestrelyn.Theme

// The keyboard-focus ring: the control's outline grown by 3 points on every
// side and stroked 2 points wide in the interactive colour. Drawn clear
// (hidden) when the control has no keyboard focus.
LauncherShape {
    property Item target: parent
    property bool shown: false
    property bool circular: false
    property real ringRadius: 0
    x: -3
    y: -3
    width: target ? target.width + 6 : 0
    height: target ? target.height + 6 : 0
    visible: shown
    form: circular ? LauncherShape.Circle : LauncherShape.RoundedRectangle
    radius: ringRadius
    strokeColor: LauncherTheme.colorToken.interactive
    strokeWidth: 2
    strokeAlignment: LauncherShape.Centered
}
