/*
 * Computes how a button looks from its style, kind, tint and interaction state. The setters store
 * an input and go through inputChanged, which emits changed at once, or remembers it until
 * componentComplete while QML is still creating the object. The getters then work out their
 * results on each read from the stored inputs, mostly by a switch on the style. The Action style
 * shares two helpers, actionBase for its colour and brightness for its hover and press shift, so
 * its fill, gradient, border and label move together.
 */
#include "ButtonLook.h"

#include <QFont>
#include <algorithm>
#include <utility>

namespace kestrelyn::ui {

namespace {
QColor rgb(float r, float g, float b, float a = 1.0f)
{
    return QColor::fromRgbF(r, g, b, a);
}
QColor white(float a)
{
    return rgb(1, 1, 1, a);
}
// Scales the alpha the colour already has rather than replacing it, so 0.5 applied to an alpha of
// 0.5 gives 0.25.
QColor withOpacity(QColor c, qreal amount)
{
    c.setAlphaF(static_cast<float>(c.alphaF() * amount));
    return c;
}
// A brightness filter: `amount` added to each colour channel.
QColor brightened(const QColor &c, qreal amount)
{
    if (amount == 0)
        return c;
    // Clamping keeps each channel in the 0 to 1 range fromRgbF requires: 0.98 plus 0.04 becomes 1,
    // and 0 minus 0.08 stays 0. Alpha is passed through unchanged.
    auto channel = [amount](float v) { return static_cast<float>(std::clamp<qreal>(v + amount, 0, 1)); };
    return QColor::fromRgbF(channel(c.redF()), channel(c.greenF()), channel(c.blueF()), c.alphaF());
}
} // namespace

namespace palette {
QColor window() { return rgb(0.006f, 0.012f, 0.024f); }
QColor surface() { return rgb(0.018f, 0.035f, 0.065f); }
QColor elevatedSurface() { return rgb(0.035f, 0.065f, 0.105f); }
QColor raisedControl() { return rgb(0.055f, 0.082f, 0.12f); }
QColor textPrimary() { return rgb(1, 1, 1); }
QColor textSecondary() { return rgb(0.64f, 0.69f, 0.75f); }
QColor textTertiary() { return rgb(0.48f, 0.56f, 0.65f); }
QColor primaryAction() { return rgb(0.29f, 0.96f, 0.58f); }
QColor interactive() { return rgb(0.69f, 0.37f, 0.98f); }
QColor success() { return rgb(0.29f, 0.96f, 0.58f); }
QColor warning() { return rgb(0.78f, 0.65f, 0.36f); }
QColor danger() { return rgb(0.94f, 0.3f, 0.32f); }
QColor neutralBorder() { return white(0.13f); }
} // namespace palette

ButtonLook::ButtonLook(QObject *parent) : QObject(parent), m_tint(palette::interactive()) {}

// Generates the setters. The equality test stops a repeated value from emitting changed, which
// would make QML evaluate the bindings on all results again for nothing.
#define KESTRELYN_SETTER(name, member, type)                                                                       \
    void ButtonLook::name(type value)                                                                              \
    {                                                                                                              \
        if (member == value)                                                                                       \
            return;                                                                                                \
        member = value;                                                                                            \
        inputChanged();                                                                                            \
    }
KESTRELYN_SETTER(setStyle, m_style, Style)
KESTRELYN_SETTER(setKind, m_kind, int)
KESTRELYN_SETTER(setTint, m_tint, const QColor &)
KESTRELYN_SETTER(setEnabled, m_enabled, bool)
KESTRELYN_SETTER(setHovered, m_hovered, bool)
KESTRELYN_SETTER(setPressed, m_pressed, bool)
KESTRELYN_SETTER(setReduceMotion, m_reduceMotion, bool)
#undef KESTRELYN_SETTER

void ButtonLook::inputChanged()
{
    // Several inputs set during creation collapse into this one flag; their values are already
    // stored, so only the signal waits.
    if (m_completing) {
        m_pendingChange = true;
        return;
    }
    Q_EMIT changed();
}

void ButtonLook::componentComplete()
{
    // m_completing is cleared before the signal, so an input set by a listener is announced
    // directly instead of being left pending. The exchange also resets the flag for the emission
    // that follows.
    m_completing = false;
    if (std::exchange(m_pendingChange, false))
        Q_EMIT changed();
}

// m_kind is a plain int, so a value outside ActionKind lands in the default and gets the same
// green as PrimaryKind.
QColor ButtonLook::actionBase() const
{
    switch (m_kind) {
    case SecondaryKind:
        return palette::raisedControl();
    case SupportKind:
        return rgb(0.66f, 0.12f, 0.94f);
    default:
        return rgb(0.0f, 0.94f, 0.53f);
    }
}

qreal ButtonLook::brightness() const
{
    if (m_style != Action)
        return 0;
    // Pressed wins over hovered, since a pointer pressing a button is normally over it as well.
    return m_pressed ? -0.08 : m_hovered ? 0.04 : 0;
}

QColor ButtonLook::fillColor() const
{
    switch (m_style) {
    case Action:
        // Hover decides the opacity and brightness() the channels, so both can apply. PrimaryKind
        // pressed under the pointer goes from (0, 0.94, 0.53) to (0, 0.86, 0.45) at full opacity.
        return m_enabled ? brightened(withOpacity(actionBase(), m_hovered ? 1.0 : 0.94), brightness())
                         : palette::raisedControl();
    case Primary:
        return m_enabled ? withOpacity(palette::primaryAction(), m_hovered ? 1.0 : 0.94) : palette::raisedControl();
    case Outline:
        return palette::surface();
    case Secondary:
        // The order sets the priority: pressed, then disabled, then hovered. A disabled button
        // that is not pressed therefore stays at 0.38 even under the pointer.
        return withOpacity(palette::raisedControl(), m_pressed ? 1.0 : !m_enabled ? 0.38 : m_hovered ? 0.94 : 0.78);
    case Destructive:
        return withOpacity(palette::danger(), m_pressed ? 0.16 : m_hovered ? 0.12 : 0.08);
    case Tertiary:
        return white(m_pressed ? 0.09f : m_hovered ? 0.05f : 0.0f);
    case Icon:
        return white(m_pressed ? 0.12f : m_hovered ? 0.08f : 0.04f);
    }
    // Reached only for a value outside the Style enum, because each style returns above.
    return Qt::transparent;
}

bool ButtonLook::gradientEnabled() const
{
    return m_style == Action && m_enabled;
}

QColor ButtonLook::gradientEndColor() const
{
    // Keeps the base colour's full opacity, while the fill rests at 0.94. The result ignores
    // m_enabled; gradientEnabled is what turns false for a disabled button.
    return m_style == Action ? brightened(actionBase(), brightness()) : QColor(Qt::transparent);
}

QColor ButtonLook::borderColor() const
{
    switch (m_style) {
    case Action:
        // White is already at the channel limit, so hover cannot brighten it and shows only
        // through the SecondaryKind opacity. Pressing lowers the channels to 0.92.
        return brightened(white(m_kind == SecondaryKind ? (m_hovered ? 0.32f : 0.2f) : 0.12f), brightness());
    case Primary:
        return white(m_enabled ? 0.25f : 0.08f);
    case Outline:
        return white(!m_enabled ? 0.08f : m_pressed ? 0.36f : m_hovered ? 0.25f : 0.13f);
    case Secondary:
    case Icon:
        return palette::neutralBorder();
    case Destructive:
        return withOpacity(palette::danger(), m_enabled ? 0.42 : 0.12);
    case Tertiary:
        return Qt::transparent;
    }
    return Qt::transparent;
}

qreal ButtonLook::borderWidth() const
{
    switch (m_style) {
    case Outline:
        return 1.5;
    case Tertiary:
        return 0;
    default:
        return 1;
    }
}

QColor ButtonLook::labelColor() const
{
    // The icon button has no disabled look; every other style dims its label.
    if (!m_enabled && m_style != Icon)
        return palette::textTertiary();
    switch (m_style) {
    case Action:
        // PrimaryKind puts a near-black label on its bright fill, and the other kinds use white.
        // The label takes the same brightness shift as the fill.
        return brightened(m_kind == PrimaryKind ? palette::window() : QColor(Qt::white), brightness());
    case Primary:
        return palette::surface();
    case Outline:
    case Secondary:
        return palette::textPrimary();
    case Destructive:
        return palette::danger();
    case Tertiary:
        return m_tint;
    case Icon:
        return palette::textSecondary();
    }
    return palette::textPrimary();
}

int ButtonLook::labelSize() const
{
    switch (m_style) {
    case Action:
        return 16;
    case Primary:
    case Outline:
        return 15;
    case Icon:
        return 14;
    default:
        return 13;
    }
}

int ButtonLook::labelWeight() const
{
    switch (m_style) {
    case Action:
        return m_kind == SecondaryKind ? QFont::Medium : QFont::Bold;
    case Primary:
    case Outline:
        return QFont::Bold;
    default:
        return QFont::DemiBold;
    }
}

QColor ButtonLook::shadowColor() const
{
    // Primary loses its shadow while pressed; Action keeps it, in the colour of its kind.
    if (m_style == Primary && m_enabled && !m_pressed)
        return withOpacity(palette::primaryAction(), 0.24);
    if (m_style == Action && m_enabled && m_kind != SecondaryKind)
        return withOpacity(actionBase(), 0.2);
    return Qt::transparent;
}

qreal ButtonLook::shadowBlur() const
{
    // Independent of the interaction state: a button without a shadow is expressed by shadowColor
    // being transparent, not by a blur of 0.
    return m_style == Primary ? 8 : m_style == Action ? 12 : 0;
}

qreal ButtonLook::shadowOffsetY() const
{
    return m_style == Primary || m_style == Action ? 3 : 0;
}

qreal ButtonLook::cornerRadius() const
{
    // The icon button's 17 is half of its 34 side, which makes it a circle. Change it together
    // with fixedSide and minimumHeight.
    return m_style == Action ? 10 : m_style == Icon ? 17 : 6;
}

qreal ButtonLook::ringRadius() const
{
    // The ring is rounder than the button's corner: 13 against 10 for Action, 19 against 17 for
    // Icon and 8 against 6 for the rest.
    return m_style == Action ? 13 : cornerRadius() + 2;
}

qreal ButtonLook::scale() const
{
    // Reduced motion removes the shrink only; the pressed colours still apply. Otherwise an Action
    // button 54 high is drawn at 54 x 0.98 = 52.92.
    if (!m_pressed || m_reduceMotion)
        return 1;
    return m_style == Action ? 0.98 : m_style == Primary ? 0.99 : 1;
}

qreal ButtonLook::minimumHeight() const
{
    switch (m_style) {
    case Action:
        return 54;
    case Primary:
    case Outline:
        return 48;
    case Secondary:
    case Destructive:
        return 36;
    case Tertiary:
        return 32;
    case Icon:
        return 34;
    }
    return 0;
}

qreal ButtonLook::horizontalPadding() const
{
    switch (m_style) {
    case Action:
        return 22;
    case Primary:
    case Outline:
        return 24;
    case Secondary:
    case Destructive:
        return 16;
    case Tertiary:
        return 8;
    case Icon:
        return 0;
    }
    return 0;
}

} // namespace kestrelyn::ui
