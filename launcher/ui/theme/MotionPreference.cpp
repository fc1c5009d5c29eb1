/*
 * Keeps one reduced-motion flag, read from the platform or the stored setting at construction and
 * whenever the application becomes active, until a value set by hand takes over.
 */
#include "MotionPreference.h"

#include <QGuiApplication>
#include <QSettings>

namespace kestrelyn::ui {

MotionPreference::MotionPreference(QObject *parent) : QObject(parent)
{
    refresh();
    if (auto *app = qobject_cast<QGuiApplication *>(QCoreApplication::instance())) {
        connect(app, &QGuiApplication::applicationStateChanged, this, [this](Qt::ApplicationState state) {
            if (state == Qt::ApplicationActive)
                refresh();
        });
    }
}

bool MotionPreference::fromPlatform() const
{
    return platformReduceMotion().has_value();
}

void MotionPreference::refresh()
{
    if (m_overridden)
        return;
    const bool reduce = platformReduceMotion().value_or(QSettings().value(settingKey, false).toBool());
    if (reduce != m_reduceMotion) {
        m_reduceMotion = reduce;
        Q_EMIT reduceMotionChanged();
    }
}

void MotionPreference::setReduceMotion(bool reduce)
{
    // Set before the equality test, so that choosing the value already in force also stops
    // refresh() from changing it later.
    m_overridden = true;
    if (reduce == m_reduceMotion)
        return;
    m_reduceMotion = reduce;
    Q_EMIT reduceMotionChanged();
}

#ifndef Q_OS_MACOS
// An empty result sends refresh() to the stored setting and makes fromPlatform() false.
std::optional<bool> MotionPreference::platformReduceMotion()
{
    return std::nullopt;
}
#endif

} // namespace kestrelyn::ui
