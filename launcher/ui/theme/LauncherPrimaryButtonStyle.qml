import QtQuick
import Kestrelyn.Theme

// The main call to action of a form or sheet.
LauncherButtonBase {
    id: control
    leftPadding: LauncherTheme.spacing.large
    rightPadding: LauncherTheme.spacing.large
    minimumHeight: LauncherTheme.metric.primaryControlHeight
    labelSize: 15
    labelWeight: Font.Bold
    labelColor: enabled ? LauncherTheme.colorToken.surface : LauncherTheme.colorToken.textTertiary
    fillColor: enabled ? LauncherTheme.opacity(LauncherTheme.colorToken.primaryAction, isHovered ? 1 : 0.94)
                       : LauncherTheme.colorToken.raisedControl
    borderColor: Qt.rgba(1, 1, 1, enabled ? 0.25 : 0.08)
    shadowColor: enabled && !isPressed ? LauncherTheme.opacity(LauncherTheme.colorToken.primaryAction, 0.24)
                                       : "transparent"
    shadowBlur: 8
    shadowOffsetY: 3
    pressedScale: 0.99
}
