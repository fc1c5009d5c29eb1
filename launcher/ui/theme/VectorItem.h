#pragma once

#include <QQuickItem>
#include <QSizeF>
#include <memory>

class QPainter;

namespace kestrelyn::ui {

// An immutable snapshot of what an item draws, taken while the scene graph
// synchronises, so painting never reads the item from the render thread.
class Drawing {
public:
    virtual ~Drawing() = default;
    virtual void paint(QPainter *painter, const QSizeF &size) const = 0;
};

// A QQuickItem drawn with QPainter. With the software scene graph the drawing
// goes straight into the window's back buffer (a render node, no texture per
// item); with a GPU backend it is painted at the window's pixel ratio into a
// texture. Either way it is antialiased and redrawn at the item's size.
class VectorItem : public QQuickItem {
    Q_OBJECT

public:
    explicit VectorItem(QQuickItem *parent = nullptr);

protected:
    // Null draws nothing.
    virtual std::shared_ptr<const Drawing> drawing() const = 0;
    QSGNode *updatePaintNode(QSGNode *old, UpdatePaintNodeData *) override;
    void geometryChange(const QRectF &newGeometry, const QRectF &oldGeometry) override;
};

} // namespace kestrelyn::ui
