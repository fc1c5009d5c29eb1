import QtQuick
import Kestrelyn.Theme
import Kestrelyn.Window

// The session is ending: the game closes and the device shuts down.
LauncherStateLayout {
    id: root
    required property QtObject model
    signal settingsRequested()

    symbol: "circle.dotted"
    spinning: true
    title: L10n.text(model.isNativeIPadRuntimeSelected ? "native_ipad.stopping.title" : "stopping.title")
    description: L10n.text(model.isNativeIPadRuntimeSelected ? "native_ipad.stopping.description" : "stopping.description")

    buttons: [
        LauncherTertiaryButtonStyle {
            objectName: "viewLogButton"
            text: L10n.text("action.view_log")
            onClicked: root.model.openLog()
        }
    ]
}
