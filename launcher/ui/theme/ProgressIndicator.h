#pragma once

#include <QQuickItem>
#include <QString>
#include <QtQml/qqmlregistration.h>

namespace kestrelyn::ui {

// The model behind LauncherProgressBar: a determinate fraction 0...1 whose
// accessible value is the whole percentage in the user's locale ("43%"),
// served through its own accessibility interface because Qt Quick's generic
// one only reports numbers for progress bars.
class ProgressIndicator : public QQuickItem {
    Q_OBJECT
    QML_NAMED_ELEMENT(LauncherProgressIndicator)
    Q_PROPERTY(qreal value READ value WRITE setValue NOTIFY valueChanged)
    Q_PROPERTY(QString accessibleValue READ accessibleValue NOTIFY valueChanged)
    Q_PROPERTY(QString accessibleName READ accessibleName WRITE setAccessibleName NOTIFY accessibleNameChanged)

public:
    explicit ProgressIndicator(QQuickItem *parent = nullptr);

    qreal value() const { return m_value; }
    void setValue(qreal value);
    QString accessibleValue() const;
    QString accessibleName() const { return m_accessibleName; }
    void setAccessibleName(const QString &name);

Q_SIGNALS:
    void valueChanged();
    void accessibleNameChanged();

private:
    qreal m_value = 0;
    QString m_accessibleName;
};

} // namespace kestrelyn::ui
