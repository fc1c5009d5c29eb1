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
    // The item spans the stroke's full band (2 to 4 points outside the edge) so
    // nothing is clipped; an inside stroke then centres on the 3-point outline,
    // whose corner radius is ringRadius.
    x: -4
    y: -4
    width: target ? target.width + 8 : 0
    height: target ? target.height + 8 : 0
    visible: shown
    form: circular ? LauncherShape.Circle : LauncherShape.RoundedRectangle
    radius: ringRadius + 1
    strokeColor: LauncherTheme.colorToken.interactive
    strokeWidth: 2
    strokeAlignment: LauncherShape.Inside
}
