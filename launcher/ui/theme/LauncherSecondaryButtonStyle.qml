import QtQuick
import Kestrelyn.Theme

// The everyday button of settings and state views.
LauncherButtonBase {
    leftPadding: LauncherTheme.spacing.regular
    rightPadding: LauncherTheme.spacing.regular
    minimumHeight: LauncherTheme.metric.standardControlHeight
    labelColor: enabled ? LauncherTheme.colorToken.textPrimary : LauncherTheme.colorToken.textTertiary
    fillColor: LauncherTheme.opacity(LauncherTheme.colorToken.raisedControl,
                                     isPressed ? 1 : !enabled ? 0.38 : isHovered ? 0.94 : 0.78)
    borderColor: LauncherTheme.colorToken.neutralBorder
}
