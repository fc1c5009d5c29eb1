import QtQuick
import Kestrelyn.Theme
import Kestrelyn.Window

// Asks before the launcher stops remembering the chosen iPad application, drawn over
// `overlay` (the window's content item).
LauncherAlert {
    id: root
    required property QtObject model
    required property Item overlay
    // Where the confirmation was asked for; it closes itself through this flag.
    property bool shown: false
    signal closed()

    objectName: "nativeForgetConfirmation"
    parent: overlay
    visible: shown
    title: L10n.text("native_ipad.forget.confirmation.title")
    message: L10n.text("native_ipad.forget.confirmation.message")
    onCancelled: root.closed()
    // Forgetting is destructive: Return cancels.
    defaultButton: cancelButton
    LauncherSecondaryButtonStyle {
        id: cancelButton
        objectName: "nativeForgetCancelButton"
        text: L10n.text("action.cancel")
        onClicked: root.closed()
    }
    LauncherDestructiveButtonStyle {
        objectName: "nativeForgetConfirmButton"
        text: L10n.text("native_ipad.forget")
        onClicked: {
            root.closed()
            root.model.forgetNativeIPadApplication()
        }
    }
}
