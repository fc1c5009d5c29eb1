/*
 * Keeps a progress fraction between 0 and 1 and presents it to assistive technology as a read-only
 * progress bar. The item stores the value and name and emits the change signals; the accessible
 * interface reads them back from the item on request and holds no copy of its own. The first item
 * constructed installs the factory that makes these interfaces, once for the whole process. Value
 * changes are also announced to accessibility clients while accessibility is active.
 */
#include "progressindicator.h"

#include "l10n.h"

#include <QAccessible>
#include <QAccessibleObject>
#include <QAccessibleValueInterface>
#include <QQuickWindow>
#include <algorithm>
#include <cmath>

namespace kestrelyn::ui {

namespace {

class ProgressAccessible : public QAccessibleObject, public QAccessibleValueInterface {
public:
    explicit ProgressAccessible(ProgressIndicator *item) : QAccessibleObject(item) {}

    // The unchecked cast holds because the constructor accepts nothing but a ProgressIndicator.
    ProgressIndicator *item() const { return static_cast<ProgressIndicator *>(object()); }

    QWindow *window() const override { return item()->window(); }
    QAccessibleInterface *parent() const override
    {
        QQuickItem *parent = item()->parentItem();
        if (!parent)
            return nullptr;
        // An item directly under the content item names the window as its parent, so the content
        // item does not appear as an extra level in the tree.
        if (item()->window() && parent == item()->window()->contentItem())
            return QAccessible::queryAccessibleInterface(item()->window());
        return QAccessible::queryAccessibleInterface(parent);
    }
    QAccessibleInterface *child(int) const override { return nullptr; }
    int childCount() const override { return 0; }
    int indexOfChild(const QAccessibleInterface *) const override { return -1; }
    QAccessibleInterface *focusChild() const override { return nullptr; }
    QAccessible::Role role() const override { return QAccessible::ProgressBar; }
    QAccessible::State state() const override
    {
        QAccessible::State state;
        state.readOnly = true;
        // The item's own visibility says nothing about a hidden window, so the window is asked
        // too.
        if (!item()->isVisible() || !item()->window() || !item()->window()->isVisible())
            state.invisible = true;
        return state;
    }
    QString text(QAccessible::Text kind) const override
    {
        switch (kind) {
        case QAccessible::Name:
            return item()->accessibleName();
        case QAccessible::Value:
            return item()->accessibleValue();
        default:
            return {};
        }
    }
    QRect rect() const override
    {
        if (!item()->window())
            return {};
        // Rounds outward so a fractional item stays covered: x 10.4 with width 5 becomes 10 to 16.
        const QPointF topLeft = item()->window()->mapToGlobal(item()->mapToScene(QPointF(0, 0)));
        return QRectF(topLeft, item()->size()).toAlignedRect();
    }
    void *interface_cast(QAccessible::InterfaceType type) override
    {
        // The cast picks the value-interface base; with two bases, a plain `this` turned into void
        // * would point at the wrong one.
        if (type == QAccessible::ValueInterface)
            return static_cast<QAccessibleValueInterface *>(this);
        return QAccessibleObject::interface_cast(type);
    }

    QVariant currentValue() const override { return item()->value(); }
    void setCurrentValue(const QVariant &) override {}
    QVariant maximumValue() const override { return 1.0; }
    QVariant minimumValue() const override { return 0.0; }
    QVariant minimumStepSize() const override { return 0.0; }
};

QAccessibleInterface *progressFactory(const QString &, QObject *object)
{
    if (auto *item = qobject_cast<ProgressIndicator *>(object))
        return new ProgressAccessible(item);
    // Null lets Qt go on to ask the other factories.
    return nullptr;
}

} // namespace

ProgressIndicator::ProgressIndicator(QQuickItem *parent) : QQuickItem(parent)
{
    // Installed after Qt Quick's own factory, so it is asked first.
    static const bool installed = [] {
        QAccessible::installFactory(progressFactory);
        return true;
    }();
    Q_UNUSED(installed);
}

void ProgressIndicator::setValue(qreal value)
{
    // NaN and both infinities become 0, while finite values are clamped: 1.7 gives 1 and -0.2
    // gives 0.
    const qreal clamped = std::isfinite(value) ? std::clamp(value, qreal(0), qreal(1)) : qreal(0);
    // qFuzzyCompare is relative and fails near zero, so both sides are shifted into the range 1 to
    // 2.
    if (qFuzzyCompare(clamped + 1, m_value + 1))
        return;
    m_value = clamped;
    Q_EMIT valueChanged();
    if (QAccessible::isActive()) {
        QAccessibleValueChangeEvent event(this, m_value);
        QAccessible::updateAccessibility(&event);
    }
}

QString ProgressIndicator::accessibleValue() const
{
    return L10n::percent(m_value);
}

void ProgressIndicator::setAccessibleName(const QString &name)
{
    if (name == m_accessibleName)
        return;
    m_accessibleName = name;
    Q_EMIT accessibleNameChanged();
}

} // namespace kestrelyn::ui
