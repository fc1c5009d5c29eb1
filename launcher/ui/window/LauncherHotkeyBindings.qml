import QtQuick
import Kestrelyn.Theme
import Kestrelyn.Window

// The player's hotkey keys: one row per action with its key, "Change…" (the next key pressed
// becomes the action's key; Escape cancels) and "Turn Off", then "Restore Defaults". A change
// takes effect at the next play; the model refuses changes while a session runs.
Column {
    id: root
    required property var model
    // The action waiting for its new key, or "".
    property string listeningAction: ""
    // Why the last key was refused, shown under the rows; "" when nothing was.
    property string refusal: ""
    // The control that started listening, which gets the keyboard back afterwards; the rows
    // are made anew when the keys change, and the new row of `focusAfterChange` takes it then.
    property Item returnFocusTo: null
    property string focusAfterChange: ""
    spacing: LauncherTheme.spacing.small
    enabled: !model.settingsLocked
    onEnabledChanged: if (!enabled) listeningAction = ""

    function listen(action, control) {
        refusal = ""
        listeningAction = action
        returnFocusTo = control
        keyCatcher.forceActiveFocus()
    }
    function finish(message) {
        refusal = message
        listeningAction = ""
        if (returnFocusTo && keyCatcher.activeFocus)
            returnFocusTo.forceActiveFocus()
        returnFocusTo = null
        focusAfterChange = ""
    }

    // Takes the key while listening, ahead of the window's and the sheet's shortcuts.
    Item {
        id: keyCatcher
        objectName: "hotkeyKeyCatcher"
        width: 0
        height: 0
        Keys.onShortcutOverride: (event) => { event.accepted = root.listeningAction !== "" }
        Keys.onPressed: (event) => {
            if (root.listeningAction === "")
                return
            event.accepted = true
            if (event.key === Qt.Key_Escape)
                return root.finish("")
            // Modifiers alone are refused by the model too; wait for a key that is one.
            root.focusAfterChange = root.listeningAction
            root.finish(root.model.bindHotkeyToKeyEvent(root.listeningAction, event.nativeScanCode,
                                                        event.nativeVirtualKey))
        }
        onActiveFocusChanged: if (!activeFocus) root.listeningAction = ""
    }

    Repeater {
        model: root.model.hotkeyBindings
        delegate: LauncherSettingRow {
            id: bindingRow
            required property var modelData
            readonly property bool listening: root.listeningAction === modelData.action
            objectName: "hotkeyRow_" + modelData.action
            Component.onCompleted: if (root.focusAfterChange === modelData.action) changeButton.forceActiveFocus()
            title: modelData.label.charAt(0).toUpperCase() + modelData.label.slice(1)
            Row {
                spacing: LauncherTheme.spacing.small
                Rectangle {
                    objectName: "hotkeyKey_" + bindingRow.modelData.action
                    anchors.verticalCenter: parent.verticalCenter
                    width: Math.max(56, keyText.implicitWidth + 2 * LauncherTheme.spacing.small)
                    height: 26
                    radius: LauncherTheme.metric.controlRadius
                    color: LauncherTheme.opacity(LauncherTheme.colorToken.raisedControl, 0.62)
                    border.width: bindingRow.listening ? 2 : 1
                    border.color: bindingRow.listening ? LauncherTheme.colorToken.interactive
                                                       : LauncherTheme.colorToken.neutralBorder
                    Text {
                        id: keyText
                        objectName: "hotkeyKeyText_" + bindingRow.modelData.action
                        anchors.centerIn: parent
                        text: bindingRow.listening ? L10n.text("hotkeys.keymap.listening")
                              : bindingRow.modelData.keyName !== "" ? bindingRow.modelData.keyName
                              : L10n.text("hotkeys.keymap.off")
                        font.pixelSize: 12
                        font.weight: Font.DemiBold
                        color: bindingRow.modelData.keyName !== "" || bindingRow.listening
                               ? LauncherTheme.colorToken.textPrimary : LauncherTheme.colorToken.textTertiary
                    }
                }
                LauncherSecondaryButtonStyle {
                    id: changeButton
                    objectName: "hotkeyChange_" + bindingRow.modelData.action
                    anchors.verticalCenter: parent.verticalCenter
                    text: L10n.text("hotkeys.keymap.change")
                    onClicked: root.listen(bindingRow.modelData.action, changeButton)
                }
                LauncherSecondaryButtonStyle {
                    objectName: "hotkeyTurnOff_" + bindingRow.modelData.action
                    anchors.verticalCenter: parent.verticalCenter
                    text: L10n.text("hotkeys.keymap.turn_off")
                    enabled: bindingRow.modelData.keyName !== ""
                    onClicked: root.finish(root.model.turnOffHotkey(bindingRow.modelData.action))
                }
            }
        }
    }
    Text {
        objectName: "hotkeyRefusal"
        width: parent.width
        visible: root.refusal !== ""
        text: root.refusal
        font.pixelSize: 12
        color: LauncherTheme.colorToken.warning
        wrapMode: Text.Wrap
    }
    LauncherSecondaryButtonStyle {
        objectName: "hotkeyRestoreDefaults"
        text: L10n.text("hotkeys.keymap.restore_defaults")
        onClicked: root.finish(root.model.restoreDefaultHotkeys())
    }
}
