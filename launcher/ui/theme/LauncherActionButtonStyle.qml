import QtQuick
import Kestrelyn.Theme

// The large buttons of the state views, in three kinds.
LauncherButtonBase {
    id: control

    enum Kind { Primary, Secondary, Support }
    property int kind: LauncherActionButtonStyle.Primary

    readonly property color baseColor: kind === LauncherActionButtonStyle.Secondary
                                       ? LauncherTheme.colorToken.raisedControl
                                       : kind === LauncherActionButtonStyle.Support ? Qt.rgba(0.66, 0.12, 0.94, 1)
                                                                                    : Qt.rgba(0, 0.94, 0.53, 1)

    leftPadding: 22
    rightPadding: 22
    minimumHeight: 54
    cornerRadius: 10
    focusRingRadius: 13
    labelSize: 16
    labelWeight: kind === LauncherActionButtonStyle.Secondary ? Font.Medium : Font.Bold
    labelColor: !enabled ? LauncherTheme.colorToken.textTertiary
                         : kind === LauncherActionButtonStyle.Primary ? LauncherTheme.colorToken.window : "white"
    gradient: enabled
    fillColor: enabled ? LauncherTheme.opacity(baseColor, isHovered ? 1 : 0.94) : LauncherTheme.colorToken.raisedControl
    gradientEndColor: baseColor
    borderColor: Qt.rgba(1, 1, 1, kind === LauncherActionButtonStyle.Secondary ? (isHovered ? 0.32 : 0.2) : 0.12)
    shadowColor: enabled && kind !== LauncherActionButtonStyle.Secondary ? LauncherTheme.opacity(baseColor, 0.2)
                                                                         : "transparent"
    shadowBlur: 12
    shadowOffsetY: 3
    brightnessDelta: isPressed ? -0.08 : isHovered ? 0.04 : 0
    pressedScale: 0.98
}
