// Renders the component gallery offscreen and measures the controls from the
// rendered items and pixels.
#include "gallery.h"
#include "quicktesting.h"

#include <QAccessible>
#include <QAccessibleValueInterface>
#include <QDir>
#include <QQuickItem>
#include <QQuickView>
#include <cmath>
#include <cstdio>
#include <memory>

using namespace kestrelyn::ui::testing;
namespace t = kestrelyn::ui::testing::token;

namespace {

// One window and one screenshot serve the whole suite. Tests only read them, so item geometry and
// pixels stay in step and the order of tests doesn't matter.
class GalleryRender : public ::testing::Test {
protected:
    static void SetUpTestSuite()
    {
        ensureApplication();
        view = kestrelyn::gallery::createGalleryView();
        // ASSERT leaves only this function and doesn't keep the tests from running, which is why
        // SetUp() checks the view and the image again before each test touches them.
        ASSERT_EQ(view->status(), QQuickView::Ready);
        view->show();
        // RGB32 has no alpha, so every sample is an opaque colour that can be compared with a
        // blended one.
        image = view->grabWindow().convertToFormat(QImage::Format_RGB32);
    }
    static void TearDownTestSuite()
    {
        // Static members would otherwise live until the program exits, when Qt's application
        // object may already be gone.
        view.reset();
        image = QImage();
    }

    void SetUp() override
    {
        ASSERT_TRUE(view && view->status() == QQuickView::Ready);
        ASSERT_FALSE(image.isNull());
    }

    // ASSERT can't be used in a function that returns a value, so a missing item is recorded as a
    // failure and nullptr comes back. Callers can stop with their own ASSERT.
    static QQuickItem *item(const char *name)
    {
        QQuickItem *found = findItem(view->rootObject(), QString::fromLatin1(name));
        EXPECT_NE(found, nullptr) << "no item named " << name;
        return found;
    }
    // Searches from `parent` rather than the root, since names such as `buttonLabel` occur in many
    // controls.
    static QQuickItem *child(QQuickItem *parent, const char *name)
    {
        QQuickItem *found = findItem(parent, QString::fromLatin1(name));
        EXPECT_NE(found, nullptr) << "no child named " << name;
        return found;
    }
    // Rounds down to the pixel that contains the point: 100.5 reads column 100. Scene points are
    // used directly as image pixels, which holds only at a scale of one pixel per point.
    static QColor pixel(double x, double y)
    {
        return image.pixelColor(static_cast<int>(std::floor(x)), static_cast<int>(std::floor(y)));
    }

    static inline std::unique_ptr<QQuickView> view;
    static inline QImage image;
};

TEST_F(GalleryRender, SavesTheScreenshotAsAnArtefact)
{
    const QString dir = qEnvironmentVariable("KESTRELYN_TEST_BUILD_DIR", QDir::tempPath()) + "/test-artifacts/ui";
    ASSERT_TRUE(QDir().mkpath(dir));
    const QString path = dir + "/gallery.png";
    ASSERT_TRUE(image.save(path));
    std::printf("gallery screenshot: %s\n", qPrintable(path));
    // Also shows that there is one pixel per point, which the samples in the other tests rely on.
    EXPECT_EQ(image.size(), view->size());
    // Drawn on the window colour: the top-left corner is background.
    EXPECT_COLOR_NEAR(pixel(2, 2), t::window, 1);
}

// Expected look of one gallery button. Both colours are final, opaque ones with the translucent
// layers already blended, because the screenshot holds only the result.
struct StateLook {
    const char *name;
    QColor fill;    // over the window colour
    QColor border;  // over the fill
    int tolerance;
};

// Fill sampled inside the leading padding at mid-height (clear of the label);
// border sampled on the first pixel column at mid-height. Round buttons are
// sampled at the top instead.
TEST_F(GalleryRender, ButtonStylesFillAndBorderInEachState)
{
    const QColor w = t::window;
    auto onWindow = [&](const QColor &c) { return over(c, w); };
    // The border lies on the fill, and the fill on the window, so the blending goes from the
    // bottom up. For `primary.normal` that is 25 % white over the result of 94 % primary colour
    // over the window.
    auto bordered = [&](const QColor &border, const QColor &fill) { return over(border, onWindow(fill)); };

    const QColor pa94 = t::withAlpha(t::primaryAction, 0.94);
    // Adds the amount to each channel on a scale of 0 to 1; it isn't a blend with white.
    auto brighter = [](const QColor &c, double amount) {
        return t::rgb(c.redF() + amount, c.greenF() + amount, c.blueF() + amount);
    };
    const QColor rc = t::raisedControl;
    const QColor nb = t::white(0.13);
    // Enabled primary buttons let a trace of their own shadow through the 94 % fill.
    const StateLook looks[] = {
        {"primary.normal", onWindow(pa94), bordered(t::white(0.25), pa94), 6},
        {"primary.hovered", t::primaryAction, over(t::white(0.25), t::primaryAction), 2},
        {"primary.pressedReducedMotion", onWindow(pa94), bordered(t::white(0.25), pa94), 2},
        {"primary.disabled", rc, over(t::white(0.08), rc), 2},
        {"outline.normal", t::surface, over(t::white(0.13), t::surface), 2},
        {"outline.hovered", t::surface, over(t::white(0.25), t::surface), 2},
        {"outline.pressed", t::surface, over(t::white(0.36), t::surface), 2},
        {"outline.disabled", t::surface, over(t::white(0.08), t::surface), 2},
        {"secondary.normal", onWindow(t::withAlpha(rc, 0.78)), bordered(nb, t::withAlpha(rc, 0.78)), 2},
        {"secondary.hovered", onWindow(t::withAlpha(rc, 0.94)), bordered(nb, t::withAlpha(rc, 0.94)), 2},
        {"secondary.pressed", rc, over(nb, rc), 2},
        {"secondary.disabled", onWindow(t::withAlpha(rc, 0.38)), bordered(nb, t::withAlpha(rc, 0.38)), 2},
        {"destructive.normal", onWindow(t::withAlpha(t::danger, 0.08)),
         bordered(t::withAlpha(t::danger, 0.42), t::withAlpha(t::danger, 0.08)), 2},
        {"destructive.hovered", onWindow(t::withAlpha(t::danger, 0.12)),
         bordered(t::withAlpha(t::danger, 0.42), t::withAlpha(t::danger, 0.12)), 2},
        {"destructive.pressed", onWindow(t::withAlpha(t::danger, 0.16)),
         bordered(t::withAlpha(t::danger, 0.42), t::withAlpha(t::danger, 0.16)), 2},
        {"destructive.disabled", onWindow(t::withAlpha(t::danger, 0.08)),
         bordered(t::withAlpha(t::danger, 0.12), t::withAlpha(t::danger, 0.08)), 2},
        {"tertiary.normal", w, w, 1},
        {"tertiary.hovered", onWindow(t::white(0.05)), onWindow(t::white(0.05)), 2},
        {"tertiary.pressed", onWindow(t::white(0.09)), onWindow(t::white(0.09)), 2},
        {"icon.normal", onWindow(t::white(0.04)), bordered(nb, t::white(0.04)), 3},
        {"icon.hovered", onWindow(t::white(0.08)), bordered(nb, t::white(0.08)), 3},
        {"icon.pressed", onWindow(t::white(0.12)), bordered(nb, t::white(0.12)), 3},
        {"action.primary.disabled", rc, over(t::white(0.12), rc), 2},
        {"action.secondary.normal", onWindow(t::withAlpha(rc, 0.94)), bordered(t::white(0.20), t::withAlpha(rc, 0.94)), 3},
        // Hovering brightens the action style by 0.04 (about 10 levels).
        {"action.secondary.hovered", brighter(rc, 0.04), over(t::white(0.32), brighter(rc, 0.04)), 3},
    };
    for (const auto &look : looks) {
        SCOPED_TRACE(look.name);
        QQuickItem *button = item(look.name);
        ASSERT_NE(button, nullptr);
        const QRectF r = sceneRect(button);
        // Among these names only the `icon.` ones start with an i, and they are the round buttons.
        const bool round = look.name[0] == 'i';
        if (round) {
            // At the centre column the circle touches its top edge, so the border is the first row
            // and 4 rows down is fill above the symbol.
            EXPECT_COLOR_NEAR(pixel(r.center().x(), r.top() + 4), look.fill, look.tolerance);
            EXPECT_COLOR_NEAR(pixel(r.center().x(), r.top()), look.border, look.tolerance);
        } else {
            const double padding = button->property("leftPadding").toDouble();
            // Half the padding keeps clear of border and label: with a padding of 24 the sample is
            // 12 points in.
            EXPECT_COLOR_NEAR(pixel(r.left() + padding / 2, r.center().y()), look.fill, look.tolerance);
            EXPECT_COLOR_NEAR(pixel(r.left(), r.center().y()), look.border, look.tolerance);
        }
    }
}

// The action style's gradient fill and brightness: hovering brightens, pressing darkens.
TEST_F(GalleryRender, ActionButtonsBrightenOnHoverAndDarkenWhenPressed)
{
    // Base colours in the order of `kinds`. The secondary action button is covered by the table in
    // the test above.
    const QColor c[] = {t::rgb(0, 0.94, 0.53), t::rgb(0.66, 0.12, 0.94)};
    const char *kinds[] = {"action.primary", "action.support"};
    for (int k = 0; k < 2; ++k) {
        SCOPED_TRACE(kinds[k]);
        auto sample = [&](const char *state) {
            QQuickItem *button = item(qPrintable(QString("%1.%2").arg(kinds[k], state)));
            const QRectF r = sceneRect(button);
            // Half of the action style's 22-point padding, so the sample is left of the label.
            return pixel(r.left() + 11, r.center().y());
        };
        const QColor normal = sample("normal");
        // Near the leading edge the gradient is still close to its 94 % start.
        EXPECT_COLOR_NEAR(normal, over(t::withAlpha(c[k], 0.94), t::window), 8);
        const QColor hovered = sample("hovered");
        // The reduced-motion button doesn't shrink, so the sample hits the same place on the
        // gradient as in the other states.
        const QColor pressed = sample("pressedReducedMotion");
        // Sums of the channels are compared, since one channel may already be at its limit: the
        // primary colour has no red left to take away.
        EXPECT_GT(hovered.red() + hovered.green() + hovered.blue(), normal.red() + normal.green() + normal.blue());
        EXPECT_LT(pressed.red() + pressed.green() + pressed.blue(), normal.red() + normal.green() + normal.blue());
        // Pressed is the base colour 0.08 darker per channel (about 20 levels).
        EXPECT_NEAR(normal.green() - pressed.green(), 20, 4);
    }
}

TEST_F(GalleryRender, MinimumHeightsAndPaddings)
{
    struct Case { const char *name; double height; double padding; };
    const Case cases[] = {
        {"action.primary.normal", 54, 22}, {"action.secondary.normal", 54, 22}, {"action.support.normal", 54, 22},
        {"primary.normal", 48, 24},        {"outline.normal", 48, 24},          {"secondary.normal", 36, 16},
        {"destructive.normal", 36, 16},    {"tertiary.normal", 32, 8},
    };
    for (const auto &c : cases) {
        SCOPED_TRACE(c.name);
        QQuickItem *button = item(c.name);
        ASSERT_NE(button, nullptr);
        EXPECT_DOUBLE_EQ(button->height(), c.height);
        // The label starts one padding in from the edge (centring on whole points
        // may move it by under a point).
        QQuickItem *label = child(button, "buttonLabel");
        ASSERT_NE(label, nullptr);
        const double inset = sceneRect(label).left() - sceneRect(button).left();
        // When a button has a symbol, that comes first and the label follows it, so the symbol's
        // left edge marks the start of the content.
        const double labelStart = button->property("symbol").toString().isEmpty()
                                      ? inset
                                      : sceneRect(child(button, "buttonSymbol")).left() - sceneRect(button).left();
        EXPECT_NEAR(labelStart, c.padding, 1.0);
        EXPECT_DOUBLE_EQ(button->property("rightPadding").toDouble(), c.padding);
    }
    QQuickItem *icon = item("icon.normal");
    EXPECT_DOUBLE_EQ(icon->width(), 34);
    EXPECT_DOUBLE_EQ(icon->height(), 34);

    // Without a background the menu keeps its height of 30 and loses only the leading padding of
    // 12.
    QQuickItem *plainMenu = item("menu.plain");
    EXPECT_DOUBLE_EQ(plainMenu->height(), 30);
    EXPECT_DOUBLE_EQ(plainMenu->property("leftPadding").toDouble(), 0);
    EXPECT_DOUBLE_EQ(item("menu.background")->property("leftPadding").toDouble(), 12);
    EXPECT_DOUBLE_EQ(item("menu.background")->height(), 30);
}

// The ring is the outline grown by 3 points, stroked 2 points wide: it covers
// the band from 2 to 4 points outside the edge.
TEST_F(GalleryRender, FocusRingIsTwoPointsWideThreePointsOutsideTheEdge)
{
    const char *focused[] = {"primary.focused", "action.primary.focused", "secondary.focused",
                             "tertiary.focused", "icon.focused"};
    for (const char *name : focused) {
        SCOPED_TRACE(name);
        // With the top edge at 100 the ring covers 96 to 98, which is rows 96 and 97. Row 99 lies
        // in the gap and row 94 beyond the ring, so both must differ clearly. The left side works
        // the same way.
        const QRectF r = sceneRect(item(name));
        const double cx = r.center().x(), cy = r.center().y();
        // The round ring's outer pixel at its apex is a touch antialiased.
        const int tolerance = name[0] == 'i' ? 8 : 3;
        // Above the top edge and left of the leading edge.
        EXPECT_COLOR_NEAR(pixel(cx, r.top() - 4), t::interactive, tolerance);
        EXPECT_COLOR_NEAR(pixel(cx, r.top() - 3), t::interactive, tolerance);
        EXPECT_GT(distance(pixel(cx, r.top() - 1), t::interactive), 80);
        EXPECT_GT(distance(pixel(cx, r.top() - 6), t::interactive), 80);
        EXPECT_COLOR_NEAR(pixel(r.left() - 4, cy), t::interactive, tolerance);
        EXPECT_COLOR_NEAR(pixel(r.left() - 3, cy), t::interactive, tolerance);
        EXPECT_GT(distance(pixel(r.left() - 1, cy), t::interactive), 80);
        EXPECT_GT(distance(pixel(r.left() - 6, cy), t::interactive), 80);
    }
    // Without focus the band is background.
    for (const char *name : {"primary.normal", "icon.normal", "secondary.hovered"}) {
        SCOPED_TRACE(name);
        const QRectF r = sceneRect(item(name));
        EXPECT_GT(distance(pixel(r.center().x(), r.top() - 3), t::interactive), 80);
        EXPECT_GT(distance(pixel(r.left() - 3, r.center().y()), t::interactive), 80);
    }
}

TEST_F(GalleryRender, DisabledPrimaryButtonHasPlainFillTertiaryLabelAndNoShadow)
{
    QQuickItem *disabled = item("primary.disabled");
    QQuickItem *enabled = item("primary.normal");
    const QRectF r = sceneRect(disabled);
    // 6 points in is past the border and before the label.
    EXPECT_COLOR_NEAR(pixel(r.left() + 6, r.center().y()), t::raisedControl, 2);

    QQuickItem *label = child(disabled, "buttonLabel");
    ASSERT_NE(label, nullptr);
    EXPECT_COLOR_NEAR(label->property("color").value<QColor>(), t::textTertiary, 1);
    // Some glyph pixel of the bold label is fully covered in the label colour.
    const QRect labelRect = sceneRect(label).toAlignedRect();
    // 255 is a start value for the search to lower. Edge pixels of the glyphs blend with the fill,
    // so the closest pixel of the whole label counts.
    int closest = 255;
    for (int y = labelRect.top(); y <= labelRect.bottom(); ++y)
        for (int x = labelRect.left(); x <= labelRect.right(); ++x)
            closest = std::min(closest, distance(image.pixelColor(x, y), t::textTertiary));
    EXPECT_LE(closest, 3);

    // No shadow: just below the disabled button is bare window, while the
    // enabled one casts its green shadow there.
    EXPECT_COLOR_NEAR(pixel(r.center().x(), r.bottom() + 3), t::window, 1);
    const QRectF e = sceneRect(enabled);
    EXPECT_GT(pixel(e.center().x(), e.bottom() + 3).green(), t::window.green() + 10);
}

TEST_F(GalleryRender, PressingShrinksPrimaryAndActionButtonsUnlessMotionIsReduced)
{
    struct Case { const char *style; double scale; };
    for (const Case &c : {Case{"primary", 0.99}, Case{"action.primary", 0.98}, Case{"action.secondary", 0.98},
                          Case{"action.support", 0.98}}) {
        SCOPED_TRACE(c.style);
        const QString style = QString::fromLatin1(c.style);
        QQuickItem *pressed = item(qPrintable(style + ".pressed"));
        QQuickItem *reduced = item(qPrintable(style + ".pressedReducedMotion"));
        // sceneRect() includes the scale and width() doesn't, so their quotient is the scale: 200
        // points drawn as 196 give 0.98.
        EXPECT_NEAR(sceneRect(pressed).width() / pressed->width(), c.scale, 1e-9);
        EXPECT_NEAR(sceneRect(reduced).width() / reduced->width(), 1.0, 1e-9);
    }
    // The other styles never shrink.
    for (const char *style : {"secondary", "outline", "destructive", "tertiary", "icon"}) {
        SCOPED_TRACE(style);
        QQuickItem *pressed = item(qPrintable(QString::fromLatin1(style) + ".pressed"));
        EXPECT_NEAR(sceneRect(pressed).width() / pressed->width(), 1.0, 1e-9);
    }
    // The shrink is visible: the pressed secondary action button (no shadow)
    // starts further in from its unscaled edge than the reduced-motion one.
    auto edgeInset = [&](const char *name) {
        QQuickItem *button = item(name);
        const QRectF r = sceneRect(button);
        const double unscaledLeft = r.center().x() - button->width() / 2;
        const int row = static_cast<int>(r.center().y());
        // Starts 4 pixels outside the edge, so a button that reaches too far out gives a negative
        // number.
        for (int x = static_cast<int>(unscaledLeft) - 4; x < r.center().x(); ++x)
            if (distance(image.pixelColor(x, row), t::window) > 12)
                return x - unscaledLeft;
        // Nothing visible was found; −100 fails both checks below.
        return -100.0;
    };
    EXPECT_EQ(edgeInset("action.secondary.pressedReducedMotion"), 0);
    EXPECT_GE(edgeInset("action.secondary.pressed"), 1);
}

TEST_F(GalleryRender, ProgressBarReportsAWholeLocalisedPercentage)
{
    QQuickItem *bar = item("progress");
    ASSERT_NE(bar, nullptr);
    EXPECT_DOUBLE_EQ(bar->property("value").toDouble(), 0.425);
    QAccessibleInterface *accessible = QAccessible::queryAccessibleInterface(bar);
    ASSERT_NE(accessible, nullptr);
    EXPECT_EQ(accessible->role(), QAccessible::ProgressBar);
    // 42.5 % is rounded up for the accessible text, while the value interface below keeps the
    // exact 0.425.
    EXPECT_EQ(accessible->text(QAccessible::Value), QStringLiteral("43%"));
    ASSERT_NE(accessible->valueInterface(), nullptr);
    EXPECT_DOUBLE_EQ(accessible->valueInterface()->currentValue().toDouble(), 0.425);
    EXPECT_EQ(accessible->text(QAccessible::Name), QStringLiteral("Installing"));

    // The tinted fill covers 42.5 % of the track.
    const QRectF r = sceneRect(bar);
    // 40 % and 45 % lie on either side of the fill's end at 42.5 %.
    EXPECT_COLOR_NEAR(pixel(r.left() + 0.40 * r.width(), r.center().y()), t::interactive, 3);
    EXPECT_GT(distance(pixel(r.left() + 0.45 * r.width(), r.center().y()), t::interactive), 60);
}

TEST_F(GalleryRender, SurfaceDefaultsToRadiusTwelveAndElevatedFill)
{
    QQuickItem *surface = item("surface.default");
    ASSERT_NE(surface, nullptr);
    EXPECT_DOUBLE_EQ(surface->property("radius").toDouble(), 12);
    // The radius is set on the control but drawn by this inner shape, so both are compared.
    QQuickItem *shape = child(surface, "surfaceShape");
    EXPECT_DOUBLE_EQ(shape->property("radius").toDouble(), 12);

    const QColor fill = over(t::withAlpha(t::elevatedSurface, 0.96), t::window);
    const QRectF r = sceneRect(surface);
    // 10 points in from both sides is still inside a corner of radius 12: the point is about 2.8
    // from the arc's centre.
    EXPECT_COLOR_NEAR(pixel(r.right() - 10, r.bottom() - 10), fill, 1);
    // 40 points above the bottom the left edge is straight, so its first column is pure border.
    EXPECT_COLOR_NEAR(pixel(r.left(), r.bottom() - 40), over(t::white(0.13), fill), 2);
    // Rounded: the very corner pixel is outside the shape.
    EXPECT_COLOR_NEAR(pixel(r.left(), r.top()), t::window, 1);

    // The custom surface takes its own radius and fill.
    QQuickItem *custom = item("surface.custom");
    EXPECT_DOUBLE_EQ(child(custom, "surfaceShape")->property("radius").toDouble(), 24);
    const QRectF c = sceneRect(custom);
    // 20 points in is inside the corner too, even with a radius of 24.
    EXPECT_COLOR_NEAR(pixel(c.right() - 20, c.bottom() - 20), t::surface, 1);
}

TEST_F(GalleryRender, MenuControlWithoutBackgroundHasNoFillOrBorder)
{
    const QRectF withBackground = sceneRect(item("menu.background"));
    const QRectF plain = sceneRect(item("menu.plain"));
    const QColor fill = over(t::withAlpha(t::raisedControl, 0.82), t::window);
    // Both menus are sampled at the same offsets: one point in the fill and one on the leading
    // border. The plain menu must show the window colour at both.
    EXPECT_COLOR_NEAR(pixel(withBackground.left() + 150, withBackground.top() + 4), fill, 2);
    EXPECT_COLOR_NEAR(pixel(withBackground.left(), withBackground.center().y()), over(t::white(0.13), fill), 2);
    EXPECT_COLOR_NEAR(pixel(plain.left() + 150, plain.top() + 4), t::window, 1);
    EXPECT_COLOR_NEAR(pixel(plain.left(), plain.center().y()), t::window, 1);
    // Without padding the value starts at the leading edge.
    QQuickItem *value = child(item("menu.plain"), "menuValue");
    EXPECT_DOUBLE_EQ(sceneRect(value).left(), plain.left());
}

TEST_F(GalleryRender, SectionHeaderWithoutDescriptionShowsOnlyTheTitle)
{
    QQuickItem *titleOnly = item("sectionHeader.titleOnly");
    QQuickItem *withDescription = item("sectionHeader.withDescription");
    EXPECT_FALSE(child(titleOnly, "sectionDescription")->isVisible());
    EXPECT_TRUE(child(withDescription, "sectionDescription")->isVisible());
    // The hidden description must take no space: any height or spacing kept for it would make the
    // header taller than its title rounded up.
    EXPECT_DOUBLE_EQ(titleOnly->height(), std::ceil(child(titleOnly, "sectionTitle")->height()));
    // The long description wraps inside the header's width.
    QQuickItem *description = child(withDescription, "sectionDescription");
    EXPECT_LE(description->width(), withDescription->width());
    EXPECT_GT(description->height(), 1.5 * child(withDescription, "sectionTitle")->height());
}

TEST_F(GalleryRender, StatusIconCircleIsTintedAndSpinnerReplacesTheSymbol)
{
    QQuickItem *icon = item("statusIcon.warning");
    const QRectF r = sceneRect(icon);
    EXPECT_DOUBLE_EQ(r.width(), 64);
    EXPECT_DOUBLE_EQ(r.height(), 64);
    const QColor fill = over(t::withAlpha(t::warning, 0.12), t::window);
    // 12 points in at mid-height is inside the circle and short of the symbol.
    EXPECT_COLOR_NEAR(pixel(r.left() + 12, r.center().y()), fill, 2);
    // The circle touches its box at mid-height, so the first column there is the border, blended
    // over the tinted fill.
    EXPECT_COLOR_NEAR(pixel(r.left(), r.center().y()), over(t::withAlpha(t::warning, 0.42), fill), 3);

    QQuickItem *spinning = item("statusIcon.spinning");
    // Exactly one of the two is visible in each icon; both directions are checked so that neither
    // can be shown on top of the other.
    EXPECT_TRUE(child(spinning, "statusIconSpinner")->isVisible());
    EXPECT_FALSE(child(spinning, "statusIconSymbol")->isVisible());
    EXPECT_FALSE(child(icon, "statusIconSpinner")->isVisible());
    EXPECT_TRUE(child(icon, "statusIconSymbol")->isVisible());
}

} // namespace
