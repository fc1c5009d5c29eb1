#pragma once

#include <QColor>
#include <QImage>
#include <QRectF>
#include <QString>
#include <gtest/gtest.h>

class QQuickItem;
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

} // namespace kestrelyn::ui::testing

// Compares colours channel by channel with a tolerance, printing both on failure.
#define EXPECT_COLOR_NEAR(actual, expected, tolerance)                                                      \
    EXPECT_LE(::kestrelyn::ui::testing::distance((actual), (expected)), (tolerance))                        \
        << "actual " << qPrintable((actual).name(QColor::HexArgb)) << " expected "                          \
        << qPrintable((expected).name(QColor::HexArgb))
