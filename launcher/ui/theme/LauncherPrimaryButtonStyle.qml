import QtQuick
import Kestrelyn.Theme

// The main call to action of a form or sheet.
LauncherButtonBase {
    look.style: LauncherButtonLook.Primary
}
