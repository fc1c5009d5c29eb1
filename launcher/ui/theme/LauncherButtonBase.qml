import QtQuick
import Kestrelyn.Theme

// What every button style shares: the hover, press and keyboard-focus state,
// a symbol and label, and the background (shadow, shape, focus ring). The
// look for each state comes from `look` (LauncherButtonLook), whose `style`
// each style file sets.
//
// `isHovered` and `isFocused` follow the pointer and keyboard focus, `down`
// follows the press; all three may be pinned to show a state (the gallery does).
LauncherPressable {
    id: control

    property bool down: pressed
    property bool isHovered: hovered
    property bool isFocused: visualFocus
    readonly property bool isPressed: down
    property bool reduceMotion: LauncherMotion.reduceMotion
    property string symbol
    property bool showsText: true
    property real leftPadding: look.horizontalPadding
    property real rightPadding: look.horizontalPadding
    property real spacing: 6
    // The label's size; the style's unless a view needs a smaller link.
    property int labelSize: look.labelSize
    // Turns the symbol (a disclosure chevron turns as its section opens).
    property real symbolRotation: 0
    readonly property LauncherButtonLook look: LauncherButtonLook {
        enabled: control.enabled
        hovered: control.isHovered
        pressed: control.isPressed
        reduceMotion: control.reduceMotion
    }
    readonly property alias label: labelText

    implicitWidth: look.fixedSide > 0 ? look.fixedSide : Math.ceil(row.implicitWidth + leftPadding + rightPadding)
    implicitHeight: look.fixedSide > 0 ? look.fixedSide : Math.max(look.minimumHeight, Math.ceil(row.implicitHeight))

    scale: look.scale

    Accessible.role: Accessible.Button
    Accessible.name: text
    Accessible.focusable: true
    Accessible.onPressAction: click()

    // The shape reaches past the button by its margin to hold the shadow and
    // focus ring; the shape itself fills the button exactly.
    LauncherControlShape {
        objectName: "buttonShape"
        x: -margin
        y: -margin
        width: control.width + 2 * margin
        height: control.height + 2 * margin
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

    Row {
        id: row
        x: control.leftPadding + Math.round((control.width - control.leftPadding - control.rightPadding - width) / 2)
        anchors.verticalCenter: parent.verticalCenter
        spacing: control.spacing
        LauncherSymbol {
            objectName: "buttonSymbol"
            anchors.verticalCenter: parent.verticalCenter
            visible: control.symbol.length > 0
            name: control.symbol
            pointSize: control.labelSize
            weight: control.look.labelWeight
            color: control.look.labelColor
            knockoutColor: control.look.fillColor
            rotation: control.symbolRotation
            Behavior on rotation {
                enabled: !control.reduceMotion
                NumberAnimation { duration: 120; easing.type: Easing.OutCubic }
            }
        }
        Text {
            id: labelText
            objectName: "buttonLabel"
            anchors.verticalCenter: parent.verticalCenter
            visible: control.showsText && text.length > 0
            text: control.text
            font.pixelSize: control.labelSize
            font.weight: control.look.labelWeight
            color: control.look.labelColor
        }
    }
}
