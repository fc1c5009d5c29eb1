#pragma once

#include <QColor>
#include <QQuickPaintedItem>
#include <QtQml/qqmlregistration.h>

namespace kestrelyn::ui {

// The product monogram drawn to fill the largest centred square of the item:
// a continuous-corner tile, two mirrored gradient strokes, a capsule and two
// dots. Every length is a fraction of the side, so it redraws sharp at any size.
class MarkShape : public QQuickPaintedItem {
    Q_OBJECT
    QML_NAMED_ELEMENT(KestrelynMarkShape)
    Q_PROPERTY(QColor tileColor READ tileColor WRITE setTileColor NOTIFY changed)
    Q_PROPERTY(QColor dotColor READ dotColor WRITE setDotColor NOTIFY changed)

public:
    explicit MarkShape(QQuickItem *parent = nullptr);

    void paint(QPainter *painter) override;

    QColor tileColor() const { return m_tileColor; }
    void setTileColor(const QColor &color);
    QColor dotColor() const { return m_dotColor; }
    void setDotColor(const QColor &color);

Q_SIGNALS:
    void changed();

private:
    QColor m_tileColor = Qt::black;
    QColor m_dotColor = Qt::green;
};

} // namespace kestrelyn::ui
