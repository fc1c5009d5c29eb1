/*
 * Paints rounded shapes whose corners ease into the straight edges, and controls that add a shadow
 * and a ring. outline() turns a form, rectangle and radius into a path, which fill, stroke, shadow
 * and ring all go through. ContinuousShape fills its whole item; ControlShape first insets the
 * shape by margin() to leave room for the extras, then paints shadow, shape and ring in that
 * order. Shadows are blurred in software and cached across items. Setters only store a value and
 * emit changed(), which triggers the repaint.
 */
#include "continuousshape.h"

#include <QCache>
#include <QMutex>
#include <QPainter>
#include <QQuickWindow>
#include <algorithm>
#include <array>
#include <functional>
#include <cmath>
#include <vector>

namespace kestrelyn::ui {

namespace {

// One continuous corner, as offsets in units of the radius: `back` runs back
// along the incoming edge from the corner, `forward` along the outgoing edge.
// Three cubic segments from the point where the corner leaves the straight edge.
constexpr qreal kCornerReach = 1.52866483;
struct CornerPoint { qreal back; qreal forward; };
// Read in threes: two control points and an end point for each cubic. The curve is symmetric about
// the corner's diagonal, so reading the list backwards with `back` and `forward` swapped gives the
// same corner; keep that in mind when changing a number.
constexpr std::array<CornerPoint, 9> kCornerCurve{{
    {1.08849323, 0.0}, {0.86840689, 0.0}, {0.63149399, 0.07491100},
    {0.37282392, 0.16749673}, {0.16749673, 0.37282392}, {0.07491100, 0.63149399},
    {0.0, 0.86840689}, {0.0, 1.08849323}, {0.0, kCornerReach},
}};

} // namespace

QPainterPath continuousRoundedRect(const QRectF &rect, qreal radius)
{
    QPainterPath path;
    // Two corners share each side and each takes kCornerReach times the radius from it. A
    // rectangle of 100 by 40 allows 40 / 3.057, about 13.08, so a requested radius of 20 is cut to
    // that.
    const qreal limit = std::min(rect.width(), rect.height()) / (2.0 * kCornerReach);
    // The inner max keeps the upper bound from falling below 0 for a rectangle of negative size,
    // which std::clamp() does not permit.
    const qreal r = std::clamp(radius, qreal(0), std::max(qreal(0), limit));
    if (r <= 0) {
        path.addRect(rect);
        return path;
    }
    // Corners clockwise from top-right; each with the direction of travel along
    // its incoming edge (u) and its outgoing edge (v).
    const struct { QPointF corner; QPointF u; QPointF v; } corners[] = {
        {rect.topRight(), {1, 0}, {0, 1}},
        {rect.bottomRight(), {0, 1}, {-1, 0}},
        {rect.bottomLeft(), {-1, 0}, {0, -1}},
        {rect.topLeft(), {0, -1}, {1, 0}},
    };
    // Steps back from the corner against u, then onwards along v. For the top-right corner at
    // (100, 0) with r = 10, the curve starts at about (84.7, 0) and ends at (100, 15.3).
    auto at = [r](const auto &c, qreal back, qreal forward) {
        return c.corner - c.u * (back * r) + c.v * (forward * r);
    };
    // Begins where the top-left corner ends, so the first lineTo() draws the top edge and the last
    // curve arrives back here.
    path.moveTo(at(corners[3], 0, kCornerReach));
    for (const auto &c : corners) {
        path.lineTo(at(c, kCornerReach, 0));
        for (std::size_t i = 0; i < kCornerCurve.size(); i += 3) {
            path.cubicTo(at(c, kCornerCurve[i].back, kCornerCurve[i].forward),
                         at(c, kCornerCurve[i + 1].back, kCornerCurve[i + 1].forward),
                         at(c, kCornerCurve[i + 2].back, kCornerCurve[i + 2].forward));
        }
    }
    path.closeSubpath();
    return path;
}

ContinuousShape::ContinuousShape(QQuickItem *parent) : QQuickPaintedItem(parent)
{
    setAntialiasing(true);
    // Subclass setters emit the same signal, so they get their repaint from this connection too.
    connect(this, &ContinuousShape::changed, this, [this] { update(); });
}

QPainterPath ContinuousShape::outline(const QRectF &rect, qreal radius) const
{
    QPainterPath path;
    // The radius matters to RoundedRectangle alone. Circle fills the rectangle with an ellipse,
    // round only if the sides are equal, and Capsule uses plain arcs of half the shorter side.
    switch (m_form) {
    case Circle:
        path.addEllipse(rect);
        return path;
    case Capsule: {
        const qreal r = std::min(rect.width(), rect.height()) / 2;
        path.addRoundedRect(rect, r, r);
        return path;
    }
    case RoundedRectangle:
        break;
    }
    return continuousRoundedRect(rect, radius);
}

void ContinuousShape::paint(QPainter *painter)
{
    paintShape(painter, QRectF(0, 0, width(), height()));
}

void ContinuousShape::paintShape(QPainter *painter, const QRectF &bounds) const
{
    if (bounds.isEmpty())
        return;
    painter->setRenderHint(QPainter::Antialiasing, true);

    // With a gradient, a transparent fill colour can still fade into a visible end colour, so
    // either one is reason enough to fill.
    if (m_fillColor.alpha() > 0 || (m_gradientEnabled && m_gradientEndColor.alpha() > 0)) {
        const QPainterPath path = outline(bounds, m_radius);
        if (m_gradientEnabled) {
            QLinearGradient gradient(bounds.topLeft(), bounds.bottomRight());
            gradient.setColorAt(0, m_fillColor);
            gradient.setColorAt(1, m_gradientEndColor);
            painter->fillPath(path, gradient);
        } else {
            painter->fillPath(path, m_fillColor);
        }
    }

    if (m_strokeWidth > 0 && m_strokeColor.alpha() > 0) {
        QRectF strokeRect = bounds;
        qreal strokeRadius = m_radius;
        // A pen is centred on its path, so moving the path in by half the pen width puts the outer
        // edge on the bounds. With width 2 and radius 8, the path lies 1 further in and has radius
        // 7.
        if (m_strokeAlignment == Inside) {
            const qreal half = m_strokeWidth / 2;
            strokeRect = bounds.adjusted(half, half, -half, -half);
            strokeRadius = std::max(qreal(0), m_radius - half);
        }
        QPen pen(m_strokeColor, m_strokeWidth);
        // Keeps the corners sharp where the radius is 0; QPen's default join would cut them off.
        pen.setJoinStyle(Qt::MiterJoin);
        painter->strokePath(outline(strokeRect, strokeRadius), pen);
    }
}

void ContinuousShape::setForm(Form form)
{
    if (m_form == form)
        return;
    m_form = form;
    Q_EMIT changed();
}

void ContinuousShape::setRadius(qreal radius)
{
    if (qFuzzyCompare(m_radius, radius))
        return;
    // Kept as requested and limited only while the path is built, so a small shape that grows
    // later regains its full radius.
    m_radius = radius;
    Q_EMIT changed();
}

void ContinuousShape::setFillColor(const QColor &color)
{
    if (m_fillColor == color)
        return;
    m_fillColor = color;
    Q_EMIT changed();
}

void ContinuousShape::setGradientEndColor(const QColor &color)
{
    if (m_gradientEndColor == color)
        return;
    m_gradientEndColor = color;
    Q_EMIT changed();
}

void ContinuousShape::setGradientEnabled(bool enabled)
{
    if (m_gradientEnabled == enabled)
        return;
    m_gradientEnabled = enabled;
    Q_EMIT changed();
}

void ContinuousShape::setStrokeColor(const QColor &color)
{
    if (m_strokeColor == color)
        return;
    m_strokeColor = color;
    Q_EMIT changed();
}

void ContinuousShape::setStrokeWidth(qreal width)
{
    if (qFuzzyCompare(m_strokeWidth, width))
        return;
    m_strokeWidth = width;
    Q_EMIT changed();
}

void ContinuousShape::setStrokeAlignment(StrokeAlignment alignment)
{
    if (m_strokeAlignment == alignment)
        return;
    m_strokeAlignment = alignment;
    Q_EMIT changed();
}

namespace {

// One box pass of the given radius along rows (horizontal) or columns.
void boxPass(QImage &image, int radius, bool horizontal)
{
    if (radius <= 0)
        return;
    const int w = image.width();
    const int h = image.height();
    const int lines = horizontal ? h : w;
    const int length = horizontal ? w : h;
    const int window = 2 * radius + 1;
    std::vector<QRgb> line(static_cast<std::size_t>(length));
    for (int l = 0; l < lines; ++l) {
        auto pixel = [&](int i) -> QRgb & {
            return horizontal ? reinterpret_cast<QRgb *>(image.scanLine(l))[i]
                              : reinterpret_cast<QRgb *>(image.scanLine(i))[l];
        };
        // Works from a copy, because results are written in place while the sliding sum still
        // needs the original pixels behind it.
        for (int i = 0; i < length; ++i)
            line[static_cast<std::size_t>(i)] = pixel(i);
        // Outside the image counts as transparent.
        std::array<int, 4> sum{0, 0, 0, 0};
        auto add = [&](int i, int sign) {
            if (i < 0 || i >= length)
                return;
            const QRgb c = line[static_cast<std::size_t>(i)];
            sum[0] += sign * qAlpha(c);
            sum[1] += sign * qRed(c);
            sum[2] += sign * qGreen(c);
            sum[3] += sign * qBlue(c);
        };
        for (int i = -radius; i <= radius; ++i)
            add(i, 1);
        for (int i = 0; i < length; ++i) {
            // Adding half the window rounds to the nearest value. With radius 1, a line of 0, 90,
            // 0 becomes 30, 30, 30. The divisor stays the full window at the borders too, so
            // colour fades out there.
            pixel(i) = qRgba((sum[1] + window / 2) / window, (sum[2] + window / 2) / window,
                             (sum[3] + window / 2) / window, (sum[0] + window / 2) / window);
            // Sliding by one pixel drops one value and adds one, so the cost per pixel does not
            // grow with the radius.
            add(i - radius, -1);
            add(i + radius + 1, 1);
        }
    }
}

} // namespace

// Repeated box averages come close to a Gaussian bell. The image must have 32-bit pixels, which
// boxPass() reads as QRgb, and premultiplied colour, so that transparent pixels do not tint the
// average.
void gaussianBlur(QImage &image, qreal sigma)
{
    if (sigma <= 0)
        return;
    // Three boxes of width w have variance 3 (w^2 - 1) / 12 = sigma^2.
    const int width = std::max(1, static_cast<int>(std::lround(std::sqrt(4 * sigma * sigma + 1))));
    // boxPass() uses 2 * radius + 1 pixels, so an even width grows by one: sigma 4 gives width 8,
    // radius 4 and a window of 9. A sigma below about 0.56 gives radius 0 and leaves the image as
    // it is.
    const int radius = width / 2;
    for (int pass = 0; pass < 3; ++pass) {
        boxPass(image, radius, true);
        boxPass(image, radius, false);
    }
}

namespace {

// Blurred shadows keyed by everything that shapes them; buttons of one style
// share theirs. Painting may run on a render thread, hence the lock.
QImage cachedShadow(const QString &key, const std::function<QImage()> &make)
{
    static QMutex mutex;
    static QCache<QString, QImage> cache(64);
    // Held while `make` runs, so a second thread waits for the shadow instead of rendering it
    // again. `make` must not call this function, since the mutex is not recursive.
    QMutexLocker lock(&mutex);
    if (const QImage *found = cache.object(key))
        return *found;
    QImage image = make();
    // At the default cost of 1 per entry, the cache holds up to 64 images and owns this copy.
    // Callers get their own QImage, which shares the pixels and outlives an eviction.
    cache.insert(key, new QImage(image));
    return image;
}

} // namespace

ControlShape::ControlShape(QQuickItem *parent) : ContinuousShape(parent) {}

// With blur 8 and offset 2, the shadow needs ceil(12 + 2) = 14. The ring's space is reserved even
// while it is hidden, so showing it does not resize the shape.
qreal ControlShape::margin() const
{
    // Three standard deviations (1.5 blur radii) hold all but a trace of the blur.
    const qreal shadow = m_shadowBlur > 0 ? std::ceil(1.5 * m_shadowBlur + std::abs(m_shadowOffsetY)) : 0;
    return std::max(shadow, ringOutset + ringWidth / 2);
}

void ControlShape::paint(QPainter *painter)
{
    const qreal m = margin();
    const QRectF shape = QRectF(0, 0, width(), height()).adjusted(m, m, -m, -m);
    if (shape.isEmpty())
        return;
    painter->setRenderHint(QPainter::Antialiasing, true);

    if (m_shadowColor.alpha() > 0 && m_shadowBlur > 0) {
        const qreal dpr = window() ? window()->effectiveDevicePixelRatio() : 1.0;
        const QSize pixels(static_cast<int>(std::ceil(width() * dpr)), static_cast<int>(std::ceil(height() * dpr)));
        // Fill and gradient are left out because the shadow uses just the silhouette. The offset
        // is applied when the image is drawn and matters here only through the margin, which
        // places the shape inside the image.
        const QString key = QStringLiteral("%1x%2@%3/%4/%5/%6/%7/%8")
                                .arg(pixels.width()).arg(pixels.height()).arg(dpr).arg(form()).arg(radius())
                                .arg(m_shadowColor.rgba()).arg(m_shadowBlur).arg(m);
        const QImage shadow = cachedShadow(key, [&] {
            QImage image(pixels, QImage::Format_ARGB32_Premultiplied);
            image.fill(Qt::transparent);
            QPainter p(&image);
            p.setRenderHint(QPainter::Antialiasing, true);
            // The image has no pixel ratio yet, so item units are scaled by hand and the blur can
            // then work in real pixels: blur 8 at ratio 2 means a sigma of 8.
            p.scale(dpr, dpr);
            p.fillPath(outline(shape, radius()), m_shadowColor);
            // Painting has to be finished before the blur writes to the pixels directly.
            p.end();
            // The blur radius is twice the standard deviation of the Gaussian.
            gaussianBlur(image, m_shadowBlur / 2 * dpr);
            // Set last, so that drawImage() shows the image at the item's size and not enlarged by
            // the ratio.
            image.setDevicePixelRatio(dpr);
            return image;
        });
        painter->drawImage(QPointF(0, m_shadowOffsetY), shadow);
    }

    paintShape(painter, shape);

    if (m_ringVisible && m_ringColor.alpha() > 0) {
        // The ring keeps the control's form but takes its own radius, which has an effect for
        // RoundedRectangle only.
        const QRectF ring = shape.adjusted(-ringOutset, -ringOutset, ringOutset, ringOutset);
        QPen pen(m_ringColor, ringWidth);
        pen.setJoinStyle(Qt::MiterJoin);
        painter->strokePath(outline(ring, m_ringRadius), pen);
    }
}

void ControlShape::setShadowColor(const QColor &color)
{
    if (m_shadowColor == color)
        return;
    m_shadowColor = color;
    Q_EMIT changed();
}

void ControlShape::setShadowBlur(qreal blur)
{
    if (qFuzzyCompare(m_shadowBlur, blur))
        return;
    // The blur also feeds margin(), so in an item of fixed size a larger blur can make the visible
    // shape smaller.
    m_shadowBlur = blur;
    Q_EMIT changed();
}

void ControlShape::setShadowOffsetY(qreal offset)
{
    if (qFuzzyCompare(m_shadowOffsetY, offset))
        return;
    // A negative offset moves the shadow up. margin() uses the absolute value and applies it on
    // all four sides, so the shape stays centred.
    m_shadowOffsetY = offset;
    Q_EMIT changed();
}

void ControlShape::setRingVisible(bool visible)
{
    if (m_ringVisible == visible)
        return;
    m_ringVisible = visible;
    Q_EMIT changed();
}

void ControlShape::setRingColor(const QColor &color)
{
    if (m_ringColor == color)
        return;
    m_ringColor = color;
    Q_EMIT changed();
}

void ControlShape::setRingRadius(qreal radius)
{
    if (qFuzzyCompare(m_ringRadius, radius))
        return;
    m_ringRadius = radius;
    Q_EMIT changed();
}

} // namespace kestrelyn::ui
