// The reduce-motion preference read from the launcher's setting on hosts
// without a platform one, and what it changes in a pressed button.
#include "MotionPreference.h"
#include "quicktesting.h"

#include <QCoreApplication>
#include <QQmlComponent>
#include <QQmlEngine>
#include <QQuickItem>
#include <QSettings>
#include <QTemporaryDir>
#include <memory>

using kestrelyn::ui::MotionPreference;

namespace {

TEST(MotionPreference, SettingDecidesWherePlatformHasNone)
{
    kestrelyn::ui::testing::ensureApplication();
    // The stored setting can only be seen to decide where the platform reports nothing, so a host
    // with its own preference skips the cases.
    if (MotionPreference::platformReduceMotion().has_value())
        GTEST_SKIP() << "this host reports the preference itself";
    QTemporaryDir home;
    ASSERT_TRUE(home.isValid());
    // The default-constructed QSettings objects below find their file through this format, path
    // and pair of names, so all four are set before the first one is created. The user scope
    // points into the temporary folder, which keeps the real user's settings untouched.
    QSettings::setDefaultFormat(QSettings::IniFormat);
    QSettings::setPath(QSettings::IniFormat, QSettings::UserScope, home.path());
    QCoreApplication::setOrganizationName("KestrelynTests");
    QCoreApplication::setApplicationName("motion");

    struct Case { bool reduce; double pressedScale; };
    for (const Case c : {Case{false, 0.99}, Case{true, 1.0}}) {
        SCOPED_TRACE(c.reduce);
        QSettings().setValue(MotionPreference::settingKey, c.reduce);
        QSettings().sync();
        // The engine is created after the setting is written, so each case builds its button from
        // new QML objects. Declared before the component and the button, it is also destroyed
        // after them.
        QQmlEngine engine;
        engine.addImportPath(QStringLiteral("qrc:/qt/qml"));
        QQmlComponent component(&engine);
        // Setting down directly gives the pressed state without a window or mouse event.
        component.setData("import Kestrelyn.Theme\nLauncherPrimaryButtonStyle { text: \"Play\"; down: true }", QUrl());
        std::unique_ptr<QObject> button(component.create());
        ASSERT_NE(button, nullptr) << qPrintable(component.errorString());
        EXPECT_EQ(button->property("reduceMotion").toBool(), c.reduce);
        EXPECT_DOUBLE_EQ(button->property("scale").toDouble(), c.pressedScale);
        // Colours still change with the press: no shadow while pressed.
        auto *look = button->property("look").value<QObject *>();
        ASSERT_NE(look, nullptr);
        EXPECT_EQ(look->property("shadowColor").value<QColor>().alpha(), 0);
    }
}

} // namespace
