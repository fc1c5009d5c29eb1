import QtQuick
import Kestrelyn.Theme
import Kestrelyn.Window

// The chosen iPad application's name, for the views of a running native session.
Row {
    id: root
    required property QtObject model
    spacing: LauncherTheme.spacing.small
    LauncherSymbol {
        anchors.verticalCenter: parent.verticalCenter
        name: "app"
        pointSize: 13
        color: LauncherTheme.colorToken.textSecondary
    }
    Text {
        objectName: "nativeApplicationLabel"
        anchors.verticalCenter: parent.verticalCenter
        text: root.model.nativeIPadDescriptor ? root.model.nativeIPadDescriptor.displayName : ""
        font.pixelSize: 13
        color: LauncherTheme.colorToken.textSecondary
    }
}
