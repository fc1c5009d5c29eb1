import QtQuick
import Kestrelyn.Theme

// A quiet text button in its tint (interactive unless set).
LauncherButtonBase {
    property color tint: LauncherPalette.interactive
    look.style: LauncherButtonLook.Tertiary
    look.tint: tint
}
