pragma Singleton
import QtQuick

// The launcher's design tokens: one fixed dark palette (absolute sRGB, the same
// in light and dark system appearance), the spacing scale and layout metrics.
QtObject {
    component ColorTokens: QtObject {
        readonly property color window: Qt.rgba(0.006, 0.012, 0.024, 1)
        readonly property color surface: Qt.rgba(0.018, 0.035, 0.065, 1)
        readonly property color elevatedSurface: Qt.rgba(0.035, 0.065, 0.105, 1)
        readonly property color raisedControl: Qt.rgba(0.055, 0.082, 0.12, 1)
        readonly property color textPrimary: Qt.rgba(1, 1, 1, 1)
        readonly property color textSecondary: Qt.rgba(0.64, 0.69, 0.75, 1)
        readonly property color textTertiary: Qt.rgba(0.48, 0.56, 0.65, 1)
        readonly property color primaryAction: Qt.rgba(0.29, 0.96, 0.58, 1)
        readonly property color interactive: Qt.rgba(0.69, 0.37, 0.98, 1)
        readonly property color success: Qt.rgba(0.29, 0.96, 0.58, 1)
        readonly property color warning: Qt.rgba(0.78, 0.65, 0.36, 1)
        readonly property color danger: Qt.rgba(0.94, 0.3, 0.32, 1)
        readonly property color neutralBorder: Qt.rgba(1, 1, 1, 0.13)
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
