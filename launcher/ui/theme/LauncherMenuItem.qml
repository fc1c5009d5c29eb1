import QtQuick
import Kestrelyn.Theme
import QtQuick.Templates as T

// One option of a LauncherMenuControl; the current option carries a checkmark.
T.MenuItem {
    id: control
    hoverEnabled: true
    leftPadding: LauncherTheme.spacing.small
    rightPadding: LauncherTheme.spacing.medium
    implicitWidth: Math.ceil(leftPadding + rightPadding + 14 + LauncherTheme.spacing.small + labelText.implicitWidth)
    implicitHeight: 28
    width: parent ? parent.width : implicitWidth

    contentItem: Item {
        LauncherSymbol {
            anchors.verticalCenter: parent.verticalCenter
            visible: control.checked
            name: "checkmark"
            pointSize: 12
            weight: Font.DemiBold
            color: LauncherTheme.colorToken.textPrimary
        }
        Text {
            id: labelText
            x: 14 + LauncherTheme.spacing.small
            anchors.verticalCenter: parent.verticalCenter
            text: control.text
            font.pixelSize: 13
            color: control.enabled ? LauncherTheme.colorToken.textPrimary : LauncherTheme.colorToken.textTertiary
        }
    }
    background: LauncherShape {
        radius: 4
        fillColor: control.highlighted || control.hovered ? LauncherTheme.opacity(LauncherTheme.colorToken.interactive, 0.3)
                                                          : "transparent"
    }
}
