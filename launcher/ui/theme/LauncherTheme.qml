pragma Singleton
import QtQuick
import Kestrelyn.Theme

// The launcher's design tokens: one fixed dark palette (absolute sRGB, the same
// in light and dark system appearance; defined once in C++, LauncherPalette),
// the spacing scale and layout metrics.
QtObject {
    component ColorTokens: QtObject {
        readonly property color window: LauncherPalette.window
        readonly property color surface: LauncherPalette.surface
        readonly property color elevatedSurface: LauncherPalette.elevatedSurface
        readonly property color raisedControl: LauncherPalette.raisedControl
        readonly property color textPrimary: LauncherPalette.textPrimary
        readonly property color textSecondary: LauncherPalette.textSecondary
        readonly property color textTertiary: LauncherPalette.textTertiary
        readonly property color primaryAction: LauncherPalette.primaryAction
        readonly property color interactive: LauncherPalette.interactive
        readonly property color success: LauncherPalette.success
        readonly property color warning: LauncherPalette.warning
        readonly property color danger: LauncherPalette.danger
        readonly property color neutralBorder: LauncherPalette.neutralBorder
    }

    component SpacingScale: QtObject {
        readonly property int xSmall: 4
        readonly property int small: 8
        readonly property int medium: 12
        readonly property int regular: 16
        readonly property int large: 24
        readonly property int xLarge: 32
    }

    component Metrics: QtObject {
        readonly property int outerInset: 16
        readonly property int headerHeight: 56
        // Room left for the window's close, minimise and zoom buttons.
        readonly property int trafficLightReserve: 56
        readonly property int stateDeckInset: 24
        readonly property int stateDeckPadding: 32
        readonly property int contentMaxWidth: 1120
        readonly property int standardControlHeight: 36
        readonly property int primaryControlHeight: 48
        readonly property int controlRadius: 6
        readonly property int surfaceRadius: 12
        readonly property int sheetWidth: 640
    }

    readonly property ColorTokens colorToken: ColorTokens {}
    readonly property SpacingScale spacing: SpacingScale {}
    readonly property Metrics metric: Metrics {}

    // `c` with its opacity multiplied by `amount`.
    function opacity(c: color, amount: real): color {
        return Qt.rgba(c.r, c.g, c.b, c.a * amount)
    }

    // `c` with `amount` added to each colour channel, like a brightness filter.
    function brightness(c: color, amount: real): color {
        if (amount === 0)
            return c
        const clamp = v => Math.max(0, Math.min(1, v + amount))
        return Qt.rgba(clamp(c.r), clamp(c.g), clamp(c.b), c.a)
    }
}
