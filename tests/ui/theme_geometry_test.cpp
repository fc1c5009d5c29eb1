// The continuous-corner outline, the monogram and the symbols, drawn at sizes
// of the test's choosing.
#include "ContinuousShape.h"
#include "quicktesting.h"
#include "Symbol.h"

#include <QQuickItem>
#include <QQuickWindow>
#include <algorithm>
#include <cmath>
#include <memory>
#include <utility>

using namespace kestrelyn::ui;
using namespace kestrelyn::ui::testing;
namespace t = kestrelyn::ui::testing::token;

namespace {

// Curvature continuity where a corner meets a straight edge: the first curve
// after each straight edge must leave along the edge's own line with zero
// curvature, i.e. its first two control points lie on that line. Returns the
// largest distance of a second control point from its edge line, and the
// number of corners found.
std::pair<double, int> offEdgeDistance(const QPainterPath &path)
{
    double worst = 0;
    int corners = 0;
    for (int i = 1; i + 2 < path.elementCount(); ++i) {
        const auto line = path.elementAt(i);
        const auto c1 = path.elementAt(i + 1);
        const auto c2 = path.elementAt(i + 2);
        if (line.type != QPainterPath::LineToElement || c1.type != QPainterPath::CurveToElement)
            continue;
        ++corners;
        const auto previous = path.elementAt(i - 1);
        const QPointF start(line.x, line.y);
        QPointF direction = start - QPointF(previous.x, previous.y);
        direction /= std::hypot(direction.x(), direction.y());
        auto off = [&](double x, double y) {
            return std::abs(direction.x() * (y - start.y()) - direction.y() * (x - start.x()));
        };
        worst = std::max({worst, off(c1.x, c1.y), off(c2.x, c2.y)});
    }
    return {worst, corners};
}

TEST(ContinuousCorners, EachCornerLeavesItsEdgeWithoutACurvatureJump)
{
    const QRectF rect(10, 20, 200, 120);
    const qreal radius = 16;
    const QPainterPath path = continuousRoundedRect(rect, radius);
    EXPECT_EQ(path.boundingRect(), rect);
    const auto [continuousOff, corners] = offEdgeDistance(path);
    EXPECT_EQ(corners, 4);
    EXPECT_LT(continuousOff, 1e-9);

    // A circular corner of the same radius turns at once: its second control
    // point already leaves the edge line.
    QPainterPath circular;
    circular.moveTo(rect.left() + radius, rect.top());
    circular.lineTo(rect.right() - radius, rect.top());
    circular.arcTo(QRectF(rect.right() - 2 * radius, rect.top(), 2 * radius, 2 * radius), 90, -90);
    EXPECT_GT(offEdgeDistance(circular).first, 1.0);
}

TEST(ContinuousCorners, OversizedRadiusStaysInsideTheRectangle)
{
    const QRectF rect(0, 0, 40, 30);
    for (qreal radius : {0.0, 5.0, 15.0, 100.0}) {
        SCOPED_TRACE(radius);
        const QPainterPath path = continuousRoundedRect(rect, radius);
        EXPECT_EQ(path.boundingRect(), rect);
        EXPECT_TRUE(path.contains(rect.center()));
    }
    // A zero radius is a plain rectangle.
    EXPECT_TRUE(continuousRoundedRect(rect, 0).contains(QPointF(0.1, 0.1)));
}

class Scene : public QmlScene {
protected:
    void SetUp() override { ensureApplication(); }

    // Renders a QML snippet (importing the theme) in a window of the given size.
    QImage render(const QByteArray &qml, QSize size)
    {
        load(qml, size);
        if (!root)
            return {};
        window->setColor(Qt::black);
        window->show();
        return window->grabWindow().convertToFormat(QImage::Format_RGB32);
    }
};

TEST_F(Scene, MarkIsDrawnFromFractionsOfItsSideAndStaysSharp)
{
    for (int side : {88, 400}) {
        SCOPED_TRACE(side);
        const QImage image = render(QByteArray("KestrelynMark { width: ") + QByteArray::number(side)
                                        + "; height: " + QByteArray::number(side) + " }",
                                    QSize(side, side));
        ASSERT_FALSE(image.isNull());
        auto at = [&](double fx, double fy) {
            return image.pixelColor(static_cast<int>(fx * side), static_cast<int>(fy * side));
        };
        EXPECT_COLOR_NEAR(at(0.18, 0.75), t::primaryAction, 2);
        EXPECT_COLOR_NEAR(at(0.82, 0.75), t::primaryAction, 2);
        EXPECT_COLOR_NEAR(at(0.5, 0.62), t::rgb(0.78, 0.65, 0.36), side >= 400 ? 2 : 40);
        EXPECT_COLOR_NEAR(at(0.5, 0.92), t::window, 1);
        // Outside the rounded tile the window's black shows.
        EXPECT_COLOR_NEAR(image.pixelColor(0, 0), QColor(Qt::black), 1);
        // The left stroke starts pink-magenta, the right one blue-violet.
        EXPECT_GT(at(0.2, 0.27).red(), at(0.8, 0.27).red());
    }
    // Sharp: across a dot 22 pixels wide at this size, at most one partly
    // covered pixel on each side separates dot from tile.
    const QImage big = render("KestrelynMark { width: 400; height: 400 }", QSize(400, 400));
    const int row = static_cast<int>(0.75 * 400);
    int partial = 0;
    for (int x = 40; x < 105; ++x) {
        const QColor c = big.pixelColor(x, row);
        if (distance(c, t::primaryAction) > 3 && distance(c, t::window) > 3)
            ++partial;
    }
    EXPECT_LE(partial, 2);
}

// Shapes inside a clipping item (a scrolled sheet) show only within it, also when scrolled
// out of it altogether.
TEST_F(Scene, ShapesStayInsideTheItemThatClipsThem)
{
    const QImage image = render("Item { width: 200; height: 200\n"
                                "  Item { y: 100; width: 200; height: 100; clip: true\n"
                                "    LauncherShape { y: -80; width: 200; height: 40; fillColor: \"white\" }\n"
                                "    LauncherShape { y: -20; width: 200; height: 40; fillColor: \"white\" }\n"
                                "  }\n"
                                "}",
                                QSize(200, 200));
    ASSERT_FALSE(image.isNull());
    EXPECT_COLOR_NEAR(image.pixelColor(100, 40), QColor(Qt::black), 1); // wholly outside
    EXPECT_COLOR_NEAR(image.pixelColor(100, 90), QColor(Qt::black), 1); // the part outside
    EXPECT_COLOR_NEAR(image.pixelColor(100, 110), QColor(Qt::white), 1); // the part inside
}

TEST_F(Scene, EverySymbolTheViewsNameIsDrawn)
{
    const char *names[] = {"gearshape.fill", "pause.circle.fill", "arrow.down.circle.fill", "arrow.down.circle",
                           "externaldrive", "cpu", "display", "lock.shield", "checkmark", "play.fill", "app.badge",
                           "circle.dotted", "app", "exclamationmark.triangle.fill", "keyboard",
                           "arrow.up.left.and.arrow.down.right", "slider.horizontal.3", "chart.bar.doc.horizontal",
                           "heart", "lightbulb", "lock.fill", "link", "xmark", "checkmark.circle.fill",
                           "exclamationmark.circle.fill"};
    for (const char *name : names) {
        SCOPED_TRACE(name);
        const QImage image = render(QByteArray("LauncherSymbol { width: 48; height: 48; color: \"white\"; name: \"")
                                        + name + "\" }",
                                    QSize(48, 48));
        ASSERT_FALSE(image.isNull());
        EXPECT_TRUE(root->property("known").toBool());
        int lit = 0;
        for (int y = 0; y < 48; ++y)
            for (int x = 0; x < 48; ++x)
                lit += image.pixelColor(x, y).red() > 128;
        EXPECT_GT(lit, 40);
    }
    const QImage unknown = render("LauncherSymbol { width: 48; height: 48; color: \"white\"; name: \"no.such\" }",
                                  QSize(48, 48));
    EXPECT_FALSE(root->property("known").toBool());
    EXPECT_EQ(unknown.pixelColor(24, 24), QColor(Qt::black));
}

} // namespace
