import QtQuick
import Kestrelyn.Theme

// The round badge at the head of every state view: a symbol, or a spinning
// activity indicator while work is in progress.
Item {
    id: root
    property string symbol
    property color color: LauncherTheme.colorToken.interactive
    property bool spinning: false
    implicitWidth: 64
    implicitHeight: 64

    LauncherShape {
        objectName: "statusIconCircle"
        anchors.fill: parent
        form: LauncherShape.Circle
        fillColor: LauncherTheme.opacity(root.color, 0.12)
        strokeColor: LauncherTheme.opacity(root.color, 0.42)
        strokeWidth: 1
    }
    LauncherActivityIndicator {
        objectName: "statusIconSpinner"
        anchors.centerIn: parent
        visible: root.spinning
        running: root.spinning
        color: root.color
    }
    LauncherSymbol {
        objectName: "statusIconSymbol"
        anchors.centerIn: parent
        visible: !root.spinning
        name: root.symbol
        pointSize: 28
        weight: Font.DemiBold
        color: root.color
        knockoutColor: LauncherTheme.colorToken.window
    }
}
