/*
 * Builds outlines with smooth corners and paints them, with an optional gradient, stroke, shadow
 * and focus ring. A setter stores its value and emits changed(), which calls update(); drawing()
 * then packs copies of the settings into a Drawing whose paint() needs nothing from the item.
 * ShapeStyle does the fill and stroke for both items, and the control variant puts its shadow
 * below that and its ring above it. Shadows are blurred in software and kept in one process-wide
 * cache behind a mutex, the only state that drawings share.
 */
#include "ContinuousShape.h"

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
// Read in threes: two control points, then the end point of a cubic. The start (kCornerReach, 0)
// is absent because the caller's lineTo() has already reached it. Entry i mirrors entry 7 - i with
// back and forward swapped, which makes the corner symmetric, so edit such pairs together.
constexpr std::array<CornerPoint, 9> kCornerCurve{{
    {1.08849323, 0.0}, {0.86840689, 0.0}, {0.63149399, 0.07491100},
    {0.37282392, 0.16749673}, {0.16749673, 0.37282392}, {0.07491100, 0.63149399},
    {0.0, 0.86840689}, {0.0, 1.08849323}, {0.0, kCornerReach},
}};

} // namespace

QPainterPath continuousRoundedRect(const QRectF &rect, qreal radius)
{
    QPainterPath path;
    // Two corners share a side and each takes kCornerReach * r of it, so a 100 x 40 rect allows a
    // radius of about 13.08, not 20.
    const qreal limit = std::min(rect.width(), rect.height()) / (2.0 * kCornerReach);
    // The inner max keeps the upper bound from going negative for an inverted rect; std::clamp is
    // undefined when its bounds are reversed.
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
    // Turns a table entry into a point. For the top-right corner with r = 10, back 0 and forward
    // 1.088 give a point 10.88 below the corner on the right edge.
    auto at = [r](const auto &c, qreal back, qreal forward) {
        return c.corner - c.u * (back * r) + c.v * (forward * r);
    };
    // Starts where the top-left corner, the last in the list, ends. The first lineTo() therefore
    // draws the top edge, and the last curve returns to this point.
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

// Circle and Capsule ignore r. Circle fills the rect, so it is an ellipse unless the rect is
// square; a form value without a case of its own gives the continuous rectangle.
QPainterPath ShapeStyle::outline(const QRectF &rect, qreal r) const
{
    QPainterPath path;
    switch (form) {
    case ContinuousShape::Circle:
        path.addEllipse(rect);
        return path;
    case ContinuousShape::Capsule: {
        const qreal half = std::min(rect.width(), rect.height()) / 2;
        path.addRoundedRect(rect, half, half);
        return path;
    }
    default:
        break;
    }
    return continuousRoundedRect(rect, r);
}

void ShapeStyle::paint(QPainter *painter, const QRectF &bounds) const
{
    if (bounds.isEmpty())
        return;
    // With a gradient, a transparent fillColor is not enough to skip the fill, as the other end
    // may still be visible.
    if (fillColor.alpha() > 0 || (gradientEnabled && gradientEndColor.alpha() > 0)) {
        const QPainterPath path = outline(bounds, radius);
        if (gradientEnabled) {
            QLinearGradient gradient(bounds.topLeft(), bounds.bottomRight());
            gradient.setColorAt(0, fillColor);
            gradient.setColorAt(1, gradientEndColor);
            painter->fillPath(path, gradient);
        } else {
            painter->fillPath(path, fillColor);
        }
    }
    // Stroked after the fill, so the stroke covers the edge of the fill and not the reverse.
    if (strokeWidth > 0 && strokeColor.alpha() > 0) {
        QRectF strokeRect = bounds;
        qreal strokeRadius = radius;
        if (strokeAlignment == ContinuousShape::Inside) {
            const qreal half = strokeWidth / 2;
            // A pen is centred on its path, so moving the path in by half the width puts the
            // stroke's outer edge on bounds. A stroke of 2 on a 100 x 40 shape with radius 10
            // follows a 98 x 38 outline with radius 9.
            strokeRect = bounds.adjusted(half, half, -half, -half);
            strokeRadius = std::max(qreal(0), radius - half);
        }
        QPen pen(strokeColor, strokeWidth);
        pen.setJoinStyle(Qt::MiterJoin);
        painter->strokePath(outline(strokeRect, strokeRadius), pen);
    }
}

namespace {

// Holds its own copy of the style, so later setter calls do not alter a drawing that was already
// handed out.
class ShapeDrawing : public Drawing {
public:
    explicit ShapeDrawing(const ShapeStyle &style) : m_style(style) {}
    void paint(QPainter *painter, const QSizeF &size) const override
    {
        m_style.paint(painter, QRectF(QPointF(0, 0), size));
    }

private:
    ShapeStyle m_style;
};

} // namespace

ContinuousShape::ContinuousShape(QQuickItem *parent) : VectorItem(parent)
{
    // The generated setters all emit this signal, so one connection also covers the properties
    // that ControlShape adds.
    connect(this, &ContinuousShape::changed, this, [this] { update(); });
}

std::shared_ptr<const Drawing> ContinuousShape::drawing() const
{
    return std::make_shared<ShapeDrawing>(m_style);
}

// Generates a setter that returns early on an equal value, so a binding that writes the same value
// again causes neither a notification nor a repaint. The cast is there for the two enums, which
// ShapeStyle stores as int.
#define KESTRELYN_SHAPE_SETTER(Class, name, field, type, cast)                                                     \
    void Class::name(type value)                                                                                   \
    {                                                                                                              \
        if (field == cast(value))                                                                                  \
            return;                                                                                                \
        field = cast(value);                                                                                       \
        Q_EMIT changed();                                                                                          \
    }
#define KESTRELYN_AS_IS(v) (v)
#define KESTRELYN_AS_INT(v) static_cast<int>(v)
KESTRELYN_SHAPE_SETTER(ContinuousShape, setForm, m_style.form, Form, KESTRELYN_AS_INT)
KESTRELYN_SHAPE_SETTER(ContinuousShape, setRadius, m_style.radius, qreal, KESTRELYN_AS_IS)
KESTRELYN_SHAPE_SETTER(ContinuousShape, setFillColor, m_style.fillColor, const QColor &, KESTRELYN_AS_IS)
KESTRELYN_SHAPE_SETTER(ContinuousShape, setGradientEndColor, m_style.gradientEndColor, const QColor &, KESTRELYN_AS_IS)
KESTRELYN_SHAPE_SETTER(ContinuousShape, setGradientEnabled, m_style.gradientEnabled, bool, KESTRELYN_AS_IS)
KESTRELYN_SHAPE_SETTER(ContinuousShape, setStrokeColor, m_style.strokeColor, const QColor &, KESTRELYN_AS_IS)
KESTRELYN_SHAPE_SETTER(ContinuousShape, setStrokeWidth, m_style.strokeWidth, qreal, KESTRELYN_AS_IS)
KESTRELYN_SHAPE_SETTER(ContinuousShape, setStrokeAlignment, m_style.strokeAlignment, StrokeAlignment, KESTRELYN_AS_INT)
KESTRELYN_SHAPE_SETTER(ControlShape, setShadowColor, m_extras.shadowColor, const QColor &, KESTRELYN_AS_IS)
KESTRELYN_SHAPE_SETTER(ControlShape, setShadowBlur, m_extras.shadowBlur, qreal, KESTRELYN_AS_IS)
KESTRELYN_SHAPE_SETTER(ControlShape, setShadowOffsetY, m_extras.shadowOffsetY, qreal, KESTRELYN_AS_IS)
KESTRELYN_SHAPE_SETTER(ControlShape, setRingVisible, m_extras.ringVisible, bool, KESTRELYN_AS_IS)
KESTRELYN_SHAPE_SETTER(ControlShape, setRingColor, m_extras.ringColor, const QColor &, KESTRELYN_AS_IS)
KESTRELYN_SHAPE_SETTER(ControlShape, setRingRadius, m_extras.ringRadius, qreal, KESTRELYN_AS_IS)
#undef KESTRELYN_SHAPE_SETTER
#undef KESTRELYN_AS_IS
#undef KESTRELYN_AS_INT

namespace {

// One box pass of the given radius along rows (horizontal) or columns.
void boxPass(QImage &image, int radius, bool horizontal)
{
    // A radius of 0 means a window of one pixel, which would only copy the image onto itself.
    if (radius <= 0)
        return;
    const int w = image.width();
    const int h = image.height();
    const int lines = horizontal ? h : w;
    const int length = horizontal ? w : h;
    const int window = 2 * radius + 1;
    // The pixels are addressed directly: scanLine() checks for sharing on every call, which
    // cost more than the blur itself.
    uchar *const bits = image.bits();
    const qsizetype stride = image.bytesPerLine();
    // Holds the unblurred line, because the loop below overwrites pixels that the window has yet
    // to subtract.
    std::vector<QRgb> line(static_cast<std::size_t>(length));
    for (int l = 0; l < lines; ++l) {
        // The only place that depends on the direction: i walks along line l, which is a row or a
        // column.
        auto pixel = [&](int i) -> QRgb & {
            return horizontal ? reinterpret_cast<QRgb *>(bits + l * stride)[i]
                              : reinterpret_cast<QRgb *>(bits + i * stride)[l];
        };
        for (int i = 0; i < length; ++i)
            line[static_cast<std::size_t>(i)] = pixel(i);
        // Outside the image counts as transparent.
        std::array<int, 4> sum{0, 0, 0, 0};
        // Pixels beyond the ends add nothing while the divisor stays at the full window, so the
        // result fades out towards the image border.
        auto add = [&](int i, int sign) {
            if (i < 0 || i >= length)
                return;
            const QRgb c = line[static_cast<std::size_t>(i)];
            sum[0] += sign * qAlpha(c);
            sum[1] += sign * qRed(c);
            sum[2] += sign * qGreen(c);
            sum[3] += sign * qBlue(c);
        };
        // Fills the window around pixel 0. After that each step drops one pixel and takes in one,
        // so the cost per pixel does not grow with the radius.
        for (int i = -radius; i <= radius; ++i)
            add(i, 1);
        for (int i = 0; i < length; ++i) {
            // Adding window / 2 rounds to nearest: a sum of 13 over 5 pixels gives 15 / 5 = 3,
            // where plain division gives 2. Using the same rounding for every channel keeps colour
            // at or below alpha, as premultiplied pixels require.
            pixel(i) = qRgba((sum[1] + window / 2) / window, (sum[2] + window / 2) / window,
                             (sum[3] + window / 2) / window, (sum[0] + window / 2) / window);
            // Moves the window on to pixel i + 1: with radius 2 and i = 5 it drops pixel 3 and
            // takes in pixel 8, leaving 4 to 8.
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
    // A box spans 2 * radius + 1 pixels, so an even width grows by one: sigma 4 gives sqrt(65) =
    // 8.06, width 8, radius 4 and a box of 9.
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
    // Entries are inserted with the default cost of 1, so the limit is 64 images, whatever their
    // size.
    static QCache<QString, QImage> cache(64);
    // Held while make() runs too, so two threads missing the same key do not both blur it. The
    // mutex is not recursive, so make() must not come back here.
    QMutexLocker lock(&mutex);
    // Returned by value because the cache may delete its entry on a later insert. QImage shares
    // its pixels, so this copies none of them.
    if (const QImage *found = cache.object(key))
        return *found;
    QImage image = make();
    cache.insert(key, new QImage(image));
    return image;
}

} // namespace

namespace {

// Paints shadow, shape and ring in that order, each over the one before. The margin and pixel
// ratio are fixed at creation, since paint() has no access to the item or its window.
class ControlDrawing : public Drawing {
public:
    ControlDrawing(const ShapeStyle &style, const ControlShape::Extras &extras, qreal margin, qreal dpr)
        : m_style(style), m_extras(extras), m_margin(margin), m_dpr(dpr)
    {
    }

    void paint(QPainter *painter, const QSizeF &size) const override
    {
        // The item includes the margin on each side: 112 x 52 with a margin of 6 leaves a shape of
        // 100 x 40.
        const QRectF shape = QRectF(QPointF(0, 0), size).adjusted(m_margin, m_margin, -m_margin, -m_margin);
        if (shape.isEmpty())
            return;
        // The offset is applied when the image is drawn, not baked into it, so it affects the
        // cache key only through the margin.
        if (m_extras.shadowColor.alpha() > 0 && m_extras.shadowBlur > 0)
            painter->drawImage(QPointF(0, m_extras.shadowOffsetY), shadow(size, shape));
        m_style.paint(painter, shape);
        if (m_extras.ringVisible && m_extras.ringColor.alpha() > 0) {
            // Centred 3 units out and 2 wide, the ring covers the band from 2 to 4 units outside
            // the shape's outline.
            const qreal o = ControlShape::ringOutset;
            QPen pen(m_extras.ringColor, ControlShape::ringWidth);
            pen.setJoinStyle(Qt::MiterJoin);
            painter->strokePath(m_style.outline(shape.adjusted(-o, -o, o, o), m_extras.ringRadius), pen);
        }
    }

private:
    QImage shadow(const QSizeF &size, const QRectF &shape) const
    {
        // Rounded up so that a partial last pixel still gets room: 101 units at a ratio of 1.5
        // make 151.5, hence 152 pixels.
        const QSize pixels(static_cast<int>(std::ceil(size.width() * m_dpr)),
                           static_cast<int>(std::ceil(size.height() * m_dpr)));
        // A new setting that changes the shadow's pixels must be added here, or controls would be
        // given each other's images. Fill, stroke and ring are left out because the shadow comes
        // from the outline alone.
        const QString key = QStringLiteral("%1x%2@%3/%4/%5/%6/%7/%8")
                                .arg(pixels.width()).arg(pixels.height()).arg(m_dpr).arg(m_style.form)
                                .arg(m_style.radius).arg(m_extras.shadowColor.rgba()).arg(m_extras.shadowBlur)
                                .arg(m_margin);
        return cachedShadow(key, [&] {
            // The blur averages each channel separately, which needs premultiplied pixels; with
            // straight alpha the transparent surroundings would darken the edges.
            QImage image(pixels, QImage::Format_ARGB32_Premultiplied);
            image.fill(Qt::transparent);
            QPainter p(&image);
            p.setRenderHint(QPainter::Antialiasing, true);
            p.scale(m_dpr, m_dpr);
            p.fillPath(m_style.outline(shape, m_style.radius), m_extras.shadowColor);
            // The painter has to let go of the image before the blur works on its pixels directly.
            p.end();
            // The blur radius is twice the standard deviation of the Gaussian.
            gaussianBlur(image, m_extras.shadowBlur / 2 * m_dpr);
            // Set only now, because a painter opened on an image with a ratio applies that ratio
            // itself, on top of the scale() above. It makes drawImage() show the image at its
            // logical size.
            image.setDevicePixelRatio(m_dpr);
            return image;
        });
    }

    ShapeStyle m_style;
    ControlShape::Extras m_extras;
    qreal m_margin;
    qreal m_dpr;
};

} // namespace

ControlShape::ControlShape(QQuickItem *parent) : ContinuousShape(parent) {}

qreal ControlShape::margin() const
{
    // Three standard deviations (1.5 blur radii) hold all but a trace of the blur.
    const qreal shadow =
        m_extras.shadowBlur > 0 ? std::ceil(1.5 * m_extras.shadowBlur + std::abs(m_extras.shadowOffsetY)) : 0;
    // The ring reaches 3 + 2 / 2 = 4 units out and counts even while hidden. A blur of 8 with an
    // offset of 2 gives 14; a blur of 1 without offset gives only 2, so the ring's 4 wins.
    return std::max(shadow, ringOutset + ringWidth / 2);
}

std::shared_ptr<const Drawing> ControlShape::drawing() const
{
    // An item that is not in a window yet has no pixel ratio to ask for and uses 1.0.
    const qreal dpr = window() ? window()->effectiveDevicePixelRatio() : 1.0;
    return std::make_shared<ControlDrawing>(m_style, m_extras, margin(), dpr);
}

} // namespace kestrelyn::ui
