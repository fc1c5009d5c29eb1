import QtQuick
import Kestrelyn.Theme

// A prominent button that leaves the fill to the primary one.
LauncherButtonBase {
    look.style: LauncherButtonLook.Outline
}
