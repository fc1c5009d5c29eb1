#pragma once

#include "VectorItem.h"

#include <QColor>
#include <QString>
#include <QtQml/qqmlregistration.h>
#include <memory>

class QSvgRenderer;

namespace kestrelyn::ui {

// A symbol from the launcher's icon set, named like the platform symbols the
// views ask for ("checkmark", "gearshape.fill", "arrow.down.circle.fill", ...).
// Drawn as vectors into a 24-unit box scaled to the item, so it is sharp at any
// size. `weight` follows the text weights (Font.Normal ... Font.Bold) and
// thickens the strokes; ".fill" symbols cut their inner glyph out in
// `knockoutColor`. An unknown name draws nothing.
class Symbol : public VectorItem {
    Q_OBJECT
    QML_NAMED_ELEMENT(LauncherSymbol)
    Q_PROPERTY(QString name READ name WRITE setName NOTIFY changed)
    Q_PROPERTY(QColor color READ color WRITE setColor NOTIFY changed)
    Q_PROPERTY(QColor knockoutColor READ knockoutColor WRITE setKnockoutColor NOTIFY changed)
    Q_PROPERTY(int weight READ weight WRITE setWeight NOTIFY changed)
    Q_PROPERTY(qreal pointSize READ pointSize WRITE setPointSize NOTIFY changed)
    Q_PROPERTY(bool known READ known NOTIFY changed)

public:
    explicit Symbol(QQuickItem *parent = nullptr);
    ~Symbol() override;

    QString name() const { return m_name; }
    void setName(const QString &name);
    QColor color() const { return m_color; }
    void setColor(const QColor &color);
    QColor knockoutColor() const { return m_knockoutColor; }
    void setKnockoutColor(const QColor &color);
    int weight() const { return m_weight; }
    void setWeight(int weight);
    qreal pointSize() const { return m_pointSize; }
    void setPointSize(qreal size);
    bool known() const;

    // The names this set can draw.
    static QStringList names();

Q_SIGNALS:
    void changed();

protected:
    std::shared_ptr<const Drawing> drawing() const override;

private:
    QString m_name;
    QColor m_color = Qt::white;
    QColor m_knockoutColor = Qt::black;
    int m_weight = 400;
    qreal m_pointSize = 16;

};

} // namespace kestrelyn::ui
