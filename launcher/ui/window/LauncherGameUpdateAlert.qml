import QtQuick
import Kestrelyn.Theme
import Kestrelyn.Window

// What an update of the game the user asked for came to; OK (or Escape) dismisses it.
LauncherAlert {
    id: root
    required property QtObject model

    objectName: "gameUpdateAlert"
    visible: true
    title: L10n.text("game_update.result.title")
    message: root.model.gameUpdateResultMessage || ""
    onCancelled: root.model.dismissGameUpdateResult()
    defaultButton: okButton

    LauncherPrimaryButtonStyle {
        id: okButton
        objectName: "gameUpdateOkButton"
        text: L10n.text("action.ok")
        onClicked: root.model.dismissGameUpdateResult()
    }
}
