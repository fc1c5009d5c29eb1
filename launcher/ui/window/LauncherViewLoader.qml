import QtQuick

// A Loader that makes its view from the view's file name (beside this one) with the given
// initial properties. Naming the file instead of declaring the view inline keeps start-up
// from loading the view's type, and every type only it uses, before the view is shown.
Loader {
    id: loader
    // The view's file, e.g. "LauncherFailureView.qml"; empty loads nothing.
    property string view
    // The view's initial properties, read each time the view is made.
    property var properties: ({})
    // Until the loader is complete its properties' bindings may not have run yet: a view
    // made then would be made twice, the first time without them.
    property bool complete: false

    // Makes the view anew (now if the loader is active, else when it becomes active).
    function reload() {
        if (complete && view.length > 0)
            setSource(view, properties)
    }

    onViewChanged: reload()
    Component.onCompleted: {
        complete = true
        reload()
    }
}
