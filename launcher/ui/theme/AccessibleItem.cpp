#include "AccessibleItem.h"

#include <QAccessible>
#include <QQuickWindow>

namespace kestrelyn::ui {

QWindow *QuickItemAccessible::window() const { return item()->window(); }

QAccessibleInterface *QuickItemAccessible::parent() const
{
    // The nearest ancestor in the accessible tree: plain layout items are not in it, and the
    // window stands for its content item.
    const QQuickItem *content = item()->window() ? item()->window()->contentItem() : nullptr;
    for (QQuickItem *parent = item()->parentItem(); parent; parent = parent->parentItem()) {
        if (parent == content)
            return QAccessible::queryAccessibleInterface(item()->window());
        if (QAccessibleInterface *accessible = QAccessible::queryAccessibleInterface(parent))
            return accessible;
    }
    return nullptr;
}

QRect QuickItemAccessible::rect() const
{
    if (!item()->window())
        return {};
    const QPointF topLeft = item()->window()->mapToGlobal(item()->mapToScene(QPointF(0, 0)));
    return QRectF(topLeft, item()->size()).toAlignedRect();
}

bool QuickItemAccessible::isHidden() const
{
    return !item()->isVisible() || !item()->window() || !item()->window()->isVisible();
}

} // namespace kestrelyn::ui
