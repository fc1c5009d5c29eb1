import QtQuick
import Kestrelyn.Theme
import Kestrelyn.Window

// The frame every state view shares: a status header, content, then a row of buttons.
Column {
    id: root
    property alias symbol: header.symbol
    property alias symbolColor: header.color
    property alias title: header.title
    property alias description: header.description
    property alias spinning: header.spinning
    property alias trailing: trailingSlot.data
    default property alias content: body.data
    property alias buttons: buttonRow.data
    spacing: LauncherTheme.spacing.large

    Item {
        width: root.width
        height: header.height
        LauncherStatusHeader {
            id: header
            objectName: "statusHeader"
            width: parent.width - trailingSlot.width
        }
        Item {
            id: trailingSlot
            anchors.right: parent.right
            anchors.verticalCenter: parent.verticalCenter
            width: childrenRect.width
            height: childrenRect.height
        }
    }
    Column {
        id: body
        width: root.width
        spacing: LauncherTheme.spacing.medium
        visible: children.length > 0
    }
    Row {
        id: buttonRow
        spacing: LauncherTheme.spacing.medium
    }
}
