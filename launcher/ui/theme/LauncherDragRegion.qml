import QtQuick
import Kestrelyn.Theme

// A transparent area that moves its window when dragged, so borderless parts
// of the window (such as a custom header) can carry it.
MouseArea {
    acceptedButtons: Qt.LeftButton
    onPressed: mouse => {
        if (Window.window)
            Window.window.startSystemMove()
    }
}
