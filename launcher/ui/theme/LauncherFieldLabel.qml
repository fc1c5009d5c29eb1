import QtQuick
import Kestrelyn.Theme

// The small caption above a value.
Text {
    font.pixelSize: 11
    font.weight: Font.Medium
    color: LauncherTheme.colorToken.textTertiary
}
