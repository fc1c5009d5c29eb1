import QtQuick
import Kestrelyn.Theme

// What the check box and the switch share: a pressable control that flips `checked`, read
// by assistive technology as a check box with its text as the name.
LauncherPressable {
    checkable: true

    Accessible.role: Accessible.CheckBox
    Accessible.name: text
    Accessible.checkable: true
    Accessible.checked: checked
    Accessible.focusable: true
    Accessible.onPressAction: click()
    Accessible.onToggleAction: click()
}
