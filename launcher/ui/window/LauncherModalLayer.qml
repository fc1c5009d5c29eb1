import QtQuick

// What is presented over the window: a sheet or an alert. While it is shown it owns the
// pointer and the keyboard. The window's shortcuts (Return for the default action, Ctrl+,)
// stay quiet, Return and Escape reach `returnPressed` and `escapePressed`, Tab goes round its
// own controls, and the layer takes the focus when it shows and gives it back when it goes,
// so an alert closed over a sheet leaves the keys with the sheet.
FocusScope {
    id: layer
    // How much the window behind darkens.
    property real dimming: 0.5
    signal returnPressed()
    signal escapePressed()

    anchors.fill: parent

    // What had the focus before this layer took it, and the window this layer counts itself in.
    property Item previousFocus: null
    property var countedIn: null

    MouseArea {
        anchors.fill: parent
        hoverEnabled: true
        onWheel: wheel => wheel.accepted = true
    }
    Rectangle {
        anchors.fill: parent
        color: Qt.rgba(0, 0, 0, layer.dimming)
    }

    Keys.onShortcutOverride: event => event.accepted = event.key !== Qt.Key_Tab && event.key !== Qt.Key_Backtab
    Keys.onPressed: event => {
        if (event.key === Qt.Key_Return || event.key === Qt.Key_Enter) {
            event.accepted = true
            layer.returnPressed()
        } else if (event.key === Qt.Key_Escape) {
            event.accepted = true
            layer.escapePressed()
        }
    }

    // Tab from the layer's last control would reach the view under it: the keys come back
    // to the layer's controls instead. Menus opened from the layer (popups) may take them.
    Connections {
        target: layer.countedIn
        function onActiveFocusItemChanged() { layer.keepFocus() }
    }
    function inPopup(item) {
        for (let at = item; at; at = at.parent)
            if (String(at).startsWith("QQuickOverlay") || String(at).startsWith("QQuickPopupItem"))
                return true
        return false
    }
    function keepFocus() {
        const window = countedIn
        if (!window || window.presentedStack[window.presentedStack.length - 1] !== layer)
            return
        const now = window.activeFocusItem
        if (!now || contains(now) || inPopup(now))
            return
        let next = now
        for (let step = 0; step < 1000; ++step) {
            next = next.nextItemInFocusChain(true)
            if (!next || next === now)
                break
            if (contains(next) && next !== layer) {
                next.forceActiveFocus(Qt.TabFocusReason)
                return
            }
        }
        layer.forceActiveFocus()
    }

    function present() {
        const window = layer.Window.window
        if (!countedIn && window && window.presentedStack !== undefined) {
            countedIn = window
            window.presentedStack = window.presentedStack.concat([layer])
        }
        if (!window)
            return
        const current = window.activeFocusItem
        if (!contains(current))
            previousFocus = current
        layer.forceActiveFocus()
    }
    function contains(item) {
        for (let at = item; at; at = at.parent)
            if (at === layer)
                return true
        return false
    }
    function withdraw() {
        const window = countedIn || layer.Window.window
        if (countedIn) {
            countedIn.presentedStack = countedIn.presentedStack.filter(entry => entry !== layer)
            countedIn = null
        }
        const previous = previousFocus
        previousFocus = null
        const now = window ? window.activeFocusItem : null
        // Another layer that took the keys meanwhile keeps them.
        const hadKeys = !now || (window && now === window.contentItem) || !now.visible || contains(now)
        // A hidden layer must not stay its scope's focus, or the scope would hand it the keys again.
        layer.focus = false
        if (hadKeys && previous && previous.visible)
            previous.forceActiveFocus()
    }

    onVisibleChanged: visible ? present() : withdraw()
    Component.onCompleted: if (visible) present()
    Component.onDestruction: withdraw()
}
