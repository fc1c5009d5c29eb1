import QtQuick
import Kestrelyn.Theme

// A button whose action destroys data.
LauncherButtonBase {
    look.style: LauncherButtonLook.Destructive
}
