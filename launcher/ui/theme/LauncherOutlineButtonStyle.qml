import QtQuick
import Kestrelyn.Theme

// A prominent button that leaves the fill to the primary one.
LauncherButtonBase {
    leftPadding: LauncherTheme.spacing.large
    rightPadding: LauncherTheme.spacing.large
    minimumHeight: LauncherTheme.metric.primaryControlHeight
    labelSize: 15
    labelWeight: Font.Bold
    labelColor: enabled ? LauncherTheme.colorToken.textPrimary : LauncherTheme.colorToken.textTertiary
    fillColor: LauncherTheme.colorToken.surface
    borderWidth: 1.5
    borderColor: Qt.rgba(1, 1, 1, !enabled ? 0.08 : isPressed ? 0.36 : isHovered ? 0.25 : 0.13)
}
