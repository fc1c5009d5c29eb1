/*
 * Holds a progress fraction from 0 to 1 and presents it to assistive technology as a read-only
 * progress bar. Creating the first item registers a factory through which Qt obtains a
 * ProgressAccessible; that object stores no copy of the data and reads the name, number and
 * percentage text from the item when asked. setValue() limits a new fraction, then tells QML and,
 * while accessibility is active, screen readers.
 */
#include "ProgressIndicator.h"

#include "AccessibleItem.h"
#include "L10n.h"

#include <QAccessible>
#include <QAccessibleValueInterface>
#include <algorithm>
#include <cmath>

namespace kestrelyn::ui {

namespace {

class ProgressAccessible : public QuickItemAccessible, public QAccessibleValueInterface {
public:
    explicit ProgressAccessible(ProgressIndicator *item) : QuickItemAccessible(item) {}

    ProgressIndicator *indicator() const { return static_cast<ProgressIndicator *>(object()); }

    QAccessible::Role role() const override { return QAccessible::ProgressBar; }
    QAccessible::State state() const override
    {
        QAccessible::State state;
        state.readOnly = true;
        state.invisible = isHidden();
        return state;
    }
    QString text(QAccessible::Text kind) const override
    {
        switch (kind) {
        case QAccessible::Name:
            return indicator()->accessibleName();
        case QAccessible::Value:
            return indicator()->accessibleValue();
        default:
            return {};
        }
    }
    void *interface_cast(QAccessible::InterfaceType type) override
    {
        // The cast moves the pointer to the second base class; plain `this` turned into void *
        // would carry the wrong address.
        if (type == QAccessible::ValueInterface)
            return static_cast<QAccessibleValueInterface *>(this);
        return QuickItemAccessible::interface_cast(type);
    }

    QVariant currentValue() const override { return indicator()->value(); }
    // Empty to match the readOnly state: assistive technology can read the value but not move it.
    void setCurrentValue(const QVariant &) override {}
    QVariant maximumValue() const override { return 1.0; }
    QVariant minimumValue() const override { return 0.0; }
    QVariant minimumStepSize() const override { return 0.0; }
};

QAccessibleInterface *progressFactory(const QString &, QObject *object)
{
    if (auto *item = qobject_cast<ProgressIndicator *>(object))
        return new ProgressAccessible(item);
    // Null lets Qt go on to the next factory for objects of other types.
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
    // NaN and both infinities become 0, so positive infinity does not end up as 1, while 1.7 does.
    const qreal clamped = std::isfinite(value) ? std::clamp(value, qreal(0), qreal(1)) : qreal(0);
    // Both sides are shifted by 1 because qFuzzyCompare() is relative to the smaller number, which
    // makes it useless next to 0.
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
