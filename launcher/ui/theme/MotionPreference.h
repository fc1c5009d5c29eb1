#pragma once

#include <QObject>
#include <QtQml/qqmlregistration.h>
#include <optional>

namespace kestrelyn::ui {

// Whether the user prefers reduced motion. Read from the platform's
// accessibility setting where it has one (macOS), otherwise from the launcher's
// own setting `ui.reduceMotion`; re-read each time the application becomes
// active so a change in System Settings applies without a restart.
class MotionPreference : public QObject {
    Q_OBJECT
    QML_NAMED_ELEMENT(LauncherMotion)
    QML_SINGLETON
    Q_PROPERTY(bool reduceMotion READ reduceMotion WRITE setReduceMotion NOTIFY reduceMotionChanged)
    Q_PROPERTY(bool fromPlatform READ fromPlatform CONSTANT)

public:
    static constexpr const char *settingKey = "ui.reduceMotion";

    explicit MotionPreference(QObject *parent = nullptr);

    bool reduceMotion() const { return m_reduceMotion; }
    // Overrides the preference for this run (the gallery uses it to show both looks).
    void setReduceMotion(bool reduce);
    bool fromPlatform() const;

    // The platform's answer, or nothing on a platform without the setting.
    static std::optional<bool> platformReduceMotion();

Q_SIGNALS:
    void reduceMotionChanged();

private:
    void refresh();

    bool m_reduceMotion = false;
    bool m_overridden = false;
};

} // namespace kestrelyn::ui
