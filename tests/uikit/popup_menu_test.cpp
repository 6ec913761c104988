// SPDX-License-Identifier: GPL-3.0-or-later
// Popup menus: item records, submenus, placement and command delivery to the owner.
#include <gtest/gtest.h>

#include <QAction>

#include "uikit/kit_window.h"
#include "uikit/popup_menu.h"
#include "uikit/qt_test_app.h"

namespace orvale::test {
namespace {

using uikit::MenuItem;
using uikit::PopupMenu;

// Fills a MenuItem in field order. By default the item is enabled, unticked, not a separator, at
// the top level and without an icon.
MenuItem Item(const char* text, int command, bool enabled = true, bool selected = false,
              bool separator = false, int parent = -1, const char* icon = "")
{
    return {QString::fromUtf8(text), command, enabled, selected, separator, parent,
            QString::fromUtf8(icon)};
}

class PopupMenuTest : public ::testing::Test {
protected:
    void SetUp() override { GuiApp(); }
};

QStringList Texts(const QMenu* menu)
{
    QStringList texts;
    for (const QAction* action : menu->actions()) {
        texts << (action->isSeparator() ? QStringLiteral("-") : action->text());
    }
    return texts;
}

TEST_F(PopupMenuTest, BuildsItemsFromTheirRecords)
{
    KitWindow owner;
    // A record's parent is an index into this vector, so parent 0 means items[0].
    std::vector<MenuItem> items(6);
    items[0] = Item("显示选项", 15);
    items[1] = Item("top", 16, true, true, false, 0);    // ticked, in the submenu
    items[2] = Item("off", 40, false, false, false, 0);  // disabled, in the submenu
    // With the separator flag the item is still shown, followed by a separator, as the expected
    // list below shows.
    items[3] = Item("add", 6, true, false, true, -1, "x.png");
    items[4] = Item("orphan", 41, true, false, false, 9);  // no such parent: top level
    items[5] = Item("exit", 5);
    PopupMenu menu(&owner, items);

    EXPECT_EQ(Texts(&menu),
              (QStringList{QStringLiteral("显示选项"), QStringLiteral("add"), QStringLiteral("-"),
                           QStringLiteral("orphan"), QStringLiteral("exit")}));
    // items[0] has children, so its action opens a submenu built from those children in their
    // record order.
    QMenu* sub = menu.actions()[0]->menu();
    ASSERT_NE(sub, nullptr);
    EXPECT_EQ(Texts(sub), (QStringList{QStringLiteral("top"), QStringLiteral("off")}));
    EXPECT_TRUE(sub->actions()[0]->isChecked());
    EXPECT_FALSE(sub->actions()[1]->isEnabled());
    EXPECT_FALSE(menu.FindCommand(5)->isChecked());
    // FindCommand searches the submenus too. An item that only opens a submenu has no command to
    // find.
    EXPECT_EQ(menu.FindCommand(15), nullptr);  // a submenu parent carries no command
    EXPECT_EQ(menu.FindCommand(16), sub->actions()[0]);
}

TEST_F(PopupMenuTest, ChosenItemPostsItsCommandToTheOwner)
{
    KitWindow owner;
    ASSERT_TRUE(owner.Create());
    auto* menu = new PopupMenu(&owner, {Item("a", 31), Item("b", 32)});
    menu->Show(QPoint(200, 200), 0);
    ASSERT_TRUE(WaitFor([&] { return menu->isVisible(); }));
    menu->FindCommand(32)->trigger();
    // Triggering only queues the command. It reaches OnCommand once the event loop runs.
    EXPECT_TRUE(owner.commands.empty());  // posted, not called
    ASSERT_TRUE(WaitFor([&] { return !owner.commands.empty(); }));
    EXPECT_EQ(owner.commands, std::vector<int>{32});
}

TEST_F(PopupMenuTest, PlacementFlagsPutTheRightOrBottomEdgeAtThePoint)
{
    struct Case {
        int flags;
        QPoint topLeft;
    };
    const QPoint point(500, 400);
    const QSize size(120, 80);
    // With kRightAtPoint the left edge is 500 - 120 = 380. With kBottomAtPoint the top edge is 400
    // - 80 = 320. Both flags together give (380, 320).
    for (const Case c : {Case{0, {500, 400}}, Case{PopupMenu::kRightAtPoint, {380, 400}},
                         Case{PopupMenu::kBottomAtPoint, {500, 320}},
                         Case{PopupMenu::kRightAtPoint | PopupMenu::kBottomAtPoint, {380, 320}}}) {
        EXPECT_EQ(PopupMenu::PlacedAt(point, size, c.flags), c.topLeft) << c.flags;
    }
}

}  // namespace
}  // namespace orvale::test
