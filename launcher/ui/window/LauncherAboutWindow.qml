import QtQuick
import Kestrelyn.Theme
import Kestrelyn.Window

// The About window: a fixed panel with the mark, the product, its version and build, and
// the product's links. Escape (or Return) closes it.
Window {
    id: about
    objectName: "aboutWindow"
    title: L10n.format("about.window_title", [L10n.text("product.name")])
    width: 560
    height: 360
    minimumWidth: 560
    maximumWidth: 560
    minimumHeight: 360
    maximumHeight: 360
    color: LauncherTheme.colorToken.surface
    flags: Qt.Dialog

    Shortcut {
        sequences: ["Escape", "Return", "Enter"]
        onActivated: about.close()
    }

    Column {
        id: content
        objectName: "aboutContent"
        anchors.centerIn: parent
        width: parent.width - 2 * LauncherTheme.spacing.xLarge
        spacing: LauncherTheme.spacing.regular

        KestrelynMark {
            objectName: "aboutMark"
            anchors.horizontalCenter: parent.horizontalCenter
            width: 88
            height: 88
            Accessible.role: Accessible.Graphic
            Accessible.name: L10n.text("product.name")
        }
        Column {
            width: parent.width
            spacing: LauncherTheme.spacing.xSmall
            Text {
                objectName: "aboutName"
                width: parent.width
                horizontalAlignment: Text.AlignHCenter
                text: L10n.text("product.name")
                font.pixelSize: 28
                font.weight: Font.Bold
                color: LauncherTheme.colorToken.textPrimary
            }
            Text {
                objectName: "aboutDescriptor"
                width: parent.width
                horizontalAlignment: Text.AlignHCenter
                text: L10n.text("about.descriptor")
                font.pixelSize: 14
                font.weight: Font.Medium
                color: LauncherTheme.colorToken.textSecondary
                wrapMode: Text.Wrap
            }
            Text {
                objectName: "aboutVersion"
                width: parent.width
                horizontalAlignment: Text.AlignHCenter
                text: LauncherViewSupport.aboutVersion
                font.family: "monospace"
                font.pixelSize: 12
                color: LauncherTheme.colorToken.textTertiary
            }
        }
        Column {
            width: parent.width
            spacing: LauncherTheme.spacing.xSmall
            Repeater {
                model: ["about.open_source", "about.tagline"]
                delegate: Text {
                    required property string modelData
                    objectName: "aboutLine"
                    width: parent.width
                    horizontalAlignment: Text.AlignHCenter
                    text: L10n.text(modelData)
                    font.pixelSize: 13
                    color: LauncherTheme.colorToken.textPrimary
                    wrapMode: Text.Wrap
                }
            }
        }
        Row {
            objectName: "aboutLinks"
            anchors.horizontalCenter: parent.horizontalCenter
            spacing: LauncherTheme.spacing.regular
            Repeater {
                model: LauncherViewSupport.aboutLinks
                delegate: LauncherLink {
                    required property var modelData
                    objectName: "aboutLink"
                    text: L10n.text(modelData.key)
                    url: modelData.url
                    labelSize: 12
                }
            }
        }
    }
}
