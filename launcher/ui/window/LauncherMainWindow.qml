import QtQuick
import Kestrelyn.Theme
import Kestrelyn.Window

// The launcher's one window. Closing it quits the application, which shuts the model
// down (the window's owner does that on quit).
Window {
    id: window
    objectName: "launcherWindow"
    required property QtObject model
    // The launcher's own update checks (LauncherUpdateController).
    property QtObject updateController: null
    property bool simulatedDevice: false
    // Where the application chooser opens; the home folder when empty.
    property string applicationFolder: ""
    // What the open chooser asks for.
    property string chooserPrompt
    readonly property alias view: launcherView
    readonly property alias aboutWindow: aboutLoader.item
    // The sheets and alerts shown over the content, the latest last (each LauncherModalLayer
    // enters itself); while any is, the views' default actions and the window's shortcuts wait.
    property var presentedStack: []
    readonly property int presentedLayers: presentedStack.length
    // The user chose an application bundle in the chooser the model asked for.
    signal applicationBundleChosen(string path)

    title: L10n.text("product.name")
    // The first screen (install or ready, with the footer) shows whole at this size.
    width: 1180
    height: 800
    minimumWidth: 1080
    minimumHeight: 660
    color: LauncherTheme.colorToken.window

    LauncherView {
        id: launcherView
        objectName: "launcherView"
        anchors.fill: parent
        model: window.model
        updateController: window.updateController
        simulatedDevice: window.simulatedDevice
        onAboutRequested: window.showAbout()
    }

    LauncherViewLoader {
        id: aboutLoader
        active: false
        view: "LauncherAboutWindow.qml"
        properties: ({transientParent: window})
    }

    LauncherViewLoader {
        id: chooserLoader
        objectName: "applicationChooserLoader"
        anchors.fill: parent
        active: false
        z: 90
        view: "LauncherApplicationChooser.qml"
        properties: ({
            prompt: window.chooserPrompt,
            folder: window.applicationFolder.length > 0 ? window.applicationFolder : LauncherViewSupport.homeFolder()
        })
        onLoaded: {
            item.chosen.connect(path => {
                chooserLoader.active = false
                window.applicationBundleChosen(path)
            })
            item.cancelled.connect(() => chooserLoader.active = false)
        }
    }

    // The model's open panel for an application bundle.
    // A newer request replaces an open chooser.
    function chooseApplicationBundle(prompt) {
        chooserPrompt = prompt
        chooserLoader.reload()
        chooserLoader.active = true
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
