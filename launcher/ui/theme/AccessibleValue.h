#pragma once

#include <QObject>
#include <QString>
#include <QtQml/qqmlregistration.h>

namespace kestrelyn::ui {

// Gives a control an accessible value, the text a screen reader reads after its name
// (the selected option of a menu button), which Qt Quick's generic interface only reports
// for sliders, spin boxes and text fields:
//
//     LauncherAccessibleValue.text: control.value
//     LauncherAccessibleValue.opensMenu: true
//     LauncherAccessibleValue.expanded: menu.opened
//
// The control then gets an interface of its own: name and description still come from its
// `Accessible` properties, its value from `text`, and its press action emits
// `Accessible.pressAction`. A control that opens a menu is a menu button whatever role it
// declares.
class AccessibleValue : public QObject {
    Q_OBJECT
    QML_NAMED_ELEMENT(LauncherAccessibleValue)
    QML_UNCREATABLE("LauncherAccessibleValue is an attached property")
    QML_ATTACHED(AccessibleValue)
    Q_PROPERTY(QString text READ text WRITE setText NOTIFY textChanged)
    Q_PROPERTY(bool opensMenu READ opensMenu WRITE setOpensMenu NOTIFY opensMenuChanged)
    Q_PROPERTY(bool expanded READ expanded WRITE setExpanded NOTIFY expandedChanged)

public:
    explicit AccessibleValue(QObject *control);

    static AccessibleValue *qmlAttachedProperties(QObject *control);
    // The attached object of `control`, or null when it has none.
    static AccessibleValue *of(QObject *control);

    QString text() const { return m_text; }
    void setText(const QString &text);
    bool opensMenu() const { return m_opensMenu; }
    void setOpensMenu(bool opensMenu);
    bool expanded() const { return m_expanded; }
    void setExpanded(bool expanded);

Q_SIGNALS:
    void textChanged();
    void opensMenuChanged();
    void expandedChanged();

private:
    QString m_text;
    bool m_opensMenu = false;
    bool m_expanded = false;
};

} // namespace kestrelyn::ui
