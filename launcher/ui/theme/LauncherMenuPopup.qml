import QtQuick
import QtQuick.Templates as T
import Kestrelyn.Theme

// The popup menu of a LauncherMenuControl (its parent), one row per LauncherMenuItem
// the control holds.
// Kept in a file of its own so the window pays for Qt Quick's popup machinery only
// when a menu first opens.
T.Menu {
    id: menu

    padding: LauncherTheme.spacing.xSmall
    // Kept inside the window: a menu wider than its button near the right edge moves left.
    margins: LauncherTheme.spacing.xSmall
    implicitWidth: Math.max(parent ? parent.width : 0, contentItem.implicitWidth + leftPadding + rightPadding)
    implicitHeight: contentItem.implicitHeight + topPadding + bottomPadding
    contentItem: ListView {
        // While the menu is open the keys are its own: the window's shortcuts (Return for
        // the default action, Ctrl+, for the settings) wait until it closes. The options
        // take the focus from here as the keyboard moves through them.
        focus: true
        Keys.onShortcutOverride: event => event.accepted = true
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

    Instantiator {
        model: menu.parent ? menu.parent.items : []
        delegate: T.MenuItem {
            id: row
            required property QtObject modelData
            objectName: modelData.objectName
            text: modelData.text
            enabled: modelData.enabled
            checkable: modelData.checkable
            checked: modelData.checked
            onTriggered: modelData.triggered()
            // Return chooses the highlighted option on every platform.
            Keys.onReturnPressed: choose()
            Keys.onEnterPressed: choose()
            function choose() {
                if (!enabled)
                    return
                modelData.triggered()
                menu.close()
            }

            hoverEnabled: true
            leftPadding: LauncherTheme.spacing.small
            rightPadding: LauncherTheme.spacing.medium
            implicitWidth: Math.ceil(leftPadding + rightPadding + 14 + LauncherTheme.spacing.small + labelText.implicitWidth)
            implicitHeight: 28
            width: parent ? parent.width : implicitWidth

            contentItem: Item {
                LauncherSymbol {
                    anchors.verticalCenter: parent.verticalCenter
                    visible: row.checked
                    name: "checkmark"
                    pointSize: 12
                    weight: Font.DemiBold
                    color: LauncherTheme.colorToken.textPrimary
                }
                Text {
                    id: labelText
                    x: 14 + LauncherTheme.spacing.small
                    anchors.verticalCenter: parent.verticalCenter
                    text: row.text
                    font.pixelSize: 13
                    color: row.enabled ? LauncherTheme.colorToken.textPrimary : LauncherTheme.colorToken.textTertiary
                }
            }
            background: LauncherShape {
                radius: 4
                fillColor: row.highlighted || row.hovered ? LauncherTheme.opacity(LauncherTheme.colorToken.interactive, 0.3)
                                                          : "transparent"
            }
        }
        onObjectAdded: (index, object) => menu.insertItem(index, object)
        onObjectRemoved: (index, object) => menu.removeItem(object)
    }
}
