#pragma once

#include "VectorItem.h"

#include <QColor>
#include <QtQml/qqmlregistration.h>

namespace kestrelyn::ui {

// The product monogram drawn to fill the largest centred square of the item:
// a continuous-corner tile, two mirrored gradient strokes, a capsule and two
// dots. Every length is a fraction of the side, so it redraws sharp at any size.
class MarkShape : public VectorItem {
    Q_OBJECT
    QML_NAMED_ELEMENT(KestrelynMarkShape)
    Q_PROPERTY(QColor tileColor READ tileColor WRITE setTileColor NOTIFY changed)
    Q_PROPERTY(QColor dotColor READ dotColor WRITE setDotColor NOTIFY changed)

public:
    explicit MarkShape(QQuickItem *parent = nullptr);

    QColor tileColor() const { return m_tileColor; }
    void setTileColor(const QColor &color);
    QColor dotColor() const { return m_dotColor; }
    void setDotColor(const QColor &color);

    // Draws the monogram into the largest centred square of `size`.
    static void paint(QPainter *painter, const QSizeF &size, const QColor &tile, const QColor &dots);

Q_SIGNALS:
    void changed();

protected:
    std::shared_ptr<const Drawing> drawing() const override;

private:
    QColor m_tileColor = Qt::black;
    QColor m_dotColor = Qt::green;
};

} // namespace kestrelyn::ui
