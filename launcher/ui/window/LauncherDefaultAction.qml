import QtQuick

// Return (and Enter) press the button this sits in while it is shown and enabled.
Shortcut {
    required property Item button
    sequences: ["Return", "Enter"]
    enabled: button.visible && button.enabled
    onActivated: button.clicked()
}
