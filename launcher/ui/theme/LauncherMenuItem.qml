import QtQuick

// One option of a LauncherMenuControl: what the menu shows for it (the current option
// carries a checkmark) and `triggered` when it is chosen. The menu makes the item a
// person sees, with this object's name, when it first opens.
QtObject {
    property string text
    property bool enabled: true
    property bool checkable: false
    property bool checked: false
    signal triggered()
}
