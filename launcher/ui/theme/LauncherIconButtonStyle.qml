import QtQuick
import Kestrelyn.Theme

// A round 34-point button showing only a symbol; it has no disabled look.
LauncherButtonBase {
    circular: true
    leftPadding: 0
    rightPadding: 0
    implicitWidth: 34
    implicitHeight: 34
    labelSize: 14
    labelColor: LauncherTheme.colorToken.textSecondary
    fillColor: Qt.rgba(1, 1, 1, isPressed ? 0.12 : isHovered ? 0.08 : 0.04)
    borderColor: LauncherTheme.colorToken.neutralBorder
    // The text names the button for assistive technology only.
    showsText: false
}
