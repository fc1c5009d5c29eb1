import QtQuick
import Kestrelyn.Theme

// A button whose action destroys data.
LauncherButtonBase {
    leftPadding: LauncherTheme.spacing.regular
    rightPadding: LauncherTheme.spacing.regular
    minimumHeight: LauncherTheme.metric.standardControlHeight
    labelColor: enabled ? LauncherTheme.colorToken.danger : LauncherTheme.colorToken.textTertiary
    fillColor: LauncherTheme.opacity(LauncherTheme.colorToken.danger, isPressed ? 0.16 : isHovered ? 0.12 : 0.08)
    borderColor: LauncherTheme.opacity(LauncherTheme.colorToken.danger, enabled ? 0.42 : 0.12)
}
