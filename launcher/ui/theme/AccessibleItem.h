#pragma once

#include <QAccessibleObject>
#include <QQuickItem>

namespace kestrelyn::ui {

// What every accessibility interface of one of our Qt Quick items shares: its window, its
// place in the item tree (no accessible children of its own) and its rectangle on screen.
class QuickItemAccessible : public QAccessibleObject {
public:
    explicit QuickItemAccessible(QQuickItem *item) : QAccessibleObject(item) {}

    QQuickItem *item() const { return static_cast<QQuickItem *>(object()); }

    QWindow *window() const override;
    QAccessibleInterface *parent() const override;
    QAccessibleInterface *child(int) const override { return nullptr; }
    int childCount() const override { return 0; }
    int indexOfChild(const QAccessibleInterface *) const override { return -1; }
    QAccessibleInterface *focusChild() const override { return nullptr; }
    QRect rect() const override;

protected:
    // Hidden when the item, or the window it is in, is not shown.
    bool isHidden() const;
};

} // namespace kestrelyn::ui
