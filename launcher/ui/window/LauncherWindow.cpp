#include "LauncherWindow.h"

#include "LauncherAnnouncementImage.h"
#include "LauncherModel.h"

#include <QGuiApplication>
#include <QMetaObject>
#include <QPointer>
#include <QQmlApplicationEngine>
#include <QQmlComponent>
#include <QQuickWindow>
#include <QScreen>
#include <QtQml/qqmlextensionplugin.h>

// Both modules are linked statically; these pull their plugins into the binary.
Q_IMPORT_QML_PLUGIN(Kestrelyn_ThemePlugin)
Q_IMPORT_QML_PLUGIN(Kestrelyn_WindowPlugin)

namespace kestrelyn::ui {

namespace {
// A file of this module, as the engine finds it in the resources.
QUrl moduleFile(const QString &name) { return QUrl(QStringLiteral("qrc:/qt/qml/Kestrelyn/Window/") + name); }

const QUrl mainWindowURL = moduleFile(QStringLiteral("LauncherMainWindow.qml"));

std::unique_ptr<QQmlApplicationEngine> windowEngine()
{
    auto engine = std::make_unique<QQmlApplicationEngine>();
    engine->addImportPath(QStringLiteral("qrc:/qt/qml"));
    return engine;
}
} // namespace

LauncherWindowEngine::LauncherWindowEngine() : m_engine(windowEngine())
{
    // The window, and the views a start shows first (they are loaded by name, so reading
    // the window's types does not read theirs).
    for (const QUrl &url : {mainWindowURL, moduleFile(QStringLiteral("LauncherInstallRequiredView.qml")),
                            moduleFile(QStringLiteral("LauncherReadyView.qml")),
                            moduleFile(QStringLiteral("LauncherTelemetryNoticeView.qml"))})
        m_reading.push_back(std::make_unique<QQmlComponent>(m_engine.get(), url, QQmlComponent::Asynchronous));
}

LauncherWindowEngine::~LauncherWindowEngine() = default;

ChosenBundleRelay::ChosenBundleRelay(std::shared_ptr<std::function<void(const QUrl &)>> pending, QObject *parent)
    : QObject(parent), m_pending(std::move(pending))
{
}

void ChosenBundleRelay::chosen(const QString &path)
{
    if (!*m_pending)
        return;
    const auto answer = std::exchange(*m_pending, {});
    answer(QUrl::fromLocalFile(path));
}

LauncherWindow::LauncherWindow(LauncherModel &model, const LauncherWindowOptions &options)
    : m_updateController(std::make_unique<LauncherUpdateController>(
          true, options.updates.value_or(LauncherUpdateController::Options::standard()))),
      m_engine(options.engine ? std::move(options.engine->m_engine) : windowEngine())
{
    m_engine->addImageProvider(QStringLiteral("announcement"), new LauncherAnnouncementImageProvider(&model));
    m_engine->setInitialProperties({{QStringLiteral("model"), QVariant::fromValue(static_cast<QObject *>(&model))},
                                    {QStringLiteral("simulatedDevice"), options.simulatedDevice},
                                    {QStringLiteral("applicationFolder"), options.applicationFolder},
                                    {QStringLiteral("updateController"),
                                     QVariant::fromValue(static_cast<QObject *>(m_updateController.get()))}});
    // With an engine made ahead this finds the types the early read found and waits for the rest.
    m_engine->load(mainWindowURL);
    if (options.engine)
        options.engine->m_reading.clear();
    const auto roots = m_engine->rootObjects();
    m_window = roots.isEmpty() ? nullptr : qobject_cast<QQuickWindow *>(roots.first());
    if (m_window) {
        installApplicationChooser(model);
        // The silent update check and the start-up announcement wait for the first frame:
        // their network and TLS set-up would otherwise be paid before the person sees anything.
        QObject::connect(m_window, &QQuickWindow::frameSwapped, m_updateController.get(),
                         &LauncherUpdateController::startSilentCheck,
                         Qt::ConnectionType(Qt::QueuedConnection | Qt::SingleShotConnection));
        QObject::connect(m_window, &QQuickWindow::frameSwapped, &model, &LauncherModel::windowPresented,
                         Qt::ConnectionType(Qt::QueuedConnection | Qt::SingleShotConnection));
        if (const QScreen *screen = m_window->screen()) {
            const QRect available = screen->availableGeometry();
            m_window->setPosition(available.center() - QPoint(m_window->width() / 2, m_window->height() / 2));
        }
    }
}

LauncherWindow::~LauncherWindow()
{
    if (m_model)
        m_model->setApplicationBundleChooser({});
}

void LauncherWindow::installApplicationChooser(LauncherModel &model)
{
    m_model = &model;
    // One panel at a time: a newer request replaces the pending answer.
    auto pending = std::make_shared<std::function<void(const QUrl &)>>();
    QObject::connect(m_window, SIGNAL(applicationBundleChosen(QString)), new ChosenBundleRelay(pending, m_window),
                     SLOT(chosen(QString)));
    QPointer<QQuickWindow> window(m_window);
    model.setApplicationBundleChooser([window, pending](const QString &prompt, std::function<void(const QUrl &)> chosen) {
        if (!window)
            return;
        *pending = std::move(chosen);
        QMetaObject::invokeMethod(window, "chooseApplicationBundle", Q_ARG(QVariant, prompt));
    });
}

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
