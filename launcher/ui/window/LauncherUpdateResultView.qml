import QtQuick
import Kestrelyn.Theme
import Kestrelyn.Window

// What a check for launcher updates found: the newest version with a link to its download
// page, "up to date", or that the check could not be made.
LauncherAlert {
    id: root
    required property QtObject updateController
    readonly property string result: updateController ? updateController.result : ""

    objectName: "updateResult"
    visible: result.length > 0
    title: result === "available" ? L10n.text("updates.available.title")
         : result === "upToDate" ? L10n.text("updates.up_to_date.title")
         : L10n.text("updates.failed.title")
    message: result === "available"
             ? L10n.format("updates.available.message_format", [updateController.availableVersion, updateController.currentVersion])
         : result === "upToDate" ? L10n.format("updates.up_to_date.message_format", [updateController.currentVersion])
         : L10n.text("updates.failed.message")
    onCancelled: updateController.dismissResult()
    defaultButton: result === "available" ? downloadButton : closeButton

    LauncherSecondaryButtonStyle {
        id: closeButton
        objectName: "updateResultCloseButton"
        text: L10n.text(root.result === "available" ? "action.not_now" : "action.ok")
        onClicked: root.updateController.dismissResult()
    }
    LauncherPrimaryButtonStyle {
        id: downloadButton
        objectName: "updateDownloadButton"
        visible: root.result === "available"
        text: L10n.text("updates.download")
        onClicked: root.updateController.openDownloadPage()
    }
}
