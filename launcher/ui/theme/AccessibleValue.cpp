/*
 * Gives a control that carries an AccessibleValue an accessibility interface with a value, a menu
 * state and a press action. The first AccessibleValue installs valueFactory, which builds a
 * ValueAccessible for an item only if that item has such an object. The interface reads value and
 * menu state from the AccessibleValue on each call, and role, name and description from Qt Quick's
 * own attached object. The setters announce changes to QML by signal and, for text and expanded,
 * to assistive tools by event.
 */
#include "AccessibleValue.h"

#include "AccessibleItem.h"

#include <QAccessible>
#include <QPointer>
#include <QQmlEngine>
#include <QQuickItem>

namespace kestrelyn::ui {

namespace {

// Qt Quick's own `Accessible` attached object of an item, which holds the role, name and
// description the control declares.
QObject *quickAccessibleAttached(const QObject *item)
{
    for (QObject *child : item->children())
        if (child->inherits("QQuickAccessibleAttached"))
            return child;
    return nullptr;
}

// Keeps no copy of what it reports, so answers follow the control's current properties. The
// AccessibleValue can be destroyed before this interface, which is why m_value is a QPointer
// tested before each use and why isValid turns false once it is null.
class ValueAccessible : public QuickItemAccessible, public QAccessibleActionInterface {
public:
    ValueAccessible(QQuickItem *item, AccessibleValue *value) : QuickItemAccessible(item), m_value(value) {}

    bool isValid() const override { return QuickItemAccessible::isValid() && m_value; }

    QAccessible::Role role() const override
    {
        if (m_value && m_value->opensMenu())
            return QAccessible::ButtonMenu;
        bool ok = false;
        // With no attached object, declared returns an invalid QVariant; toInt then clears ok and
        // the control counts as a plain button.
        const int role = declared("role").toInt(&ok);
        return ok ? QAccessible::Role(role) : QAccessible::Button;
    }
    QString text(QAccessible::Text kind) const override
    {
        switch (kind) {
        case QAccessible::Name:
            return declared("name").toString();
        case QAccessible::Description:
            return declared("description").toString();
        case QAccessible::Value:
            return m_value ? m_value->text() : QString();
        default:
            return {};
        }
    }
    QAccessible::State state() const override
    {
        QAccessible::State state;
        state.invisible = isHidden();
        state.disabled = !item()->isEnabled();
        state.focusable = item()->activeFocusOnTab();
        state.focused = item()->hasActiveFocus();
        state.pressed = item()->property("pressed").toBool();
        state.hasPopup = m_value && m_value->opensMenu();
        // A control without a menu reports neither expanded nor collapsed; for a menu button
        // exactly one of the two is set.
        if (state.hasPopup) {
            state.expandable = true;
            state.expanded = m_value && m_value->expanded();
            state.collapsed = !state.expanded;
        }
        return state;
    }
    void *interface_cast(QAccessible::InterfaceType type) override
    {
        // The cast adjusts the pointer to the second base class. Returning plain `this` as void *
        // would make the caller use the wrong part of the object.
        if (type == QAccessible::ActionInterface)
            return static_cast<QAccessibleActionInterface *>(this);
        return QuickItemAccessible::interface_cast(type);
    }

    QStringList actionNames() const override
    {
        if (state().disabled)
            return {};
        return {pressAction()};
    }
    void doAction(const QString &action) override
    {
        if (action != pressAction() || state().disabled)
            return;
        // The attached type is private to Qt Quick, so its pressAction signal is raised by name.
        if (QObject *attached = quickAccessibleAttached(item()))
            QMetaObject::invokeMethod(attached, "pressAction");
    }
    QStringList keyBindingsForAction(const QString &) const override { return {}; }

private:
    QVariant declared(const char *property) const
    {
        const QObject *attached = quickAccessibleAttached(item());
        return attached ? attached->property(property) : QVariant();
    }

    QPointer<AccessibleValue> m_value;
};

QAccessibleInterface *valueFactory(const QString &className, QObject *object)
{
    if (!object)
        return nullptr;
    // Asked for each class of the object from the most derived one up; answer at once so
    // Qt Quick's generic interface, asked for the base item class, never is.
    if (className != QLatin1String(object->metaObject()->className()))
        return nullptr;
    auto *item = qobject_cast<QQuickItem *>(object);
    // The lookup does not create a missing object, so an item without one gives null here and is
    // left to other factories.
    AccessibleValue *value = item ? AccessibleValue::of(item) : nullptr;
    return value ? new ValueAccessible(item, value) : nullptr;
}

} // namespace

AccessibleValue::AccessibleValue(QObject *control) : QObject(control)
{
    // A function-local static is initialised once, so later instances do not install the factory
    // again.
    static const bool installed = [] {
        QAccessible::installFactory(valueFactory);
        return true;
    }();
    Q_UNUSED(installed);
}

AccessibleValue *AccessibleValue::qmlAttachedProperties(QObject *control) { return new AccessibleValue(control); }

AccessibleValue *AccessibleValue::of(QObject *control)
{
    return qobject_cast<AccessibleValue *>(qmlAttachedPropertiesObject<AccessibleValue>(control, false));
}

void AccessibleValue::setText(const QString &text)
{
    if (text == m_text)
        return;
    m_text = text;
    Q_EMIT textChanged();
    // The event names parent(), the control given to the constructor, because the accessible
    // interface belongs to the control and not to this object.
    if (QAccessible::isActive()) {
        QAccessibleValueChangeEvent event(parent(), m_text);
        QAccessible::updateAccessibility(&event);
    }
}

void AccessibleValue::setOpensMenu(bool opensMenu)
{
    if (opensMenu == m_opensMenu)
        return;
    m_opensMenu = opensMenu;
    Q_EMIT opensMenuChanged();
}

void AccessibleValue::setExpanded(bool expanded)
{
    if (expanded == m_expanded)
        return;
    m_expanded = expanded;
    Q_EMIT expandedChanged();
    if (QAccessible::isActive()) {
        QAccessible::State changed;
        // This state is a mask of what changed, not the new values. Both flags are marked since
        // state() derives collapsed from expanded, so they flip together.
        changed.expanded = changed.collapsed = true;
        QAccessibleStateChangeEvent event(parent(), changed);
        QAccessible::updateAccessibility(&event);
    }
}

} // namespace kestrelyn::ui
