import QtQuick
import Kestrelyn.Theme
import Kestrelyn.Window

// A check box in the theme's colours: a rounded square that fills with the
// interactive colour and shows a checkmark when ticked.
LauncherToggle {
    id: control
    property real spacing: LauncherTheme.spacing.small
    implicitWidth: indicator.width + spacing + label.implicitWidth
    implicitHeight: Math.max(indicator.height, label.implicitHeight)

    Rectangle {
        id: indicator
        width: 18
        height: 18
        y: (control.height - height) / 2
        radius: 4
        color: control.checked ? LauncherTheme.colorToken.interactive
                               : LauncherTheme.opacity(LauncherTheme.colorToken.raisedControl, 0.9)
        border.width: control.visualFocus ? 2 : 1
        border.color: control.visualFocus ? LauncherTheme.colorToken.interactive : LauncherTheme.colorToken.neutralBorder
        LauncherSymbol {
            anchors.centerIn: parent
            visible: control.checked
            name: "checkmark"
            pointSize: 11
            weight: Font.Bold
            color: "white"
        }
    }
    Text {
        id: label
        width: control.width
        height: control.height
        leftPadding: indicator.width + control.spacing
        verticalAlignment: Text.AlignVCenter
        text: control.text
        font.pixelSize: 13
        color: control.enabled ? LauncherTheme.colorToken.textPrimary : LauncherTheme.colorToken.textTertiary
        wrapMode: Text.Wrap
    }
}
