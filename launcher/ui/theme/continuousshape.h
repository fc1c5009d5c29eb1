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

private:
    QPainterPath outline(const QRectF &rect, qreal radius) const;

    Form m_form = RoundedRectangle;
    qreal m_radius = 0;
    QColor m_fillColor = Qt::transparent;
    QColor m_gradientEndColor = Qt::transparent;
    bool m_gradientEnabled = false;
    QColor m_strokeColor = Qt::transparent;
    qreal m_strokeWidth = 0;
    StrokeAlignment m_strokeAlignment = Inside;
};

// The soft shadow of a rounded rectangle or circle: a Gaussian blur of the
// shape. The item extends `extent` beyond the shape on every side so the blur
// has room; place it at (-extent, -extent + offset) of the shape it shadows.
class ShadowShape : public QQuickPaintedItem {
    Q_OBJECT
    QML_NAMED_ELEMENT(LauncherShadow)
    Q_PROPERTY(ContinuousShape::Form form READ form WRITE setForm NOTIFY changed)
    Q_PROPERTY(qreal radius READ radius WRITE setRadius NOTIFY changed)
    Q_PROPERTY(QColor color READ color WRITE setColor NOTIFY changed)
    Q_PROPERTY(qreal blurRadius READ blurRadius WRITE setBlurRadius NOTIFY changed)
    Q_PROPERTY(qreal extent READ extent NOTIFY changed)

public:
    explicit ShadowShape(QQuickItem *parent = nullptr);

    void paint(QPainter *painter) override;

    ContinuousShape::Form form() const { return m_form; }
    void setForm(ContinuousShape::Form form);
    qreal radius() const { return m_radius; }
    void setRadius(qreal radius);
    QColor color() const { return m_color; }
    void setColor(const QColor &color);
    qreal blurRadius() const { return m_blurRadius; }
    void setBlurRadius(qreal radius);
    qreal extent() const;

Q_SIGNALS:
    void changed();

private:
    ContinuousShape::Form m_form = ContinuousShape::RoundedRectangle;
    qreal m_radius = 0;
    QColor m_color = Qt::transparent;
    qreal m_blurRadius = 0;
    QImage m_cache;
    QString m_cacheKey;
};

// Blurs a premultiplied image in place with three box passes per axis, which
// approximates a Gaussian of the given standard deviation.
void gaussianBlur(QImage &image, qreal sigma);

} // namespace kestrelyn::ui
