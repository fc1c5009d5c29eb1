import QtQuick
import Kestrelyn.Theme
import QtQuick.Templates as T

// What every button style shares: the hover, press and keyboard-focus state,
// a symbol and label, the shape with its fill, border and shadow, the focus
// ring and press scaling. A style only chooses the look for each state.
//
// `isHovered`, `isFocused` follow the pointer and keyboard focus; `down`
// follows the press. All three may be pinned to show a state (the gallery does).
T.Button {
    id: control

    property bool isHovered: hovered
    property bool isFocused: visualFocus
    readonly property bool isPressed: down
    property bool reduceMotion: LauncherMotion.reduceMotion
    property string symbol
    property bool showsText: true

    // The look, chosen by each style.
    property bool circular: false
    property real cornerRadius: LauncherTheme.metric.controlRadius
    property real focusRingRadius: cornerRadius + 2
    property color fillColor: "transparent"
    property bool gradient: false
    property color gradientEndColor: "transparent"
    property color borderColor: "transparent"
    property real borderWidth: 1
    property color labelColor: LauncherTheme.colorToken.textPrimary
    property int labelSize: 13
    property int labelWeight: Font.DemiBold
    property color shadowColor: "transparent"
    property real shadowBlur: 0
    property real shadowOffsetY: 0
    property real pressedScale: 1
    property real minimumHeight: 0
    property real brightnessDelta: 0

    readonly property alias label: labelText

    hoverEnabled: true
    focusPolicy: Qt.StrongFocus
    topPadding: 0
    bottomPadding: 0
    spacing: 6

    implicitWidth: Math.ceil(implicitContentWidth + leftPadding + rightPadding)
    implicitHeight: Math.max(minimumHeight, Math.ceil(implicitContentHeight + topPadding + bottomPadding))

    scale: isPressed && !reduceMotion ? pressedScale : 1

    Accessible.name: text

    background: Item {
        implicitWidth: 0
        implicitHeight: 0
        LauncherShadow {
            objectName: "buttonShadow"
            visible: control.shadowColor.a > 0
            x: -extent
            y: -extent + control.shadowOffsetY
            width: parent.width + 2 * extent
            height: parent.height + 2 * extent
            form: control.circular ? LauncherShape.Circle : LauncherShape.RoundedRectangle
            radius: control.cornerRadius
            color: control.shadowColor
            blurRadius: control.shadowBlur
        }
        LauncherShape {
            objectName: "buttonShape"
            anchors.fill: parent
            form: control.circular ? LauncherShape.Circle : LauncherShape.RoundedRectangle
            radius: control.cornerRadius
            fillColor: LauncherTheme.brightness(control.fillColor, control.brightnessDelta)
            gradientEnabled: control.gradient
            gradientEndColor: LauncherTheme.brightness(control.gradientEndColor, control.brightnessDelta)
            strokeColor: LauncherTheme.brightness(control.borderColor, control.brightnessDelta)
            strokeWidth: control.borderWidth
        }
        LauncherFocusRing {
            objectName: "focusRing"
            shown: control.isFocused
            circular: control.circular
            ringRadius: control.focusRingRadius
        }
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
                pointSize: control.labelSize
                weight: control.labelWeight
                color: labelText.color
                knockoutColor: control.fillColor
            }
            Text {
                id: labelText
                objectName: "buttonLabel"
                anchors.verticalCenter: parent.verticalCenter
                visible: control.showsText && text.length > 0
                text: control.text
                font.pixelSize: control.labelSize
                font.weight: control.labelWeight
                color: LauncherTheme.brightness(control.labelColor, control.brightnessDelta)
            }
        }
    }
}
