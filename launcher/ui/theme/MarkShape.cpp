/*
 * Draws a two-winged emblem on a rounded tile, scaled to the item. The colour setters emit
 * changed(), which calls update(), and drawing() then hands out a MarkDrawing with copies of both
 * colours. Its paint() forwards to the static MarkShape::paint(), which needs no item and so also
 * works with other painters.
 */
#include "MarkShape.h"

#include "ContinuousShape.h"

#include <QPainter>
#include <algorithm>

namespace kestrelyn::ui {

namespace {

class MarkDrawing : public Drawing {
public:
    MarkDrawing(const QColor &tile, const QColor &dots) : m_tile(tile), m_dots(dots) {}
    void paint(QPainter *painter, const QSizeF &size) const override { MarkShape::paint(painter, size, m_tile, m_dots); }

private:
    QColor m_tile;
    QColor m_dots;
};

} // namespace

MarkShape::MarkShape(QQuickItem *parent) : VectorItem(parent)
{
    connect(this, &MarkShape::changed, this, [this] { update(); });
}

std::shared_ptr<const Drawing> MarkShape::drawing() const
{
    return std::make_shared<MarkDrawing>(m_tileColor, m_dotColor);
}

void MarkShape::paint(QPainter *painter, const QSizeF &size, const QColor &tileColor, const QColor &dotColor)
{
    const qreal s = std::min(size.width(), size.height());
    if (s <= 0)
        return;
    // Paired with restore() at the end, so the hint, translation, pen and brush do not leak to the
    // caller. The early return has to stay above it.
    painter->save();
    painter->setRenderHint(QPainter::Antialiasing, true);
    // Centres the square: for 100 x 60, s is 60 and the origin moves 20 to the right.
    painter->translate((size.width() - s) / 2, (size.height() - s) / 2);
    auto at = [s](qreal x, qreal y) { return QPointF(x * s, y * s); };

    painter->fillPath(continuousRoundedRect(QRectF(0, 0, s, s), 0.24 * s), tileColor);

    // The glyph: two wings rising from the centre, the right one the mirror of the left.
    QPainterPath left;
    // The wings are open paths that are only stroked, so their body comes from the pen width. Each
    // right-hand point is 1 - x of the left one at the same y, such as 0.47 and 0.53; change both
    // together.
    left.moveTo(at(0.47, 0.47));
    left.cubicTo(at(0.40, 0.30), at(0.30, 0.22), at(0.19, 0.27));
    left.cubicTo(at(0.25, 0.35), at(0.27, 0.44), at(0.26, 0.52));
    QPainterPath right;
    right.moveTo(at(0.53, 0.47));
    right.cubicTo(at(0.60, 0.30), at(0.70, 0.22), at(0.81, 0.27));
    right.cubicTo(at(0.75, 0.35), at(0.73, 0.44), at(0.74, 0.52));

    QLinearGradient leftGradient(at(0, 0), at(1, 1));
    leftGradient.setColorAt(0, QColor::fromRgbF(1.0f, 0.35f, 0.78f));
    leftGradient.setColorAt(1, QColor::fromRgbF(0.46f, 0.24f, 0.89f));
    // Runs from top right to bottom left, mirroring the left gradient's axis just as the wing is
    // mirrored.
    QLinearGradient rightGradient(at(1, 0), at(0, 1));
    rightGradient.setColorAt(0, QColor::fromRgbF(0.48f, 0.36f, 1.0f));
    rightGradient.setColorAt(1, QColor::fromRgbF(0.39f, 0.21f, 0.84f));
    QPen pen(QBrush(leftGradient), 0.135 * s, Qt::SolidLine, Qt::RoundCap, Qt::RoundJoin);
    painter->strokePath(left, pen);
    pen.setBrush(QBrush(rightGradient));
    painter->strokePath(right, pen);

    // The capsule: never thinner than one point so it survives small sizes.
    const qreal capsuleWidth = std::max(0.025 * s, qreal(1));
    const qreal capsuleHeight = 0.17 * s;
    // With s = 100 the capsule is 2.5 x 17, centred on (50, 64); with s = 20 its width of 0.5 is
    // raised to 1.
    const QRectF capsule(0.5 * s - capsuleWidth / 2, 0.64 * s - capsuleHeight / 2, capsuleWidth, capsuleHeight);
    // strokePath() took its pen as an argument, so the painter's own pen must be turned off or it
    // would outline the capsule and dots.
    painter->setPen(Qt::NoPen);
    painter->setBrush(QColor::fromRgbF(0.78f, 0.65f, 0.36f));
    painter->drawRoundedRect(capsule, capsuleWidth / 2, capsuleWidth / 2);

    const qreal dot = 0.055 * s;
    painter->setBrush(dotColor);
    // dot is a diameter, while this overload takes radii, hence the halves.
    painter->drawEllipse(at(0.18, 0.75), dot / 2, dot / 2);
    painter->drawEllipse(at(0.82, 0.75), dot / 2, dot / 2);
    painter->restore();
}

void MarkShape::setTileColor(const QColor &color)
{
    if (color == m_tileColor)
        return;
    m_tileColor = color;
    Q_EMIT changed();
}

void MarkShape::setDotColor(const QColor &color)
{
    if (color == m_dotColor)
        return;
    m_dotColor = color;
    Q_EMIT changed();
}

} // namespace kestrelyn::ui
