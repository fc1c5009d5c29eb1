import QtQuick
import Kestrelyn.Theme
import Kestrelyn.Window

// The session's settings in one line: compact or full.
Row {
    id: root
    property var configuration
    property bool full: false
    spacing: LauncherTheme.spacing.small
    LauncherSymbol {
        anchors.verticalCenter: parent.verticalCenter
        name: "slider.horizontal.3"
        pointSize: 13
        color: LauncherTheme.colorToken.textSecondary
    }
    Text {
        objectName: "launchSummary"
        anchors.verticalCenter: parent.verticalCenter
        text: root.configuration ? (root.full ? root.configuration.fullSummary : root.configuration.compactSummary) : ""
        font.pixelSize: 13
        color: LauncherTheme.colorToken.textSecondary
    }
}
