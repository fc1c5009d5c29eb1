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

    component StateLoader: Loader {
        width: deck.width
        onLoaded: item.settingsRequested.connect(deck.settingsRequested)
    }

    Component { id: installRequiredView; LauncherInstallRequiredView { model: deck.model } }
    Component { id: nativeRequiredView; LauncherNativeIPadRequiredView { model: deck.model } }
    Component { id: readyView; LauncherReadyView { model: deck.model } }
    Component { id: nativeReadyView; LauncherNativeIPadReadyView { model: deck.model } }

    StateLoader {
        id: install
        objectName: "installLoader"
        active: deck.mode === "needsInstall"
        sourceComponent: deck.isNative ? nativeRequiredView : installRequiredView
    }
    StateLoader {
        id: installing
        objectName: "installingLoader"
        active: deck.mode === "installing"
        sourceComponent: LauncherInstallingView { model: deck.model }
    }
    StateLoader {
        id: ready
        objectName: "readyLoader"
        active: deck.mode === "ready"
        sourceComponent: deck.isNative ? nativeReadyView : readyView
    }
    StateLoader {
        id: launching
        objectName: "launchingLoader"
        active: deck.mode === "launching"
        sourceComponent: LauncherLaunchingView { model: deck.model }
    }
    StateLoader {
        id: playing
        objectName: "playingLoader"
        active: deck.mode === "playing"
        sourceComponent: LauncherPlayingView { model: deck.model }
    }
    StateLoader {
        id: stopping
        objectName: "stoppingLoader"
        active: deck.mode === "stopping"
        sourceComponent: LauncherStoppingView { model: deck.model }
    }
    StateLoader {
        id: failed
        objectName: "failedLoader"
        active: deck.mode === "failed"
        sourceComponent: LauncherFailureView { model: deck.model }
    }
}
