// Assistive technology reads a menu control as its field's name with the chosen option as
// its value, follows the value as the user chooses, and can open the menu itself.
#include "quicktesting.h"

#include <QAccessible>
#include <QQuickItem>
#include <QQuickWindow>
#include <QTest>
#include <memory>

using namespace kestrelyn::ui::testing;

namespace {

// Asks Qt's accessibility interface of a menu control for its role, name, value, state and
// actions, and compares them with what the control shows. SetUp loads a menu with two options
// whose handlers write the chosen text back to the control's value, beside a plain button for
// contrast, and then switches accessibility on. The tests change the value directly, through the
// press action and a mouse click, or by keyboard, and read the result again. The keyboard test
// replaces the scene with one that also has a window-wide Return shortcut.
class MenuAccessibility : public QmlScene {
protected:
    void SetUp() override
    {
        ASSERT_NO_FATAL_FAILURE(show("Item { width: 320; height: 240\n"
                                     "  LauncherMenuControl { id: language; objectName: \"language\"; x: 20; y: 20; width: 200\n"
                                     "    value: \"English\"; Accessible.name: \"Language\"\n"
                                     "    LauncherMenuItem { objectName: \"english\"; text: \"English\"; checkable: true\n"
                                     "      checked: language.value === text; onTriggered: language.value = text }\n"
                                     "    LauncherMenuItem { objectName: \"french\"; text: \"Fran\u00e7ais\"; checkable: true\n"
                                     "      checked: language.value === text; onTriggered: language.value = text }\n"
                                     "  }\n"
                                     "  LauncherSecondaryButtonStyle { objectName: \"plain\"; x: 20; y: 180; text: \"Retry\" }\n"
                                     "}",
                                     QSize(320, 240)));
        control = findItem(root.get(), "language");
        ASSERT_NE(control, nullptr);
        // As when assistive technology starts.
        QAccessible::setActive(true);
    }
    void TearDown() override
    {
        // The active flag belongs to the whole process, so it is cleared for later tests, and
        // before the scene it reported on is destroyed.
        QAccessible::setActive(false);
        QmlScene::TearDown();
    }

    // Points into the tree owned by root. A test that loads another scene must look up its own
    // control.
    QQuickItem *control = nullptr;
};

TEST_F(MenuAccessibility, ReadsTheFieldAsNameAndTheChosenOptionAsValue)
{
    QAccessibleInterface *accessible = QAccessible::queryAccessibleInterface(control);
    ASSERT_NE(accessible, nullptr);
    EXPECT_EQ(accessible->role(), QAccessible::ButtonMenu);
    EXPECT_EQ(accessible->text(QAccessible::Name), QStringLiteral("Language"));
    EXPECT_EQ(accessible->text(QAccessible::Value), QStringLiteral("English"));
    const QAccessible::State state = accessible->state();
    EXPECT_TRUE(state.hasPopup);
    // Collapsed and expanded are separate flags, so both are checked here and again once the menu
    // is open.
    EXPECT_TRUE(state.collapsed);
    EXPECT_FALSE(state.expanded);
    EXPECT_FALSE(state.invisible);
    EXPECT_TRUE(state.focusable);
    // It sits in the window's accessible tree (the plain item between is not in it), at the
    // item's place.
    ASSERT_NE(accessible->parent(), nullptr);
    EXPECT_EQ(accessible->parent()->object(), window.get());
    // indexOfChild() returns -1 for an interface the parent does not list, so this proves the link
    // also holds from parent to child.
    EXPECT_GE(accessible->parent()->indexOfChild(accessible), 0);
    // Accessible rectangles are in screen coordinates, so the control's position of 20, 20 in the
    // window is mapped before comparing.
    EXPECT_EQ(accessible->rect().topLeft(), window->mapToGlobal(QPoint(20, 20)));
    EXPECT_EQ(accessible->rect().width(), 200);

    // The value follows the model.
    control->setProperty("value", QStringLiteral("Deutsch"));
    // The same interface is asked again after the change, so it has to read the value live and not
    // keep the text from its creation. The name must not follow the value.
    EXPECT_EQ(accessible->text(QAccessible::Value), QStringLiteral("Deutsch"));
    EXPECT_EQ(accessible->text(QAccessible::Name), QStringLiteral("Language"));
}

TEST_F(MenuAccessibility, PressActionOpensTheMenuAndAChoiceBecomesTheValue)
{
    QAccessibleInterface *accessible = QAccessible::queryAccessibleInterface(control);
    ASSERT_NE(accessible, nullptr);
    ASSERT_NE(accessible->actionInterface(), nullptr);
    // Press must be the sole action, as the list is compared whole.
    ASSERT_EQ(accessible->actionInterface()->actionNames(), QStringList{QAccessibleActionInterface::pressAction()});
    accessible->actionInterface()->doAction(QAccessibleActionInterface::pressAction());
    auto *menu = control->property("menu").value<QObject *>();
    ASSERT_NE(menu, nullptr);
    // Opening need not be finished when doAction() returns, so the state is read only after the
    // menu reports itself opened.
    ASSERT_TRUE(QTest::qWaitFor([&] { return menu->property("opened").toBool(); }));
    EXPECT_TRUE(accessible->state().expanded);
    EXPECT_FALSE(accessible->state().collapsed);

    // Searched from the window's content item, not from root, because an open popup's items are
    // placed in the window's overlay, outside the scene's root item.
    QQuickItem *french = findItem(window->contentItem(), "french");
    ASSERT_NE(french, nullptr);
    QTest::mouseClick(window.get(), Qt::LeftButton, {}, sceneRect(french).center().toPoint());
    // Waits until the menu has gone completely, so the collapsed state below is not read while it
    // is still closing.
    ASSERT_TRUE(QTest::qWaitFor([&] { return !menu->property("visible").toBool(); }));
    EXPECT_EQ(accessible->text(QAccessible::Value), QStringLiteral("Fran\u00e7ais"));
    EXPECT_TRUE(accessible->state().collapsed);
}

// Controls without a value keep Qt Quick's own interface.
TEST_F(MenuAccessibility, OtherControlsKeepTheirOwnInterface)
{
    QQuickItem *plain = findItem(root.get(), "plain");
    ASSERT_NE(plain, nullptr);
    QAccessibleInterface *accessible = QAccessible::queryAccessibleInterface(plain);
    ASSERT_NE(accessible, nullptr);
    EXPECT_EQ(accessible->role(), QAccessible::Button);
    EXPECT_EQ(accessible->text(QAccessible::Name), QStringLiteral("Retry"));
    // An empty value shows that the button's label is not reported a second time as its value.
    EXPECT_EQ(accessible->text(QAccessible::Value), QString());
}

// The keyboard works the open menu: Down moves to the next option and Return chooses it,
// while the window's default action (Return presses the main button) waits until the
// menu is closed.
TEST_F(MenuAccessibility, ReturnInTheOpenMenuChoosesTheOptionNotTheWindowsDefault)
{
    // Takes the place of the scene from SetUp. The root counts in defaults how often the window's
    // Return shortcut fires.
    ASSERT_NO_FATAL_FAILURE(show("Item { id: scene; width: 320; height: 240\n"
                                 "  property int defaults: 0\n"
                                 "  Shortcut { sequences: [\"Return\", \"Enter\"]; onActivated: scene.defaults += 1 }\n"
                                 "  LauncherMenuControl { id: language; objectName: \"language\"; x: 20; y: 20; width: 200\n"
                                 "    value: \"English\"\n"
                                 "    LauncherMenuItem { text: \"English\"; onTriggered: language.value = text }\n"
                                 "    LauncherMenuItem { text: \"Fran\u00e7ais\"; onTriggered: language.value = text }\n"
                                 "  }\n"
                                 "}",
                                 QSize(320, 240)));
    // Hides the member of the same name, which was found in the scene that SetUp loaded.
    QQuickItem *control = findItem(root.get(), "language");
    ASSERT_NE(control, nullptr);
    window->requestActivate();
    // Shortcuts fire only in an active window. Without this wait, defaults could stay 0 for the
    // wrong reason.
    ASSERT_TRUE(QTest::qWaitForWindowActive(window.get()));
    QTest::mouseClick(window.get(), Qt::LeftButton, {}, sceneRect(control).center().toPoint());
    auto *menu = control->property("menu").value<QObject *>();
    ASSERT_NE(menu, nullptr);
    ASSERT_TRUE(QTest::qWaitFor([&] { return menu->property("opened").toBool(); }));

    QTest::keyClick(window.get(), Qt::Key_Return); // nothing highlighted yet
    // With nothing highlighted, the first Down lands on "English" and the second on "Français", so
    // Return picks an option that differs from the starting value.
    QTest::keyClick(window.get(), Qt::Key_Down);
    QTest::keyClick(window.get(), Qt::Key_Down);
    QTest::keyClick(window.get(), Qt::Key_Return);
    ASSERT_TRUE(QTest::qWaitFor([&] { return !menu->property("visible").toBool(); }));
    EXPECT_EQ(control->property("value").toString(), QStringLiteral("Fran\u00e7ais"));
    // Covers both Returns sent while the menu was open, the one with no highlighted option
    // included.
    EXPECT_EQ(root->property("defaults").toInt(), 0);

    // Closed, Return is the window's again.
    QTest::keyClick(window.get(), Qt::Key_Return);
    // Exactly one also proves that the shortcut works, which gives the 0 above its meaning.
    EXPECT_EQ(root->property("defaults").toInt(), 1);
}

} // namespace
