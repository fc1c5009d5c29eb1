/*
 * Puts a QPainter drawing into the Qt Quick scene graph. When an item needs repainting,
 * updatePaintNode() takes a snapshot from drawing() and hands it on in one of two ways: the
 * software backend keeps it in a render node that replays it into the window's painter, while
 * other backends paint it at once into an image that becomes a texture. The node is reused from
 * one update to the next, and removed when there is nothing to draw.
 */
#include "VectorItem.h"

#include <QImage>
#include <QPainter>
#include <QQuickWindow>
#include <QSGImageNode>
#include <QSGRenderNode>
#include <QSGRendererInterface>
#include <QSGTexture>
#include <cmath>

namespace kestrelyn::ui {

namespace {

class SoftwareDrawingNode : public QSGRenderNode {
public:
    explicit SoftwareDrawingNode(QQuickWindow *window) : m_window(window) {}

    void set(std::shared_ptr<const Drawing> drawing, const QSizeF &size)
    {
        m_drawing = std::move(drawing);
        m_size = size;
        // Node and rectangle may be the same as before, so the renderer has to be told that the
        // content changed.
        markDirty(QSGNode::DirtyMaterial);
    }

    void render(const RenderState *state) override
    {
        auto *painter = static_cast<QPainter *>(
            m_window->rendererInterface()->getResource(m_window, QSGRendererInterface::PainterResource));
        if (!painter || !m_drawing)
            return;
        // An empty clip region means the item is clipped away entirely (scrolled out of a
        // clipping view), not that nothing clips it.
        const QRegion *clip = state->clipRegion();
        if (clip && clip->isEmpty())
            return;
        // The painter belongs to the whole window, so its clip, transform and opacity must be put
        // back for whatever is drawn next. That is also why changedStates() can report nothing.
        painter->save();
        if (clip)
            painter->setClipRegion(*clip, Qt::ReplaceClip);
        // Replaces the painter's transform instead of adding to it; the node's matrix already
        // holds the full placement.
        painter->setTransform(matrix()->toTransform());
        painter->setOpacity(inheritedOpacity());
        painter->setRenderHint(QPainter::Antialiasing, true);
        m_drawing->paint(painter, m_size);
        painter->restore();
    }
    StateFlags changedStates() const override { return {}; }
    // Promises that painting stays within rect(), so a Drawing must keep inside the size it is
    // given.
    RenderingFlags flags() const override { return BoundedRectRendering; }
    QRectF rect() const override { return QRectF(QPointF(0, 0), m_size); }

private:
    QQuickWindow *m_window;
    std::shared_ptr<const Drawing> m_drawing;
    QSizeF m_size;
};

} // namespace

VectorItem::VectorItem(QQuickItem *parent) : QQuickItem(parent)
{
    setFlag(ItemHasContents, true);
}

void VectorItem::geometryChange(const QRectF &newGeometry, const QRectF &oldGeometry)
{
    QQuickItem::geometryChange(newGeometry, oldGeometry);
    // A move alone needs no new drawing, since the scene graph only changes the item's transform.
    if (newGeometry.size() != oldGeometry.size())
        update();
}

QSGNode *VectorItem::updatePaintNode(QSGNode *old, UpdatePaintNodeData *)
{
    QQuickWindow *w = window();
    std::shared_ptr<const Drawing> picture = drawing();
    if (!w || !picture || width() <= 0 || height() <= 0) {
        delete old;
        return nullptr;
    }
    if (w->rendererInterface()->graphicsApi() == QSGRendererInterface::Software) {
        // The cast relies on `old` coming from this same branch, that is, on the window keeping
        // its graphics backend.
        auto *node = static_cast<SoftwareDrawingNode *>(old);
        if (!node)
            node = new SoftwareDrawingNode(w);
        node->set(std::move(picture), size());
        return node;
    }
    const qreal dpr = w->effectiveDevicePixelRatio();
    // Rounding up keeps a partly covered last pixel: a width of 16.5 at ratio 1.25 is 20.625, so
    // 21 pixels.
    QImage image(QSize(static_cast<int>(std::ceil(width() * dpr)), static_cast<int>(std::ceil(height() * dpr))),
                 QImage::Format_ARGB32_Premultiplied);
    image.fill(Qt::transparent);
    // Set before the painter opens, so that paint() can work in item units and not in pixels.
    image.setDevicePixelRatio(dpr);
    {
        QPainter painter(&image);
        painter.setRenderHint(QPainter::Antialiasing, true);
        picture->paint(&painter, size());
    }
    auto *node = static_cast<QSGImageNode *>(old);
    if (!node) {
        node = w->createImageNode();
        // Each repaint brings a new texture; owning it lets the node free the one it replaces.
        node->setOwnsTexture(true);
        node->setFiltering(QSGTexture::Linear);
    }
    node->setTexture(w->createTextureFromImage(image, QQuickWindow::TextureHasAlphaChannel));
    node->setRect(QRectF(0, 0, width(), height()));
    return node;
}

} // namespace kestrelyn::ui
