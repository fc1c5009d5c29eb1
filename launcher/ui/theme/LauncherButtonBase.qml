import QtQuick
import QtQuick.Templates as T
import Kestrelyn.Theme

// What every button style shares: the hover, press and keyboard-focus state,
// a symbol and label, and the background (shadow, shape, focus ring). The
// look for each state comes from `look` (LauncherButtonLook), whose `style`
// each style file sets.
//
// `isHovered` and `isFocused` follow the pointer and keyboard focus, `down`
// follows the press; all three may be pinned to show a state (the gallery does).
T.Button {
    id: control

    property bool isHovered: hovered
    property bool isFocused: visualFocus
    readonly property bool isPressed: down
    property bool reduceMotion: LauncherMotion.reduceMotion
    property string symbol
    property bool showsText: true
    readonly property LauncherButtonLook look: LauncherButtonLook {
        enabled: control.enabled
        hovered: control.isHovered
        pressed: control.isPressed
        reduceMotion: control.reduceMotion
    }
    readonly property alias label: labelText

    hoverEnabled: true
    focusPolicy: Qt.StrongFocus
    leftPadding: look.horizontalPadding
    rightPadding: look.horizontalPadding
    topPadding: 0
    bottomPadding: 0
    spacing: 6

    implicitWidth: look.fixedSide > 0 ? look.fixedSide : Math.ceil(implicitContentWidth + leftPadding + rightPadding)
    implicitHeight: look.fixedSide > 0 ? look.fixedSide : Math.max(look.minimumHeight, Math.ceil(implicitContentHeight))

    scale: look.scale

    Accessible.name: text

    // The background reaches past the button by its margin to hold the shadow
    // and focus ring; the shape itself fills the button exactly.
    leftInset: -background.margin
    rightInset: -background.margin
    topInset: -background.margin
    bottomInset: -background.margin
    background: LauncherControlShape {
        objectName: "buttonShape"
        form: control.look.circular ? LauncherShape.Circle : LauncherShape.RoundedRectangle
        radius: control.look.cornerRadius
        fillColor: control.look.fillColor
        gradientEnabled: control.look.gradientEnabled
        gradientEndColor: control.look.gradientEndColor
        strokeColor: control.look.borderColor
        strokeWidth: control.look.borderWidth
        shadowColor: control.look.shadowColor
        shadowBlur: control.look.shadowBlur
        shadowOffsetY: control.look.shadowOffsetY
        // The keyboard-focus ring; drawn clear (not at all) without focus.
        ringVisible: control.isFocused
        ringColor: LauncherPalette.interactive
        ringRadius: control.look.ringRadius
    }

    contentItem: Item {
        implicitWidth: Math.ceil(row.implicitWidth)
        implicitHeight: Math.ceil(row.implicitHeight)
        Row {
            id: row
            anchors.centerIn: parent
            spacing: control.spacing
            LauncherSymbol {
                objectName: "buttonSymbol"
                anchors.verticalCenter: parent.verticalCenter
                visible: control.symbol.length > 0
                name: control.symbol
                pointSize: control.look.labelSize
                weight: control.look.labelWeight
                color: control.look.labelColor
                knockoutColor: control.look.fillColor
            }
            Text {
                id: labelText
                objectName: "buttonLabel"
                anchors.verticalCenter: parent.verticalCenter
                visible: control.showsText && text.length > 0
                text: control.text
                font.pixelSize: control.look.labelSize
                font.weight: control.look.labelWeight
                color: control.look.labelColor
            }
        }
    }
}
