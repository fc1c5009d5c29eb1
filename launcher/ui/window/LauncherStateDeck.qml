import QtQuick
import Kestrelyn.Theme
import Kestrelyn.Window

// The panel whose content follows the model's mode. Each state view is loaded only
// while its mode is current, so its presentation flags start closed each time it shows.
Item {
    id: deck
    required property QtObject model
    signal settingsRequested()
    // Follows the model's mode one event-loop turn later: a button whose press changes the
    // mode must finish its handler before its view is unloaded.
    property string mode: LauncherViewSupport.modeName(model.mode)
    readonly property bool isNative: model.isNativeIPadRuntimeSelected
    Connections {
        target: deck.model
        function onModeChanged() { Qt.callLater(deck.followMode) }
    }
    function followMode() { deck.mode = LauncherViewSupport.modeName(deck.model.mode) }
    implicitHeight: {
        for (const loader of [install, installing, ready, launching, playing, stopping, failed])
            if (loader.item)
                return loader.item.implicitHeight
        return 0
    }

    // Each view is loaded by name when its mode comes: start-up loads only the type on screen.
    component StateLoader: LauncherViewLoader {
        width: deck.width
        properties: ({model: deck.model})
        onLoaded: item.settingsRequested.connect(deck.settingsRequested)
    }

    StateLoader {
        id: install
        objectName: "installLoader"
        active: deck.mode === "needsInstall"
        view: deck.isNative ? "LauncherNativeIPadRequiredView.qml" : "LauncherInstallRequiredView.qml"
    }
    StateLoader {
        id: installing
        objectName: "installingLoader"
        active: deck.mode === "installing"
        view: "LauncherInstallingView.qml"
    }
    StateLoader {
        id: ready
        objectName: "readyLoader"
        active: deck.mode === "ready"
        view: deck.isNative ? "LauncherNativeIPadReadyView.qml" : "LauncherReadyView.qml"
    }
    StateLoader {
        id: launching
        objectName: "launchingLoader"
        active: deck.mode === "launching"
        view: "LauncherLaunchingView.qml"
    }
    StateLoader {
        id: playing
        objectName: "playingLoader"
        active: deck.mode === "playing"
        view: "LauncherPlayingView.qml"
    }
    StateLoader {
        id: stopping
        objectName: "stoppingLoader"
        active: deck.mode === "stopping"
        view: "LauncherStoppingView.qml"
    }
    StateLoader {
        id: failed
        objectName: "failedLoader"
        active: deck.mode === "failed"
        view: "LauncherFailureView.qml"
    }
}
