import QtQuick
import Kestrelyn.Theme
import QtQuick.Templates as T

// A borderless menu button showing the current value; its items (usually
// LauncherMenuItem) are declared as children and open in a popup menu. Assistive
// technology reads `value` as the control's value; its name is the field it sets
// (`Accessible.name`, given where the control is used).
T.AbstractButton {
    id: control
    property string value
    property bool showsBackground: true
    default property alias content: menu.contentData
    readonly property alias menu: menu

    hoverEnabled: true
    focusPolicy: Qt.StrongFocus
    leftPadding: showsBackground ? LauncherTheme.spacing.medium : 0
    rightPadding: showsBackground ? LauncherTheme.spacing.medium : 0
    implicitWidth: Math.ceil(leftPadding + rightPadding + valueText.implicitWidth + LauncherTheme.spacing.small
                             + indicator.width + LauncherTheme.spacing.small)
    implicitHeight: Math.max(30, Math.ceil(valueText.implicitHeight))

    Accessible.onPressAction: toggleMenu()
    LauncherAccessibleValue.text: value
    LauncherAccessibleValue.opensMenu: true
    LauncherAccessibleValue.expanded: menu.opened

    function toggleMenu() {
        if (menu.opened)
            menu.close()
        else
            menu.popup(control, 0, control.height + 4)
    }

    onClicked: toggleMenu()

    leftInset: -background.margin
    rightInset: -background.margin
    topInset: -background.margin
    bottomInset: -background.margin
    background: LauncherControlShape {
        objectName: "menuBackground"
        radius: LauncherTheme.metric.controlRadius
        fillColor: control.showsBackground ? LauncherTheme.opacity(LauncherTheme.colorToken.raisedControl, 0.82)
                                           : "transparent"
        strokeColor: control.showsBackground ? LauncherTheme.colorToken.neutralBorder : "transparent"
        strokeWidth: 1
        ringVisible: control.visualFocus
        ringColor: LauncherTheme.colorToken.interactive
        ringRadius: LauncherTheme.metric.controlRadius + 2
    }

    contentItem: Item {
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

    T.Menu {
        id: menu
        padding: LauncherTheme.spacing.xSmall
        implicitWidth: Math.max(control.width, contentItem.implicitWidth + leftPadding + rightPadding)
        implicitHeight: contentItem.implicitHeight + topPadding + bottomPadding
        contentItem: ListView {
            implicitHeight: contentHeight
            implicitWidth: 200
            model: menu.contentModel
            interactive: Window.window ? contentHeight + menu.topPadding + menu.bottomPadding > Window.window.height : false
            clip: true
            currentIndex: menu.currentIndex
        }
        background: LauncherShape {
            radius: LauncherTheme.metric.controlRadius + 2
            fillColor: LauncherTheme.colorToken.elevatedSurface
            strokeColor: LauncherTheme.colorToken.neutralBorder
            strokeWidth: 1
        }
    }
}
