#include "continuousshape.h"

#include <QPainter>
#include <QQuickWindow>
#include <algorithm>
#include <array>
#include <cmath>
#include <vector>

namespace kestrelyn::ui {

namespace {

// One continuous corner, as offsets in units of the radius: `back` runs back
// along the incoming edge from the corner, `forward` along the outgoing edge.
// Three cubic segments from the point where the corner leaves the straight edge.
constexpr qreal kCornerReach = 1.52866483;
struct CornerPoint { qreal back; qreal forward; };
constexpr std::array<CornerPoint, 9> kCornerCurve{{
    {1.08849323, 0.0}, {0.86840689, 0.0}, {0.63149399, 0.07491100},
    {0.37282392, 0.16749673}, {0.16749673, 0.37282392}, {0.07491100, 0.63149399},
    {0.0, 0.86840689}, {0.0, 1.08849323}, {0.0, kCornerReach},
}};

} // namespace

QPainterPath continuousRoundedRect(const QRectF &rect, qreal radius)
{
    QPainterPath path;
    const qreal limit = std::min(rect.width(), rect.height()) / (2.0 * kCornerReach);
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
    auto at = [r](const auto &c, qreal back, qreal forward) {
        return c.corner - c.u * (back * r) + c.v * (forward * r);
    };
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
    connect(this, &ContinuousShape::changed, this, [this] { update(); });
}

QPainterPath ContinuousShape::outline(const QRectF &rect, qreal radius) const
{
    QPainterPath path;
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
    const QRectF bounds(0, 0, width(), height());
    if (bounds.isEmpty())
        return;
    painter->setRenderHint(QPainter::Antialiasing, true);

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
        if (m_strokeAlignment == Inside) {
            const qreal half = m_strokeWidth / 2;
            strokeRect = bounds.adjusted(half, half, -half, -half);
            strokeRadius = std::max(qreal(0), m_radius - half);
        }
        QPen pen(m_strokeColor, m_strokeWidth);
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
            pixel(i) = qRgba((sum[1] + window / 2) / window, (sum[2] + window / 2) / window,
                             (sum[3] + window / 2) / window, (sum[0] + window / 2) / window);
            add(i - radius, -1);
            add(i + radius + 1, 1);
        }
    }
}

} // namespace

void gaussianBlur(QImage &image, qreal sigma)
{
    if (sigma <= 0)
        return;
    // Three boxes of width w have variance 3 (w^2 - 1) / 12 = sigma^2.
    const int width = std::max(1, static_cast<int>(std::lround(std::sqrt(4 * sigma * sigma + 1))));
    const int radius = width / 2;
    for (int pass = 0; pass < 3; ++pass) {
        boxPass(image, radius, true);
        boxPass(image, radius, false);
    }
}

ShadowShape::ShadowShape(QQuickItem *parent) : QQuickPaintedItem(parent)
{
    setAntialiasing(true);
    connect(this, &ShadowShape::changed, this, [this] { update(); });
}

qreal ShadowShape::extent() const
{
    // Three standard deviations hold all but a trace of the blur.
    return std::ceil(1.5 * m_blurRadius);
}

void ShadowShape::paint(QPainter *painter)
{
    if (m_color.alpha() == 0 || width() <= 0 || height() <= 0)
        return;
    const qreal dpr = window() ? window()->effectiveDevicePixelRatio() : 1.0;
    const QSize pixels(static_cast<int>(std::ceil(width() * dpr)), static_cast<int>(std::ceil(height() * dpr)));
    const QString key = QStringLiteral("%1x%2@%3/%4/%5/%6/%7")
                            .arg(pixels.width()).arg(pixels.height()).arg(dpr)
                            .arg(m_form).arg(m_radius).arg(m_color.rgba()).arg(m_blurRadius);
    if (key != m_cacheKey) {
        QImage image(pixels, QImage::Format_ARGB32_Premultiplied);
        image.setDevicePixelRatio(1);
        image.fill(Qt::transparent);
        {
            QPainter p(&image);
            p.setRenderHint(QPainter::Antialiasing, true);
            p.scale(dpr, dpr);
            const qreal e = extent();
            const QRectF shape = QRectF(0, 0, width(), height()).adjusted(e, e, -e, -e);
            QPainterPath path;
            if (m_form == ContinuousShape::Circle) {
                path.addEllipse(shape);
            } else if (m_form == ContinuousShape::Capsule) {
                const qreal r = std::min(shape.width(), shape.height()) / 2;
                path.addRoundedRect(shape, r, r);
            } else {
                path = continuousRoundedRect(shape, m_radius);
            }
            p.fillPath(path, m_color);
        }
        // The blur radius is twice the standard deviation of the Gaussian.
        gaussianBlur(image, m_blurRadius / 2 * dpr);
        image.setDevicePixelRatio(dpr);
        m_cache = image;
        m_cacheKey = key;
    }
    painter->drawImage(QPointF(0, 0), m_cache);
}

void ShadowShape::setForm(ContinuousShape::Form form)
{
    if (m_form == form)
        return;
    m_form = form;
    Q_EMIT changed();
}

void ShadowShape::setRadius(qreal radius)
{
    if (qFuzzyCompare(m_radius, radius))
        return;
    m_radius = radius;
    Q_EMIT changed();
}

void ShadowShape::setColor(const QColor &color)
{
    if (m_color == color)
        return;
    m_color = color;
    Q_EMIT changed();
}

void ShadowShape::setBlurRadius(qreal radius)
{
    if (qFuzzyCompare(m_blurRadius, radius))
        return;
    m_blurRadius = radius;
    Q_EMIT changed();
}

} // namespace kestrelyn::ui
