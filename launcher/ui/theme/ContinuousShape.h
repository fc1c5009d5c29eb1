#pragma once

#include "VectorItem.h"

#include <QColor>
#include <QImage>
#include <QPainterPath>
#include <QtQml/qqmlregistration.h>

namespace kestrelyn::ui {

// A rounded rectangle whose corners keep their curvature continuous with the
// straight edges (the smooth "squircle" corner rather than a circular arc).
// The radius is clamped so the corner curves never overlap.
QPainterPath continuousRoundedRect(const QRectF &rect, qreal radius);

// Blurs a premultiplied image in place with three box passes per axis, which
// approximates a Gaussian of the given standard deviation.
void gaussianBlur(QImage &image, qreal sigma);

// What a shape looks like: its outline, fill and stroke.
struct ShapeStyle {
    int form = 0;
    qreal radius = 0;
    QColor fillColor = Qt::transparent;
    bool gradientEnabled = false;
    QColor gradientEndColor = Qt::transparent;
    QColor strokeColor = Qt::transparent;
    qreal strokeWidth = 0;
    int strokeAlignment = 0;

    QPainterPath outline(const QRectF &rect, qreal radius) const;
    // Fills and strokes the shape occupying `bounds`.
    void paint(QPainter *painter, const QRectF &bounds) const;
};

// A filled and stroked rectangle with continuous corners, a circle or a capsule.
class ContinuousShape : public VectorItem {
    Q_OBJECT
    QML_NAMED_ELEMENT(LauncherShape)
    Q_PROPERTY(Form form READ form WRITE setForm NOTIFY changed)
    Q_PROPERTY(qreal radius READ radius WRITE setRadius NOTIFY changed)
    Q_PROPERTY(QColor fillColor READ fillColor WRITE setFillColor NOTIFY changed)
    Q_PROPERTY(QColor gradientEndColor READ gradientEndColor WRITE setGradientEndColor NOTIFY changed)
    Q_PROPERTY(bool gradientEnabled READ gradientEnabled WRITE setGradientEnabled NOTIFY changed)
    Q_PROPERTY(QColor strokeColor READ strokeColor WRITE setStrokeColor NOTIFY changed)
    Q_PROPERTY(qreal strokeWidth READ strokeWidth WRITE setStrokeWidth NOTIFY changed)
    Q_PROPERTY(StrokeAlignment strokeAlignment READ strokeAlignment WRITE setStrokeAlignment NOTIFY changed)

public:
    // Capsule: a rectangle whose shorter sides are half circles.
    enum Form { RoundedRectangle, Circle, Capsule };
    Q_ENUM(Form)
    // Inside keeps the stroke within the item (a border); Centered straddles the outline.
    enum StrokeAlignment { Inside, Centered };
    Q_ENUM(StrokeAlignment)

    explicit ContinuousShape(QQuickItem *parent = nullptr);

    Form form() const { return static_cast<Form>(m_style.form); }
    void setForm(Form form);
    qreal radius() const { return m_style.radius; }
    void setRadius(qreal radius);
    QColor fillColor() const { return m_style.fillColor; }
    void setFillColor(const QColor &color);
    // With the gradient enabled, the fill runs linearly from the top-leading
    // corner (fillColor) to the bottom-trailing corner (gradientEndColor).
    QColor gradientEndColor() const { return m_style.gradientEndColor; }
    void setGradientEndColor(const QColor &color);
    bool gradientEnabled() const { return m_style.gradientEnabled; }
    void setGradientEnabled(bool enabled);
    QColor strokeColor() const { return m_style.strokeColor; }
    void setStrokeColor(const QColor &color);
    qreal strokeWidth() const { return m_style.strokeWidth; }
    void setStrokeWidth(qreal width);
    StrokeAlignment strokeAlignment() const { return static_cast<StrokeAlignment>(m_style.strokeAlignment); }
    void setStrokeAlignment(StrokeAlignment alignment);

Q_SIGNALS:
    void changed();

protected:
    std::shared_ptr<const Drawing> drawing() const override;

    ShapeStyle m_style;
};

// Everything behind a control's label in one item: its soft shadow, the
// filled and stroked shape, and the keyboard-focus ring outside it. The item
// extends `margin` beyond the shape on every side to make room for the shadow
// and the ring; place it at (-margin, -margin) of the control and make it
// 2 * margin larger. The margin depends only on the blur and offset, so
// toggling the shadow or the ring never moves anything.
class ControlShape : public ContinuousShape {
    Q_OBJECT
    QML_NAMED_ELEMENT(LauncherControlShape)
    Q_PROPERTY(QColor shadowColor READ shadowColor WRITE setShadowColor NOTIFY changed)
    Q_PROPERTY(qreal shadowBlur READ shadowBlur WRITE setShadowBlur NOTIFY changed)
    Q_PROPERTY(qreal shadowOffsetY READ shadowOffsetY WRITE setShadowOffsetY NOTIFY changed)
    Q_PROPERTY(bool ringVisible READ ringVisible WRITE setRingVisible NOTIFY changed)
    Q_PROPERTY(QColor ringColor READ ringColor WRITE setRingColor NOTIFY changed)
    Q_PROPERTY(qreal ringRadius READ ringRadius WRITE setRingRadius NOTIFY changed)
    Q_PROPERTY(qreal margin READ margin NOTIFY changed)

public:
    // The ring is the outline grown by this much, stroked this wide (centred).
    static constexpr qreal ringOutset = 3;
    static constexpr qreal ringWidth = 2;

    struct Extras {
        QColor shadowColor = Qt::transparent;
        qreal shadowBlur = 0;
        qreal shadowOffsetY = 0;
        bool ringVisible = false;
        QColor ringColor = Qt::transparent;
        qreal ringRadius = 0;
    };

    explicit ControlShape(QQuickItem *parent = nullptr);

    QColor shadowColor() const { return m_extras.shadowColor; }
    void setShadowColor(const QColor &color);
    qreal shadowBlur() const { return m_extras.shadowBlur; }
    void setShadowBlur(qreal blur);
    qreal shadowOffsetY() const { return m_extras.shadowOffsetY; }
    void setShadowOffsetY(qreal offset);
    bool ringVisible() const { return m_extras.ringVisible; }
    void setRingVisible(bool visible);
    QColor ringColor() const { return m_extras.ringColor; }
    void setRingColor(const QColor &color);
    qreal ringRadius() const { return m_extras.ringRadius; }
    void setRingRadius(qreal radius);
    qreal margin() const;

protected:
    std::shared_ptr<const Drawing> drawing() const override;

private:
    Extras m_extras;
};

} // namespace kestrelyn::ui
