import QtQuick
import Kestrelyn.Theme

// A round 34-point button showing only a symbol; it has no disabled look.
// Its text names it for assistive technology only.
LauncherButtonBase {
    look.style: LauncherButtonLook.Icon
    showsText: false
}
