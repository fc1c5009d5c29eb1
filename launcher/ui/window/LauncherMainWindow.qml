import QtQuick
import QtQuick.Window
import Kestrelyn.Theme
import Kestrelyn.Window

// The launcher's one window. Closing it quits the application, which shuts the model
// down (the window's owner does that on quit).
Window {
    id: window
    objectName: "launcherWindow"
    required property QtObject model
    property bool simulatedDevice: false
    readonly property alias view: launcherView
    readonly property alias aboutWindow: aboutLoader.item

    title: L10n.text("product.name")
    width: 1180
    height: 760
    minimumWidth: 1080
    minimumHeight: 660
    color: LauncherTheme.colorToken.window

    LauncherView {
        id: launcherView
        objectName: "launcherView"
        anchors.fill: parent
        model: window.model
        simulatedDevice: window.simulatedDevice
        onAboutRequested: window.showAbout()
    }

    Loader {
        id: aboutLoader
        active: false
        sourceComponent: LauncherAboutWindow {
            transientParent: window
        }
    }

    function showAbout() {
        aboutLoader.active = true
        const about = aboutLoader.item
        about.x = window.x + (window.width - about.width) / 2
        about.y = window.y + (window.height - about.height) / 3
        about.show()
        about.raise()
        about.requestActivate()
    }
}
