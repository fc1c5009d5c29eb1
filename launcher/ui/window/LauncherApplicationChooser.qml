import QtQuick
import Kestrelyn.Theme
import Kestrelyn.Window

// The open panel for an iPad application: browses folders and accepts only application
// bundles (folders named *.app), which it treats as single items, not as folders.
LauncherModalLayer {
    id: root
    property string prompt
    property string folder: LauncherViewSupport.homeFolder()
    property string selectedPath: ""
    readonly property var entries: LauncherViewSupport.folderEntries(folder)
    readonly property bool canChoose: selectedPath.length > 0
    signal chosen(string path)
    signal cancelled()

    z: 90

    function open(path) {
        root.folder = path
        root.selectedPath = ""
    }
    function activate(entry) {
        if (entry.isApplication)
            root.chosen(entry.path)
        else
            root.open(entry.path)
    }

    onEscapePressed: root.cancelled()
    onReturnPressed: if (root.canChoose) root.chosen(root.selectedPath)

    LauncherSurface {
        objectName: "applicationChooser"
        anchors.centerIn: parent
        width: Math.min(560, root.width - 2 * LauncherTheme.spacing.regular)
        height: Math.min(460, root.height - 2 * LauncherTheme.spacing.regular)
        fill: LauncherTheme.colorToken.surface

        Item {
            id: pathBar
            x: LauncherTheme.spacing.large
            y: LauncherTheme.spacing.large
            width: parent.width - 2 * LauncherTheme.spacing.large
            height: 30
            LauncherIconButtonStyle {
                id: upButton
                objectName: "chooserUpButton"
                anchors.verticalCenter: parent.verticalCenter
                symbol: "chevron.left"
                text: L10n.text("chooser.enclosing_folder")
                enabled: LauncherViewSupport.parentFolder(root.folder).length > 0
                onClicked: root.open(LauncherViewSupport.parentFolder(root.folder))
            }
            Text {
                objectName: "chooserFolder"
                anchors.left: upButton.right
                anchors.leftMargin: LauncherTheme.spacing.small
                anchors.right: parent.right
                anchors.verticalCenter: parent.verticalCenter
                text: root.folder
                font.pixelSize: 13
                font.weight: Font.Medium
                color: LauncherTheme.colorToken.textPrimary
                elide: Text.ElideMiddle
            }
        }

        Rectangle {
            id: listFrame
            x: LauncherTheme.spacing.large
            y: pathBar.y + pathBar.height + LauncherTheme.spacing.medium
            width: parent.width - 2 * LauncherTheme.spacing.large
            height: parent.height - y - footer.height - 2 * LauncherTheme.spacing.large
            radius: LauncherTheme.metric.controlRadius
            color: LauncherTheme.colorToken.raisedControl
            clip: true

            ListView {
                id: list
                objectName: "chooserList"
                anchors.fill: parent
                anchors.margins: LauncherTheme.spacing.xSmall
                model: root.entries
                boundsBehavior: Flickable.StopAtBounds
                delegate: Rectangle {
                    required property var modelData
                    objectName: "chooserEntry:" + modelData.name
                    width: list.width
                    height: 28
                    radius: 6
                    color: root.selectedPath === modelData.path ? LauncherTheme.opacity(LauncherTheme.colorToken.interactive, 0.35)
                                                                : "transparent"
                    Row {
                        x: LauncherTheme.spacing.small
                        anchors.verticalCenter: parent.verticalCenter
                        spacing: LauncherTheme.spacing.small
                        LauncherSymbol {
                            anchors.verticalCenter: parent.verticalCenter
                            name: modelData.isApplication ? "app" : "folder"
                            pointSize: 13
                            color: modelData.isApplication ? LauncherTheme.colorToken.interactive : LauncherTheme.colorToken.textSecondary
                        }
                        Text {
                            anchors.verticalCenter: parent.verticalCenter
                            text: modelData.name
                            font.pixelSize: 13
                            color: LauncherTheme.colorToken.textPrimary
                        }
                    }
                    MouseArea {
                        anchors.fill: parent
                        // Folders open; an application is selected (a double click chooses it).
                        onClicked: modelData.isApplication ? root.selectedPath = modelData.path : root.open(modelData.path)
                        onDoubleClicked: root.activate(modelData)
                    }
                }
            }
            Text {
                anchors.centerIn: parent
                visible: root.entries.length === 0
                text: L10n.text("chooser.empty")
                font.pixelSize: 12
                color: LauncherTheme.colorToken.textTertiary
            }
        }

        Row {
            id: footer
            anchors.right: parent.right
            anchors.rightMargin: LauncherTheme.spacing.large
            anchors.bottom: parent.bottom
            anchors.bottomMargin: LauncherTheme.spacing.large
            spacing: LauncherTheme.spacing.small
            LauncherSecondaryButtonStyle {
                objectName: "chooserCancelButton"
                text: L10n.text("action.cancel")
                onClicked: root.cancelled()
            }
            LauncherPrimaryButtonStyle {
                objectName: "chooserChooseButton"
                text: root.prompt
                enabled: root.canChoose
                onClicked: root.chosen(root.selectedPath)
            }
        }
    }
}
