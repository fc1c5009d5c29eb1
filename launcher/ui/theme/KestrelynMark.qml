import QtQuick
import Kestrelyn.Theme

// The product's monogram, filling whatever square it is given.
KestrelynMarkShape {
    implicitWidth: 88
    implicitHeight: 88
    tileColor: LauncherTheme.colorToken.window
    dotColor: LauncherTheme.colorToken.primaryAction
}
