import QtQuick
import Kestrelyn.Theme

// A borderless menu button showing the current value; its items (LauncherMenuItem) are
// declared as children and open in a popup menu, made when it first opens (`menu`).
// Assistive technology reads `value` as the control's value; its name is the field it
// sets (`Accessible.name`, given where the control is used).
LauncherPressable {
    id: control
    property string value
    property bool showsBackground: true
    default property list<LauncherMenuItem> items
    property QtObject menu: null
    property real leftPadding: showsBackground ? LauncherTheme.spacing.medium : 0
    property real rightPadding: showsBackground ? LauncherTheme.spacing.medium : 0

    implicitWidth: Math.ceil(leftPadding + rightPadding + valueText.implicitWidth + LauncherTheme.spacing.small
                             + indicator.width + LauncherTheme.spacing.small)
    implicitHeight: Math.max(30, Math.ceil(valueText.implicitHeight))

    Accessible.focusable: true
    Accessible.onPressAction: toggleMenu()
    LauncherAccessibleValue.text: value
    LauncherAccessibleValue.opensMenu: true
    LauncherAccessibleValue.expanded: menu !== null && menu.opened

    function toggleMenu() {
        if (menu === null) {
            const popup = Qt.createComponent("LauncherMenuPopup.qml")
            if (popup.status !== Component.Ready) {
                console.warn(popup.errorString())
                return
            }
            menu = popup.createObject(control)
        }
        if (menu.opened)
            menu.close()
        else
            menu.popup(control, 0, control.height + 4)
    }

    onClicked: toggleMenu()

    LauncherControlShape {
        objectName: "menuBackground"
        x: -margin
        y: -margin
        width: control.width + 2 * margin
        height: control.height + 2 * margin
        radius: LauncherTheme.metric.controlRadius
        fillColor: control.showsBackground ? LauncherTheme.opacity(LauncherTheme.colorToken.raisedControl, 0.82)
                                           : "transparent"
        strokeColor: control.showsBackground ? LauncherTheme.colorToken.neutralBorder : "transparent"
        strokeWidth: 1
        ringVisible: control.visualFocus
        ringColor: LauncherTheme.colorToken.interactive
        ringRadius: LauncherTheme.metric.controlRadius + 2
    }

    Item {
        x: control.leftPadding
        width: control.width - control.leftPadding - control.rightPadding
        height: control.height
        Text {
            id: valueText
            objectName: "menuValue"
            anchors.verticalCenter: parent.verticalCenter
            width: Math.min(implicitWidth, parent.width - LauncherTheme.spacing.small - indicator.width)
            text: control.value
            font.pixelSize: 13
            font.weight: Font.DemiBold
            color: control.enabled ? LauncherTheme.colorToken.textPrimary : LauncherTheme.colorToken.textTertiary
            opacity: control.hovered && control.enabled ? 1 : 0.96
            maximumLineCount: 1
            elide: Text.ElideRight
        }
        LauncherSymbol {
            id: indicator
            anchors.right: parent.right
            anchors.verticalCenter: parent.verticalCenter
            name: "chevron.down"
            pointSize: 11
            weight: Font.DemiBold
            color: LauncherTheme.colorToken.textSecondary
        }
    }
}
