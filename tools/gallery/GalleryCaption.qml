import QtQuick
import Kestrelyn.Theme

// A caption naming what a gallery cell shows.
LauncherFieldLabel {
    width: 120
    elide: Text.ElideRight
}
