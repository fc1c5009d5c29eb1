import QtQuick
import Kestrelyn.Theme
import Kestrelyn.Window

// Opens the settings sheet. Its shortcut, Command-comma (Control-comma elsewhere), is the
// window's (LauncherView), so it works in every state.
LauncherIconButtonStyle {
    id: button
    objectName: "settingsButton"
    symbol: "gearshape.fill"
    text: L10n.text("action.settings")
    Accessible.description: L10n.text("settings.open")
    LauncherToolTip { text: L10n.text("settings.open") }
}
