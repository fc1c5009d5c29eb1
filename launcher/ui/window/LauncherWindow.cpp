#include "LauncherWindow.h"

#include "LauncherModel.h"

#include <QGuiApplication>
#include <QMetaObject>
#include <QQmlApplicationEngine>
#include <QQuickWindow>
#include <QScreen>
#include <QtQml/qqmlextensionplugin.h>

// Both modules are linked statically; these pull their plugins into the binary.
Q_IMPORT_QML_PLUGIN(Kestrelyn_ThemePlugin)
Q_IMPORT_QML_PLUGIN(Kestrelyn_WindowPlugin)

namespace kestrelyn::ui {

LauncherWindow::LauncherWindow(LauncherModel &model, const LauncherWindowOptions &options)
    : m_engine(std::make_unique<QQmlApplicationEngine>())
{
    m_engine->addImportPath(QStringLiteral("qrc:/qt/qml"));
    m_engine->setInitialProperties({{QStringLiteral("model"), QVariant::fromValue(static_cast<QObject *>(&model))},
                                    {QStringLiteral("simulatedDevice"), options.simulatedDevice}});
    m_engine->load(QUrl(QStringLiteral("qrc:/qt/qml/Kestrelyn/Window/LauncherMainWindow.qml")));
    const auto roots = m_engine->rootObjects();
    m_window = roots.isEmpty() ? nullptr : qobject_cast<QQuickWindow *>(roots.first());
    if (m_window) {
        if (const QScreen *screen = m_window->screen()) {
            const QRect available = screen->availableGeometry();
            m_window->setPosition(available.center() - QPoint(m_window->width() / 2, m_window->height() / 2));
        }
    }
}

LauncherWindow::~LauncherWindow() = default;

QQuickWindow *LauncherWindow::window() const { return m_window; }

void LauncherWindow::show()
{
    if (m_window)
        m_window->show();
}

QQuickWindow *LauncherWindow::showAbout()
{
    if (!m_window)
        return nullptr;
    QMetaObject::invokeMethod(m_window, "showAbout");
    return m_window->property("aboutWindow").value<QQuickWindow *>();
}

int runLauncherWindow(LauncherModel &model, const LauncherWindowOptions &options)
{
    LauncherWindow window(model, options);
    if (!window.window())
        return 1;
    window.show();
    const int code = QGuiApplication::exec();
    // Quitting from the menu and closing the window both end here; the sessions and the
    // simulator's processes must not outlive the window.
    model.shutdown();
    return code;
}

} // namespace kestrelyn::ui
