import QtQuick
import Kestrelyn.Theme
import Kestrelyn.Window

// One announcement from the launcher's web API: an optional picture, the title, the text
// (scrolling when long) and Close, which is the only way to dismiss it.
LauncherModalLayer {
    id: root
    // The model's announcement: {id, title, text, hasImage}.
    required property var announcement
    // Where its picture is served from (LauncherAnnouncementImageProvider).
    property string imageSource
    signal dismiss()

    readonly property int padding: 28
    readonly property int gap: 20
    readonly property int maximumPictureHeight: 300
    readonly property int maximumTextHeight: 240
    // A short window shrinks the picture before anything else.
    readonly property real pictureRoom: Math.max(96, Math.min(maximumPictureHeight,
        height - 2 * LauncherTheme.spacing.regular - 2 * padding - titleText.height - textFrame.height - buttonRow.height - 3 * gap))

    // Return presses Close; Escape does nothing, as only Close dismisses it.
    onReturnPressed: root.dismiss()

    LauncherSurface {
        objectName: "announcementSheet"
        anchors.centerIn: parent
        width: 600
        height: stack.implicitHeight + 2 * root.padding
        fill: LauncherTheme.colorToken.surface

        Column {
            id: stack
            x: root.padding
            y: root.padding
            width: parent.width - 2 * root.padding
            spacing: root.gap

            Item {
                objectName: "announcementPictureFrame"
                visible: root.announcement.hasImage === true && picture.status === Image.Ready
                width: parent.width
                height: visible ? Math.min(root.pictureRoom, picture.implicitHeight * Math.min(1, width / Math.max(1, picture.implicitWidth))) : 0
                Image {
                    id: picture
                    objectName: "announcementPicture"
                    anchors.centerIn: parent
                    width: Math.min(parent.width, implicitWidth * parent.height / Math.max(1, implicitHeight))
                    height: parent.height
                    // Scaled once to the size it can show, corners already rounded (the provider's work).
                    sourceSize.width: 544 * Screen.devicePixelRatio
                    sourceSize.height: root.maximumPictureHeight * Screen.devicePixelRatio
                    source: root.announcement.hasImage === true ? root.imageSource : ""
                    fillMode: Image.PreserveAspectFit
                    smooth: true
                    asynchronous: false
                }
            }

            Text {
                id: titleText
                objectName: "announcementTitle"
                width: parent.width
                text: root.announcement.title || ""
                font.pixelSize: 24
                font.weight: Font.Bold
                color: LauncherTheme.colorToken.textPrimary
                wrapMode: Text.Wrap
                maximumLineCount: 3
                elide: Text.ElideRight
            }

            Flickable {
                id: textFrame
                objectName: "announcementTextScroller"
                width: parent.width
                height: Math.min(body.implicitHeight, root.maximumTextHeight)
                contentWidth: width
                contentHeight: body.implicitHeight
                boundsBehavior: Flickable.StopAtBounds
                clip: true
                TextEdit {
                    id: body
                    objectName: "announcementText"
                    width: textFrame.width - 10
                    text: root.announcement.text || ""
                    readOnly: true
                    selectByMouse: true
                    textFormat: TextEdit.PlainText
                    font.pixelSize: 15
                    color: LauncherTheme.colorToken.textSecondary
                    selectionColor: LauncherTheme.opacity(LauncherTheme.colorToken.interactive, 0.45)
                    wrapMode: TextEdit.Wrap
                }
                LauncherScrollIndicator {
                    objectName: "announcementScrollIndicator"
                    flickable: textFrame
                }
            }

            Item {
                id: buttonRow
                width: parent.width
                height: closeButton.height
                LauncherPrimaryButtonStyle {
                    id: closeButton
                    objectName: "announcementCloseButton"
                    anchors.right: parent.right
                    text: L10n.text("action.close")
                    onClicked: root.dismiss()
                }
            }
        }
    }
}
