import QtQuick

// Return (and Enter) press the button this sits in while it is shown and enabled, and only
// while no sheet or alert is presented over the window: those own the keys while they show.
Shortcut {
    required property Item button
    readonly property var hostWindow: button.Window.window
    sequences: ["Return", "Enter"]
    enabled: button.visible && button.enabled && !(hostWindow && hostWindow.presentedLayers > 0)
    onActivated: button.clicked()
}
