#pragma once

#include <QColor>
#include <QImage>
#include <QPainterPath>
#include <QQuickPaintedItem>
#include <QtQml/qqmlregistration.h>

namespace kestrelyn::ui {

// A rounded rectangle whose corners keep their curvature continuous with the
// straight edges (the smooth "squircle" corner rather than a circular arc).
// The radius is clamped so the corner curves never overlap.
QPainterPath continuousRoundedRect(const QRectF &rect, qreal radius);

// A filled and stroked rectangle with continuous corners, or a circle.
// Painted with QPainter so the outline stays antialiased and sharp on every
// scene-graph backend and at every size.
class ContinuousShape : public QQuickPaintedItem {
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

    void paint(QPainter *painter) override;

    Form form() const { return m_form; }
    void setForm(Form form);
    qreal radius() const { return m_radius; }
    void setRadius(qreal radius);
    QColor fillColor() const { return m_fillColor; }
    void setFillColor(const QColor &color);
    // With the gradient enabled, the fill runs linearly from the top-leading
    // corner (fillColor) to the bottom-trailing corner (gradientEndColor).
    QColor gradientEndColor() const { return m_gradientEndColor; }
    void setGradientEndColor(const QColor &color);
    bool gradientEnabled() const { return m_gradientEnabled; }
    void setGradientEnabled(bool enabled);
    QColor strokeColor() const { return m_strokeColor; }
    void setStrokeColor(const QColor &color);
    qreal strokeWidth() const { return m_strokeWidth; }
    void setStrokeWidth(qreal width);
    StrokeAlignment strokeAlignment() const { return m_strokeAlignment; }
    void setStrokeAlignment(StrokeAlignment alignment);

Q_SIGNALS:
    void changed();

protected:
    QPainterPath outline(const QRectF &rect, qreal radius) const;
    // Fills and strokes the shape occupying `bounds`.
    void paintShape(QPainter *painter, const QRectF &bounds) const;

private:
    Form m_form = RoundedRectangle;
    qreal m_radius = 0;
    QColor m_fillColor = Qt::transparent;
    QColor m_gradientEndColor = Qt::transparent;
    bool m_gradientEnabled = false;
    QColor m_strokeColor = Qt::transparent;
    qreal m_strokeWidth = 0;
    StrokeAlignment m_strokeAlignment = Inside;
};

// Everything behind a button's label in one painted item: its soft shadow, the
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

    explicit ControlShape(QQuickItem *parent = nullptr);

    void paint(QPainter *painter) override;

    QColor shadowColor() const { return m_shadowColor; }
    void setShadowColor(const QColor &color);
    qreal shadowBlur() const { return m_shadowBlur; }
    void setShadowBlur(qreal blur);
    qreal shadowOffsetY() const { return m_shadowOffsetY; }
    void setShadowOffsetY(qreal offset);
    bool ringVisible() const { return m_ringVisible; }
    void setRingVisible(bool visible);
    QColor ringColor() const { return m_ringColor; }
    void setRingColor(const QColor &color);
    qreal ringRadius() const { return m_ringRadius; }
    void setRingRadius(qreal radius);
    qreal margin() const;

private:
    QColor m_shadowColor = Qt::transparent;
    qreal m_shadowBlur = 0;
    qreal m_shadowOffsetY = 0;
    bool m_ringVisible = false;
    QColor m_ringColor = Qt::transparent;
    qreal m_ringRadius = 0;
};

// Blurs a premultiplied image in place with three box passes per axis, which
// approximates a Gaussian of the given standard deviation.
void gaussianBlur(QImage &image, qreal sigma);

} // namespace kestrelyn::ui
