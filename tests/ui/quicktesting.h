#pragma once

#include <QColor>
#include <QImage>
#include <QQmlEngine>
#include <QQuickItem>
#include <QQuickWindow>
#include <QRectF>
#include <QSize>
#include <QString>
#include <gtest/gtest.h>
#include <memory>
#include <mutex>

class QQuickView;

namespace kestrelyn::ui::testing {

// Starts one QGuiApplication for the test process on the offscreen platform
// with the software scene graph, so renders are deterministic and need no GPU.
void ensureApplication();

// The theme's colours, written out here independently of the theme's own source.
namespace token {
QColor rgb(double r, double g, double b, double a = 1.0);
extern const QColor window, surface, elevatedSurface, raisedControl, textPrimary, textSecondary, textTertiary,
    primaryAction, interactive, success, warning, danger;
QColor white(double alpha);
QColor withAlpha(const QColor &color, double alpha);
} // namespace token

// `top` composited over the opaque colour `bottom`.
QColor over(const QColor &top, const QColor &bottom);
// The largest difference of any channel, 0...255.
int distance(const QColor &a, const QColor &b);

// The first item named `name` below `root` in the visual tree (which, unlike
// the object tree, also holds what Loaders and Repeaters create).
QQuickItem *findItem(QQuickItem *root, const QString &name);

// An item's rectangle in window coordinates (after its transforms).
QRectF sceneRect(const QQuickItem *item);

// While it lives, records every script error (TypeError, ReferenceError, ...) the QML engine
// reports from our own modules, and still prints each message as before.
class ScriptErrorWatch {
public:
    ScriptErrorWatch();
    ~ScriptErrorWatch();
    ScriptErrorWatch(const ScriptErrorWatch &) = delete;
    ScriptErrorWatch &operator=(const ScriptErrorWatch &) = delete;

    QStringList errors() const;

private:
    static void handle(QtMsgType type, const QMessageLogContext &context, const QString &message);
    QtMessageHandler m_previous = nullptr;
    mutable std::mutex m_mutex;
    QStringList m_errors;
};

// A fixture that places a QML snippet, importing the theme, in a window of its own.
class QmlScene : public ::testing::Test {
protected:
    void TearDown() override;

    // Creates the snippet's root item in a new window of `size`, not yet shown; fails the
    // test (and leaves `root` empty) when the snippet does not load.
    void load(const QByteArray &qml, QSize size);
    // Loads the snippet and shows its window until the window is exposed.
    void show(const QByteArray &qml, QSize size);

    std::unique_ptr<QQmlEngine> engine;
    std::unique_ptr<QQuickWindow> window;
    std::unique_ptr<QQuickItem> root;
};

} // namespace kestrelyn::ui::testing

// Compares colours channel by channel with a tolerance, printing both on failure.
#define EXPECT_COLOR_NEAR(actual, expected, tolerance)                                                      \
    EXPECT_LE(::kestrelyn::ui::testing::distance((actual), (expected)), (tolerance))                        \
        << "actual " << qPrintable((actual).name(QColor::HexArgb)) << " expected "                          \
        << qPrintable((expected).name(QColor::HexArgb))
