import QtQuick
import Kestrelyn.Theme

// Opens the settings sheet; Command-comma (Control-comma elsewhere) does the same.
LauncherIconButtonStyle {
    id: button
    objectName: "settingsButton"
    symbol: "gearshape.fill"
    text: L10n.text("action.settings")
    Accessible.description: L10n.text("settings.open")

    Shortcut {
        sequence: "Ctrl+,"
        enabled: button.visible && button.enabled
        onActivated: button.clicked()
    }
}
