import QtQuick
import QtQuick.Window
import Kestrelyn.Theme
import Kestrelyn.Window

// The About window: the product, its build and its website.
Window {
    id: about
    objectName: "aboutWindow"
    title: L10n.format("about.window_title", [L10n.text("product.name")])
    width: 360
    height: 300
    minimumWidth: 360
    maximumWidth: 360
    minimumHeight: 300
    maximumHeight: 300
    color: LauncherTheme.colorToken.surface
    flags: Qt.Dialog

    Column {
        anchors.centerIn: parent
        width: parent.width - 2 * LauncherTheme.spacing.xLarge
        spacing: LauncherTheme.spacing.small
        KestrelynMark {
            anchors.horizontalCenter: parent.horizontalCenter
            width: 72
            height: 72
        }
        Text {
            anchors.horizontalCenter: parent.horizontalCenter
            text: L10n.text("product.name")
            font.pixelSize: 22
            font.weight: Font.Bold
            color: LauncherTheme.colorToken.textPrimary
        }
        Text {
            objectName: "aboutBuild"
            anchors.horizontalCenter: parent.horizontalCenter
            text: LauncherViewSupport.buildDisplay
            font.family: "monospace"
            font.pixelSize: 12
            color: LauncherTheme.colorToken.textSecondary
        }
        Text {
            width: parent.width
            horizontalAlignment: Text.AlignHCenter
            text: L10n.text("about.description")
            font.pixelSize: 12
            color: LauncherTheme.colorToken.textSecondary
            wrapMode: Text.Wrap
        }
        LauncherLink {
            anchors.horizontalCenter: parent.horizontalCenter
            text: L10n.text("footer.developer_website")
            symbol: "link"
            url: LauncherViewSupport.websiteURL
        }
    }
}
