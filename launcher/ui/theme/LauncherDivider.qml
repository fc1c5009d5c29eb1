import QtQuick
import Kestrelyn.Theme

// A full-width 1-point hairline.
Rectangle {
    implicitHeight: 1
    implicitWidth: parent ? parent.width : 0
    height: 1
    color: LauncherTheme.colorToken.neutralBorder
}
