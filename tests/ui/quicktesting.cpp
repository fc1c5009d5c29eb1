/*
 * Gives the UI tests their common ground: one offscreen application, expected colours and colour
 * arithmetic, item lookup, a recorder for script errors, and the fixture that hosts a QML snippet.
 * The fixture starts the application, then builds engine, root item and window, and takes them
 * down in a fixed order. The recorder hooks Qt's global message handler, so it works through a
 * file-wide pointer to the current watch.
 */
#include "quicktesting.h"

#include <QGuiApplication>
#include <QLocale>
#include <QQmlComponent>
#include <QQuickItem>
#include <QQuickWindow>
#include <QRegularExpression>
#include <QSGRendererInterface>
#include <QTest>
#include <algorithm>
#include <cmath>
#include <cstdlib>

namespace kestrelyn::ui::testing {

void ensureApplication()
{
    // Makes repeated calls harmless, so each test or fixture can call this without knowing whether
    // another came first.
    if (QCoreApplication::instance())
        return;
    // Applies only when the variable is empty, so a platform chosen by the caller is kept.
    if (qEnvironmentVariableIsEmpty("QT_QPA_PLATFORM"))
        qputenv("QT_QPA_PLATFORM", "offscreen");
    // Keep user-level Qt settings (scale factors, styles) out of the renders.
    qunsetenv("QT_SCALE_FACTOR");
    // With scaling off, one item unit is one image pixel, which lets tests use item coordinates to
    // pick pixels.
    qputenv("QT_ENABLE_HIGHDPI_SCALING", "0");
    // Qt requires the graphics API to be chosen before the first Quick window is created.
    QQuickWindow::setGraphicsApi(QSGRendererInterface::Software);
    QLocale::setDefault(QLocale(QLocale::English, QLocale::UnitedStates));
    // QGuiApplication keeps a reference to argc and uses argv for its whole life, so these are
    // static and not locals.
    static int argc = 1;
    static char name[] = "ui_theme_tests";
    static char *argv[] = {name, nullptr};
    // Lives until the process ends, as QGuiApplication must outlast every window.
    static QGuiApplication *app = new QGuiApplication(argc, argv);
    Q_UNUSED(app);
}

namespace {
// Qt's handler is a plain function without a user pointer, so handle() finds its watch here. There
// is room for one watch at a time.
ScriptErrorWatch *activeWatch = nullptr;
}

ScriptErrorWatch::ScriptErrorWatch()
{
    // Set before the handler is installed, so that the first message already finds its watch.
    activeWatch = this;
    m_previous = qInstallMessageHandler(&ScriptErrorWatch::handle);
}

ScriptErrorWatch::~ScriptErrorWatch()
{
    // The old handler returns first, so new messages stop coming here before the pointer is
    // cleared.
    qInstallMessageHandler(m_previous);
    activeWatch = nullptr;
}

QStringList ScriptErrorWatch::errors() const
{
    // Messages can come from any thread, so the list is copied under the lock that handle() takes
    // to append.
    std::lock_guard lock(m_mutex);
    return m_errors;
}

void ScriptErrorWatch::handle(QtMsgType type, const QMessageLogContext &context, const QString &message)
{
    ScriptErrorWatch *watch = activeWatch;
    if (!watch)
        return;
    // The engine names the file first: "qrc:/qt/qml/Kestrelyn/...qml:12: TypeError: ...".
    static const QRegularExpression scriptError(QStringLiteral("^qrc:/qt/qml/Kestrelyn/\\S+: \\w*Error: "));
    // "TypeError: " and a bare "Error: " both match, as \w* may be empty. Debug output is left out
    // even if its text looks the same.
    if (type != QtDebugMsg && scriptError.match(message).hasMatch()) {
        std::lock_guard lock(watch->m_mutex);
        watch->m_errors << message;
    }
    if (watch->m_previous)
        watch->m_previous(type, context, message);
}

namespace token {
QColor rgb(double r, double g, double b, double a)
{
    return QColor::fromRgbF(static_cast<float>(r), static_cast<float>(g), static_cast<float>(b), static_cast<float>(a));
}
// The header declares these extern, without which namespace-level constants would be private to
// this file.
const QColor window = rgb(0.006, 0.012, 0.024);
const QColor surface = rgb(0.018, 0.035, 0.065);
const QColor elevatedSurface = rgb(0.035, 0.065, 0.105);
const QColor raisedControl = rgb(0.055, 0.082, 0.12);
const QColor textPrimary = rgb(1, 1, 1);
const QColor textSecondary = rgb(0.64, 0.69, 0.75);
const QColor textTertiary = rgb(0.48, 0.56, 0.65);
const QColor primaryAction = rgb(0.29, 0.96, 0.58);
const QColor interactive = rgb(0.69, 0.37, 0.98);
const QColor success = rgb(0.29, 0.96, 0.58);
const QColor warning = rgb(0.78, 0.65, 0.36);
const QColor danger = rgb(0.94, 0.3, 0.32);
QColor white(double alpha) { return rgb(1, 1, 1, alpha); }
QColor withAlpha(const QColor &color, double alpha)
{
    QColor c = color;
    // Scales the alpha already there and does not replace it: 0.5 on a colour at 0.5 gives 0.25.
    c.setAlphaF(static_cast<float>(color.alphaF() * alpha));
    return c;
}
} // namespace token

QColor over(const QColor &top, const QColor &bottom)
{
    const double a = top.alphaF();
    // Each channel is weighted by the top's alpha: white at 0.25 over black gives 0.25. The
    // bottom's alpha is ignored and the result is opaque.
    auto mix = [a](double t, double b) { return t * a + b * (1 - a); };
    return QColor::fromRgbF(static_cast<float>(mix(top.redF(), bottom.redF())),
                            static_cast<float>(mix(top.greenF(), bottom.greenF())),
                            static_cast<float>(mix(top.blueF(), bottom.blueF())));
}

int distance(const QColor &a, const QColor &b)
{
    // Alpha is not compared, so colours that differ only in opacity have distance 0.
    return std::max({std::abs(a.red() - b.red()), std::abs(a.green() - b.green()), std::abs(a.blue() - b.blue())});
}

QQuickItem *findItem(QQuickItem *root, const QString &name)
{
    if (!root)
        return nullptr;
    const auto children = root->childItems();
    // Direct children are all checked before any of them is searched, so a near match wins over a
    // deeper one. The root itself is never returned.
    for (QQuickItem *child : children)
        if (child->objectName() == name)
            return child;
    for (QQuickItem *child : children)
        if (QQuickItem *found = findItem(child, name))
            return found;
    return nullptr;
}

QRectF sceneRect(const QQuickItem *item)
{
    return item->mapRectToScene(QRectF(0, 0, item->width(), item->height()));
}

void QmlScene::load(const QByteArray &qml, QSize size)
{
    ensureApplication();
    engine = std::make_unique<QQmlEngine>();
    engine->addImportPath(QStringLiteral("qrc:/qt/qml"));
    QQmlComponent component(engine.get());
    component.setData("import QtQuick\nimport Kestrelyn.Theme\n" + qml, QUrl());
    // A snippet that fails to compile, or whose root is not an item, leaves root null, and the
    // assertion below reports it.
    root.reset(qobject_cast<QQuickItem *>(component.create()));
    ASSERT_NE(root, nullptr) << qPrintable(component.errorString());
    window = std::make_unique<QQuickWindow>();
    window->resize(size);
    // Sets only the visual parent. Ownership stays with root, which is why TearDown releases it
    // before the window.
    root->setParentItem(window->contentItem());
}

void QmlScene::show(const QByteArray &qml, QSize size)
{
    // Stops here when loading failed, since window may not have been created.
    ASSERT_NO_FATAL_FAILURE(load(qml, size));
    window->show();
    ASSERT_TRUE(QTest::qWaitForWindowExposed(window.get()));
}

// The items go before their window, and the window before the engine that made them.
void QmlScene::TearDown()
{
    root.reset();
    window.reset();
    engine.reset();
}

} // namespace kestrelyn::ui::testing
