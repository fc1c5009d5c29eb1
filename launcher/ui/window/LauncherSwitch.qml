import QtQuick
import Kestrelyn.Theme
import Kestrelyn.Window

// An on/off switch in the theme's colours; the label sits on its left.
LauncherToggle {
    id: control
    implicitWidth: label.implicitWidth + LauncherTheme.spacing.medium + track.width
    implicitHeight: Math.max(track.height, label.implicitHeight)

    Rectangle {
        id: track
        x: control.width - width
        y: (control.height - height) / 2
        width: 38
        height: 22
        radius: 11
        color: control.checked ? LauncherTheme.colorToken.success
                               : LauncherTheme.opacity(LauncherTheme.colorToken.raisedControl, 0.9)
        border.width: control.visualFocus ? 2 : 1
        border.color: control.visualFocus ? LauncherTheme.colorToken.interactive : LauncherTheme.colorToken.neutralBorder
        opacity: control.enabled ? 1 : 0.5
        Rectangle {
            width: 18
            height: 18
            radius: 9
            y: 2
            x: control.checked ? parent.width - width - 2 : 2
            color: "white"
        }
    }
    Text {
        id: label
        width: control.width
        height: control.height
        rightPadding: track.width + LauncherTheme.spacing.medium
        verticalAlignment: Text.AlignVCenter
        text: control.text
        font.pixelSize: 13
        font.weight: Font.Medium
        color: control.enabled ? LauncherTheme.colorToken.textPrimary : LauncherTheme.colorToken.textTertiary
    }
}
