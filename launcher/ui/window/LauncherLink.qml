import QtQuick
import Kestrelyn.Theme
import Kestrelyn.Window

// A text link with an optional symbol that opens `url` in the default browser.
LauncherTertiaryButtonStyle {
    property url url
    onClicked: LauncherViewSupport.openExternal(url)
}
