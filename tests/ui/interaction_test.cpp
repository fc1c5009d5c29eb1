// Real pointer and keyboard input drives a button's hover, press and
// keyboard-focus states, and with them its look.
#include "quicktesting.h"

#include <QQuickItem>
#include <QQuickWindow>
#include <QSignalSpy>
#include <QTest>
#include <memory>

using namespace kestrelyn::ui::testing;
namespace t = kestrelyn::ui::testing::token;

namespace {

// Shows two buttons and a checkable control in one window, sends them real mouse and key events,
// and reads back the state properties, the fill colour and grabbed pixels. SetUp builds a fresh
// scene for each test and stores the two buttons, so tests share no state. Events go to the
// window, not to an item, so hit testing and focus decide who receives them. State changed by a
// press is read straight away, while hover and Tab focus are waited for.
class Interaction : public QmlScene {
protected:
    void SetUp() override
    {
        // A fatal assertion inside show() returns only from show(), so this wrapper is what stops
        // SetUp before it searches an empty root.
        ASSERT_NO_FATAL_FAILURE(show("Item { width: 300; height: 120\n"
                                     "  LauncherSecondaryButtonStyle { objectName: \"first\"; x: 20; y: 20; text: \"One\" }\n"
                                     "  LauncherSecondaryButtonStyle { objectName: \"second\"; x: 160; y: 20; text: \"Two\" }\n"
                                     "  LauncherPressable { objectName: \"switch\"; x: 20; y: 80; width: 40; height: 20\n"
                                     "    checkable: true; property string order\n"
                                     "    onToggled: order += checked ? \"on \" : \"off \"; onClicked: order += \"click \" }\n"
                                     "}",
                                     QSize(300, 120)));
        first = findItem(root.get(), "first");
        second = findItem(root.get(), "second");
        ASSERT_TRUE(first && second);
    }
    // The colour sits on the object held by the button's look property, not on the button. Use it
    // only with items that have such an object, as the pointer is followed directly.
    static QColor fill(QQuickItem *button)
    {
        return button->property("look").value<QObject *>()->property("fillColor").value<QColor>();
    }
    // QTest mouse functions take window coordinates, so the centre comes from sceneRect() and not
    // from the item's own x and y.
    QPoint centre(QQuickItem *button) const { return sceneRect(button).center().toPoint(); }

    // Both point into the tree owned by root and are valid only until TearDown.
    QQuickItem *first = nullptr;
    QQuickItem *second = nullptr;
};

TEST_F(Interaction, PointerHoverAndPressChangeTheFill)
{
    // The fill's opacity tells the states apart: 0.78 at rest, 0.94 hovered, 1.0 pressed. The
    // tolerance of 0.01 is far below the smallest step between them.
    EXPECT_NEAR(fill(first).alphaF(), 0.78, 0.01);
    QTest::mouseMove(window.get(), centre(first));
    // qWaitFor keeps processing events until the condition holds or its timeout ends, so hover may
    // arrive later than the move.
    EXPECT_TRUE(QTest::qWaitFor([&] { return first->property("isHovered").toBool(); }));
    EXPECT_NEAR(fill(first).alphaF(), 0.94, 0.01);

    // Created before the press, so a click reported too early, on press, would be counted as well.
    QSignalSpy clicked(first, SIGNAL(clicked()));
    QTest::mousePress(window.get(), Qt::LeftButton, {}, centre(first));
    EXPECT_TRUE(first->property("isPressed").toBool());
    EXPECT_NEAR(fill(first).alphaF(), 1.0, 0.01);
    QTest::mouseRelease(window.get(), Qt::LeftButton, {}, centre(first));
    EXPECT_EQ(clicked.count(), 1);

    // Leaving clears the hover flag at once.
    QTest::mouseMove(window.get(), QPoint(5, 110));
    EXPECT_TRUE(QTest::qWaitFor([&] { return !first->property("isHovered").toBool(); }));
    EXPECT_NEAR(fill(first).alphaF(), 0.78, 0.01);
}

TEST_F(Interaction, KeyboardFocusShowsTheRingAndSpaceActivates)
{
    window->requestActivate();
    // The focus reason matters: isFocused is expected for Tab focus here, but not for the focus a
    // mouse click gives at the end of this test.
    first->forceActiveFocus(Qt::TabFocusReason);
    EXPECT_TRUE(first->property("isFocused").toBool());
    EXPECT_FALSE(second->property("isFocused").toBool());
    QTest::keyClick(window.get(), Qt::Key_Tab);
    EXPECT_TRUE(QTest::qWaitFor([&] { return second->property("isFocused").toBool(); }));
    EXPECT_FALSE(first->property("isFocused").toBool());

    // The ring is drawn around the focused button only.
    const QImage image = window->grabWindow().convertToFormat(QImage::Format_RGB32);
    const QRectF a = sceneRect(first), b = sceneRect(second);
    // The ring lies outside the button's edge. The second button's top is at y 20, so this samples
    // row 17 above its middle.
    EXPECT_COLOR_NEAR(image.pixelColor(static_cast<int>(b.center().x()), static_cast<int>(b.top()) - 3),
                      t::interactive, 3);
    // The same spot above the first button must be clearly another colour. On a plain white window
    // the distance is 161, from the green channel (255 - 94), well over 80.
    EXPECT_GT(distance(image.pixelColor(static_cast<int>(a.center().x()), static_cast<int>(a.top()) - 3),
                       t::interactive),
              80);

    QSignalSpy clicked(second, SIGNAL(clicked()));
    // Space is sent to the window and reaches the second button only because Tab moved the focus
    // there.
    QTest::keyClick(window.get(), Qt::Key_Space);
    EXPECT_EQ(clicked.count(), 1);

    // Focus given by the pointer is not keyboard focus: no ring.
    QTest::mouseClick(window.get(), Qt::LeftButton, {}, centre(first));
    // hasActiveFocus() is Qt Quick's own focus and isFocused the keyboard-only state, so the two
    // must differ after a click.
    EXPECT_TRUE(first->hasActiveFocus());
    EXPECT_FALSE(first->property("isFocused").toBool());
    EXPECT_FALSE(second->property("isFocused").toBool());
}

// Dragging a press off the button lifts it, back on presses it again; only a release
// over the button clicks.
TEST_F(Interaction, OnlyAPressReleasedOverTheButtonClicks)
{
    QSignalSpy clicked(first, SIGNAL(clicked()));
    // Clear of every control: left of them all, as they start at x 20, and below the switch, which
    // ends at y 100.
    const QPoint outside(5, 110);
    QTest::mousePress(window.get(), Qt::LeftButton, {}, centre(first));
    QTest::mouseMove(window.get(), outside);
    EXPECT_FALSE(first->property("isPressed").toBool());
    QTest::mouseMove(window.get(), centre(first));
    EXPECT_TRUE(first->property("isPressed").toBool());
    QTest::mouseMove(window.get(), outside);
    // The release happens with the pointer already outside, so the earlier return to the button
    // must not count as a click.
    QTest::mouseRelease(window.get(), Qt::LeftButton, {}, outside);
    EXPECT_EQ(clicked.count(), 0);
    EXPECT_FALSE(first->property("isPressed").toBool());

    // A release over another button clicks neither.
    QSignalSpy secondClicked(second, SIGNAL(clicked()));
    // The second button sees the release but never had the press, so it must stay silent too.
    QTest::mousePress(window.get(), Qt::LeftButton, {}, centre(first));
    QTest::mouseMove(window.get(), centre(second));
    QTest::mouseRelease(window.get(), Qt::LeftButton, {}, centre(second));
    EXPECT_EQ(clicked.count(), 0);
    EXPECT_EQ(secondClicked.count(), 0);
}

// A checkable control flips before it reports the click, by pointer and by Space alike.
TEST_F(Interaction, ACheckableControlTogglesBeforeItClicks)
{
    QQuickItem *toggle = findItem(root.get(), "switch");
    ASSERT_NE(toggle, nullptr);
    window->requestActivate();
    // The click must also leave the control with the focus, since the Space below goes to
    // whichever item holds it.
    QTest::mouseClick(window.get(), Qt::LeftButton, {}, centre(toggle));
    EXPECT_TRUE(toggle->property("checked").toBool());
    QTest::keyClick(window.get(), Qt::Key_Space);
    EXPECT_FALSE(toggle->property("checked").toBool());
    // The handlers append in the order they run. The mouse click turns it on and adds "on click ",
    // then Space turns it off and adds "off click ". A click reported first would give "click on
    // ".
    EXPECT_EQ(toggle->property("order").toString(), QStringLiteral("on click off click "));
}

// A disabled button keeps its disabled look under the pointer and does not click.
TEST_F(Interaction, DisabledButtonIgnoresThePointer)
{
    first->setEnabled(false);
    QSignalSpy clicked(first, SIGNAL(clicked()));
    QTest::mouseMove(window.get(), centre(first));
    QTest::mouseClick(window.get(), Qt::LeftButton, {}, centre(first));
    EXPECT_EQ(clicked.count(), 0);
    // 0.38 is neither the resting 0.78 nor the hovered 0.94, so a hover look leaking through would
    // fail here.
    EXPECT_NEAR(fill(first).alphaF(), 0.38, 0.01);
    auto *look = first->property("look").value<QObject *>();
    EXPECT_COLOR_NEAR(look->property("labelColor").value<QColor>(), t::textTertiary, 1);
}

} // namespace
