import QtQuick
import Kestrelyn.Theme

// The vertical scroll indicator of `flickable`, declared inside it (it rides along with the
// content, so it follows contentY): shown whenever the content is taller than the view.
Rectangle {
    id: indicator
    required property Flickable flickable
    // Room left between the indicator and the view's right edge.
    property real inset: 0

    visible: flickable.contentHeight > flickable.height
    x: flickable.width - width - inset
    y: flickable.contentY + flickable.visibleArea.yPosition * flickable.height
    z: 1
    width: 4
    height: flickable.visibleArea.heightRatio * flickable.height
    radius: 2
    color: LauncherTheme.colorToken.textTertiary
    opacity: flickable.moving ? 0.9 : 0.6
}
