import QtQuick
import Kestrelyn.Theme

// A quiet text button, tinted.
LauncherButtonBase {
    property color tint: LauncherTheme.colorToken.interactive
    leftPadding: LauncherTheme.spacing.small
    rightPadding: LauncherTheme.spacing.small
    minimumHeight: 32
    labelColor: enabled ? tint : LauncherTheme.colorToken.textTertiary
    fillColor: Qt.rgba(1, 1, 1, isPressed ? 0.09 : isHovered ? 0.05 : 0)
    borderWidth: 0
}
