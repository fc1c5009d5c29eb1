import QtQuick
import Kestrelyn.Theme

// The monogram at header size; decorative, so hidden from assistive technology.
KestrelynMark {
    implicitWidth: 40
    implicitHeight: 40
    width: 40
    height: 40
    Accessible.ignored: true
}
