import QtQuick
import Kestrelyn.Theme

// The large buttons of the state views, in three kinds.
LauncherButtonBase {
    enum Kind { Primary, Secondary, Support }
    property int kind: LauncherActionButtonStyle.Primary
    look.style: LauncherButtonLook.Action
    look.kind: kind
}
