import QtQuick
import Kestrelyn.Theme

// The raised panel behind a group of content: a continuous-corner rectangle
// filled with `fill` and outlined with a 1-point hairline. Children are laid
// over it.
Item {
    id: root
    property real radius: LauncherTheme.metric.surfaceRadius
    property color fill: LauncherTheme.opacity(LauncherTheme.colorToken.elevatedSurface, 0.96)
    default property alias content: container.data
    implicitWidth: container.childrenRect.width
    implicitHeight: container.childrenRect.height

    LauncherShape {
        objectName: "surfaceShape"
        anchors.fill: parent
        radius: root.radius
        fillColor: root.fill
        strokeColor: LauncherTheme.colorToken.neutralBorder
        strokeWidth: 1
    }
    Item {
        id: container
        anchors.fill: parent
    }
}
