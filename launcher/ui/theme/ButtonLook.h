/*
 * Declares the colours and button results that QML binds to. Palette is a singleton whose constant
 * properties forward to the palette functions, which ButtonLook's own tables use too. ButtonLook
 * takes seven writable inputs and computes its results on read without storing them, so a single
 * changed signal can serve inputs and results alike. When QML creates the object, classBegin and
 * componentComplete bracket the time in which that signal is held back.
 */
#pragma once

#include <QColor>
#include <QObject>
#include <QQmlParserStatus>
#include <QtQml/qqmlregistration.h>

namespace kestrelyn::ui {

// The launcher's fixed palette (sRGB, the same in light and dark appearance).
// LauncherTheme.colorToken reads these, so QML and C++ share one definition.
namespace palette {
// Each call builds its colour afresh, so no global QColor exists whose initialisation order could
// matter to a caller.
QColor window();
QColor surface();
QColor elevatedSurface();
QColor raisedControl();
QColor textPrimary();
QColor textSecondary();
QColor textTertiary();
QColor primaryAction();
QColor interactive();
QColor success();
QColor warning();
QColor danger();
QColor neutralBorder();
} // namespace palette

// The properties are CONSTANT, so QML reads them without expecting a change signal. A colour that
// varied at run time would need a NOTIFY signal, or existing bindings would keep the old value.
class Palette : public QObject {
    Q_OBJECT
    QML_NAMED_ELEMENT(LauncherPalette)
    QML_SINGLETON
    Q_PROPERTY(QColor window READ window CONSTANT)
    Q_PROPERTY(QColor surface READ surface CONSTANT)
    Q_PROPERTY(QColor elevatedSurface READ elevatedSurface CONSTANT)
    Q_PROPERTY(QColor raisedControl READ raisedControl CONSTANT)
    Q_PROPERTY(QColor textPrimary READ textPrimary CONSTANT)
    Q_PROPERTY(QColor textSecondary READ textSecondary CONSTANT)
    Q_PROPERTY(QColor textTertiary READ textTertiary CONSTANT)
    Q_PROPERTY(QColor primaryAction READ primaryAction CONSTANT)
    Q_PROPERTY(QColor interactive READ interactive CONSTANT)
    Q_PROPERTY(QColor success READ success CONSTANT)
    Q_PROPERTY(QColor warning READ warning CONSTANT)
    Q_PROPERTY(QColor danger READ danger CONSTANT)
    Q_PROPERTY(QColor neutralBorder READ neutralBorder CONSTANT)

public:
    using QObject::QObject;
    // The qualified name is needed: a bare window() inside the class would find this member and
    // call itself without end. The same holds for the getters below.
    QColor window() const { return palette::window(); }
    QColor surface() const { return palette::surface(); }
    QColor elevatedSurface() const { return palette::elevatedSurface(); }
    QColor raisedControl() const { return palette::raisedControl(); }
    QColor textPrimary() const { return palette::textPrimary(); }
    QColor textSecondary() const { return palette::textSecondary(); }
    QColor textTertiary() const { return palette::textTertiary(); }
    QColor primaryAction() const { return palette::primaryAction(); }
    QColor interactive() const { return palette::interactive(); }
    QColor success() const { return palette::success(); }
    QColor warning() const { return palette::warning(); }
    QColor danger() const { return palette::danger(); }
    QColor neutralBorder() const { return palette::neutralBorder(); }
};

// The look of a button style in one interaction state: its fill, border,
// label, shadow, size and press scaling. Every style's table lives here, so
// a button's QML only binds to these results.
//
// While QML creates it, input changes are gathered and announced once on
// completion, so a new button evaluates its bindings once rather than once
// per input.
class ButtonLook : public QObject, public QQmlParserStatus {
    Q_OBJECT
    Q_INTERFACES(QQmlParserStatus)
    QML_NAMED_ELEMENT(LauncherButtonLook)
    Q_PROPERTY(Style style READ style WRITE setStyle NOTIFY changed)
    Q_PROPERTY(int kind READ kind WRITE setKind NOTIFY changed)
    Q_PROPERTY(QColor tint READ tint WRITE setTint NOTIFY changed)
    Q_PROPERTY(bool enabled READ isEnabled WRITE setEnabled NOTIFY changed)
    Q_PROPERTY(bool hovered READ isHovered WRITE setHovered NOTIFY changed)
    Q_PROPERTY(bool pressed READ isPressed WRITE setPressed NOTIFY changed)
    Q_PROPERTY(bool reduceMotion READ reduceMotion WRITE setReduceMotion NOTIFY changed)

    Q_PROPERTY(QColor fillColor READ fillColor NOTIFY changed)
    Q_PROPERTY(bool gradientEnabled READ gradientEnabled NOTIFY changed)
    Q_PROPERTY(QColor gradientEndColor READ gradientEndColor NOTIFY changed)
    Q_PROPERTY(QColor borderColor READ borderColor NOTIFY changed)
    Q_PROPERTY(qreal borderWidth READ borderWidth NOTIFY changed)
    Q_PROPERTY(QColor labelColor READ labelColor NOTIFY changed)
    Q_PROPERTY(int labelSize READ labelSize NOTIFY changed)
    Q_PROPERTY(int labelWeight READ labelWeight NOTIFY changed)
    Q_PROPERTY(QColor shadowColor READ shadowColor NOTIFY changed)
    Q_PROPERTY(qreal shadowBlur READ shadowBlur NOTIFY changed)
    Q_PROPERTY(qreal shadowOffsetY READ shadowOffsetY NOTIFY changed)
    Q_PROPERTY(qreal cornerRadius READ cornerRadius NOTIFY changed)
    Q_PROPERTY(qreal ringRadius READ ringRadius NOTIFY changed)
    Q_PROPERTY(bool circular READ circular NOTIFY changed)
    Q_PROPERTY(qreal scale READ scale NOTIFY changed)
    Q_PROPERTY(qreal minimumHeight READ minimumHeight NOTIFY changed)
    Q_PROPERTY(qreal horizontalPadding READ horizontalPadding NOTIFY changed)
    Q_PROPERTY(qreal fixedSide READ fixedSide NOTIFY changed)

public:
    // A style added here needs an entry in each switch of the source. Without one it falls to the
    // trailing values, such as a transparent fill and a minimum height of 0, or to the defaults,
    // such as a border 1 wide.
    enum Style { Action, Primary, Outline, Secondary, Destructive, Tertiary, Icon };
    Q_ENUM(Style)
    // The action style's kinds, in the order of LauncherActionButtonStyle.Kind.
    enum ActionKind { PrimaryKind, SecondaryKind, SupportKind };

    explicit ButtonLook(QObject *parent = nullptr);

    // Called by the QML engine before it assigns the initial properties, so changes from here on
    // are held back until componentComplete.
    void classBegin() override { m_completing = true; }
    void componentComplete() override;

    Style style() const { return m_style; }
    void setStyle(Style style);
    // An int rather than ActionKind, so QML can pass a value that is not one of the kinds; the
    // tables then fall to their default or else branches.
    int kind() const { return m_kind; }
    void setKind(int kind);
    QColor tint() const { return m_tint; }
    void setTint(const QColor &tint);
    bool isEnabled() const { return m_enabled; }
    void setEnabled(bool enabled);
    bool isHovered() const { return m_hovered; }
    void setHovered(bool hovered);
    bool isPressed() const { return m_pressed; }
    void setPressed(bool pressed);
    bool reduceMotion() const { return m_reduceMotion; }
    void setReduceMotion(bool reduce);

    QColor fillColor() const;
    bool gradientEnabled() const;
    QColor gradientEndColor() const;
    QColor borderColor() const;
    qreal borderWidth() const;
    QColor labelColor() const;
    int labelSize() const;
    int labelWeight() const;
    QColor shadowColor() const;
    qreal shadowBlur() const;
    qreal shadowOffsetY() const;
    qreal cornerRadius() const;
    qreal ringRadius() const;
    bool circular() const { return m_style == Icon; }
    qreal scale() const;
    qreal minimumHeight() const;
    qreal horizontalPadding() const;
    // 0 means the style has no fixed side and is sized by minimumHeight and horizontalPadding. The
    // icon's 34 equals its minimum height.
    qreal fixedSide() const { return m_style == Icon ? 34 : 0; }

Q_SIGNALS:
    // Carries no hint of which input changed, so bindings on any of the properties are evaluated
    // again. A property added here must depend only on the inputs, or its bindings go stale.
    void changed();

private:
    // Setters must call this rather than emit changed themselves, or the gathering during creation
    // is bypassed.
    void inputChanged();
    QColor actionBase() const;
    // The amount added to each colour channel: -0.08 pressed, 0.04 hovered and 0 at rest, and 0
    // for styles other than Action.
    qreal brightness() const;

    Style m_style = Secondary;
    // Read only for the Action style; other styles keep the value but their results do not depend
    // on it.
    int m_kind = PrimaryKind;
    // Used only as the label colour of an enabled Tertiary button. The constructor sets it to
    // palette::interactive().
    QColor m_tint;
    bool m_enabled = true;
    // Hovered and pressed are independent and may both be true; each table decides which one wins.
    bool m_hovered = false;
    bool m_pressed = false;
    bool m_reduceMotion = false;
    // Starts false, so an object made directly in C++, where no one calls classBegin, announces
    // its changes at once.
    bool m_completing = false;
    // Set only while m_completing is true and cleared by componentComplete, so a creation that
    // changes no input emits nothing.
    bool m_pendingChange = false;
};

} // namespace kestrelyn::ui
