import QtQuick
import Kestrelyn.Theme

// The everyday button of settings and state views.
LauncherButtonBase {
    look.style: LauncherButtonLook.Secondary
}
