// SPDX-License-Identifier: GPL-3.0-or-later
// The window base: layout, lookups, notifications, caption buttons, keys, modal codes, timers
// and posted commands.
#include <gtest/gtest.h>

#include <QCheckBox>
#include <QImage>
#include <QLabel>
#include <QListWidget>
#include <QPushButton>
#include <QSlider>
#include <QTest>
#include <QTimer>

#include "uikit/kit_window.h"
#include "uikit/markup.h"
#include "uikit/qt_test_app.h"

namespace orvale::test {
namespace {

using Style = uikit::WindowImplBase::Style;
using EscapeKey = uikit::WindowImplBase::EscapeKey;

class WindowTest : public ::testing::Test {
protected:
    void SetUp() override { GuiApp(); }
};

TEST_F(WindowTest, MissingLayoutLeavesAnEmptyWindowWithoutControls)
{
    KitWindow window({}, QStringLiteral("no_such_layout"));
    // Create fails, yet the window can still be shown, and it still sends one windowinit.
    EXPECT_FALSE(window.Create());
    EXPECT_EQ(window.Find(QStringLiteral("ok_btn")), nullptr);
    EXPECT_FALSE(window.SetMarkup(QStringLiteral("markup"), QStringLiteral("{b}x{/b}")));
    window.show();
    EXPECT_EQ(window.Count(QStringLiteral("windowinit")), 1);
}

TEST_F(WindowTest, FindsControlsByNameAndClassAndBuildsOwnControls)
{
    KitWindow window;
    ASSERT_TRUE(window.Create());
    EXPECT_NE(window.Find<QPushButton>(QStringLiteral("ok_btn")), nullptr);
    // Find<T> gives null when the named control is not of type T.
    EXPECT_EQ(window.Find<QSlider>(QStringLiteral("ok_btn")), nullptr);
    EXPECT_EQ(window.Find(QStringLiteral("absent")), nullptr);
    auto* account = window.Find<uikit::ComboEx>(QStringLiteral("account"));
    ASSERT_NE(account, nullptr);
    EXPECT_EQ(account->count(), 3);  // the layout's items and properties still apply
    // The size comes from the layout.
    EXPECT_EQ(window.size(), QSize(300, 400));
}

TEST_F(WindowTest, ControlsNotifyTheirWindowWithTypeAndSender)
{
    KitWindow window;
    ASSERT_TRUE(window.Create());
    window.show();
    EXPECT_EQ(window.Count(QStringLiteral("windowinit")), 1);

    QTest::mouseClick(window.Find<QPushButton>(QStringLiteral("ok_btn")), Qt::LeftButton);
    EXPECT_EQ(window.Count(QStringLiteral("click"), QStringLiteral("ok_btn")), 1);

    window.Find<QCheckBox>(QStringLiteral("opt"))->click();
    ASSERT_FALSE(window.Last(QStringLiteral("selectchanged")).type.isEmpty());
    EXPECT_EQ(window.Last(QStringLiteral("selectchanged")).sender, QStringLiteral("opt"));
    // A checked checkbox reports wParam 1.
    EXPECT_EQ(window.Last(QStringLiteral("selectchanged")).wParam, 1);

    window.Find<QSlider>(QStringLiteral("slider"))->setValue(7);
    ASSERT_FALSE(window.Last(QStringLiteral("valuechanged")).type.isEmpty());
    EXPECT_EQ(window.Last(QStringLiteral("valuechanged")).wParam, 7);

    auto* list = window.Find<QListWidget>(QStringLiteral("list"));
    list->setCurrentRow(1);
    list->setCurrentRow(2);
    // As with the combo, wParam is the new row (2) and lParam is the previous one (1).
    const Seen select = window.Last(QStringLiteral("itemselect"));
    EXPECT_EQ(select.sender, QStringLiteral("list"));
    EXPECT_EQ(select.wParam, 2);
    EXPECT_EQ(select.lParam, 1);

    const QRect row = list->visualItemRect(list->item(0));
    QTest::mouseClick(list->viewport(), Qt::LeftButton, {}, row.center());
    // The single click reports row 0. The double click adds exactly one itemactivate.
    QTest::mouseDClick(list->viewport(), Qt::LeftButton, {}, row.center());
    ASSERT_FALSE(window.Last(QStringLiteral("itemclick")).type.isEmpty());
    EXPECT_EQ(window.Last(QStringLiteral("itemclick")).wParam, 0);
    EXPECT_EQ(window.Count(QStringLiteral("itemactivate"), QStringLiteral("list")), 1);
}

TEST_F(WindowTest, ControlsAddedByCodeNotifyTheirWindowToo)
{
    KitWindow window;
    ASSERT_TRUE(window.Create());
    // A widget made at run time as a child of the list reaches the window through the list. It is
    // named by its own object name.
    auto* row = new QWidget(window.Find(QStringLiteral("list")));
    row->setObjectName(QStringLiteral("row_7"));
    uikit::SendNotify(row, QStringLiteral("itemclick"), 7, 1);
    const Seen seen = window.Last(QStringLiteral("itemclick"));
    EXPECT_EQ(seen.sender, QStringLiteral("row_7"));
    EXPECT_EQ(seen.wParam, 7);
    EXPECT_EQ(seen.lParam, 1);

    // A widget with no kit window above it, or a null widget, sends nothing anywhere.
    QWidget stray;  // in no kit window: nothing happens
    uikit::SendNotify(&stray, QStringLiteral("click"));
    uikit::SendNotify(nullptr, QStringLiteral("click"));
    EXPECT_EQ(window.Count(QStringLiteral("click")), 0);
}

TEST_F(WindowTest, KeyCharArrivesAfterTheEditTookTheCharacter)
{
    KitWindow window;
    ASSERT_TRUE(window.Create());
    window.show();
    auto* edit = window.Find<QLineEdit>(QStringLiteral("edit"));
    QTest::keyClicks(edit, QStringLiteral("12"));
    // The count is waited for, because the second keychar may not have arrived yet when keyClicks
    // returns.
    ASSERT_TRUE(WaitFor([&] { return window.Count(QStringLiteral("keychar")) == 2; }));
    const Seen last = window.Last(QStringLiteral("keychar"));
    EXPECT_EQ(last.sender, QStringLiteral("edit"));
    EXPECT_EQ(last.wParam, '2');
    // Seen.text is read when the notification arrives, so "12" shows that the edit already held
    // the character.
    EXPECT_EQ(last.text, QStringLiteral("12"));
}

TEST_F(WindowTest, CaptionButtonsMinimiseMaximiseAndSwapOnMaximise)
{
    KitWindow window;
    ASSERT_TRUE(window.Create());
    window.show();
    auto* maxButton = window.Find<QPushButton>(QStringLiteral("maxbtn"));
    auto* restoreButton = window.Find<QPushButton>(QStringLiteral("restorebtn"));
    EXPECT_TRUE(maxButton->isVisible());
    EXPECT_FALSE(restoreButton->isVisible());

    maxButton->click();
    // The window state may change only after events are processed, so it is waited for.
    ASSERT_TRUE(WaitFor([&] { return window.isMaximized(); }));
    EXPECT_FALSE(maxButton->isVisible());
    EXPECT_TRUE(restoreButton->isVisible());
    EXPECT_EQ(window.Count(QStringLiteral("click"), QStringLiteral("maxbtn")), 1);

    restoreButton->click();
    ASSERT_TRUE(WaitFor([&] { return !window.isMaximized(); }));
    EXPECT_TRUE(maxButton->isVisible());
    EXPECT_FALSE(restoreButton->isVisible());

    window.Find<QPushButton>(QStringLiteral("minbtn"))->click();
    EXPECT_TRUE(WaitFor([&] { return window.isMinimized(); }));
}

TEST_F(WindowTest, MaximiseIsIgnoredWhereTheWindowForbidsIt)
{
    KitWindow window({.canMaximize = false});
    ASSERT_TRUE(window.Create());
    window.show();
    // Neither caption button is offered.
    auto* maxButton = window.Find<QPushButton>(QStringLiteral("maxbtn"));
    auto* restoreButton = window.Find<QPushButton>(QStringLiteral("restorebtn"));
    ASSERT_TRUE(maxButton != nullptr && restoreButton != nullptr);
    EXPECT_FALSE(maxButton->isVisible());
    EXPECT_FALSE(restoreButton->isVisible());
    maxButton->click();
    // Lets any queued state change run, so the check below is meaningful.
    QCoreApplication::processEvents();
    EXPECT_FALSE(window.isMaximized());
    // The click is still reported to the window even though it does not maximise.
    EXPECT_EQ(window.Count(QStringLiteral("click"), QStringLiteral("maxbtn")), 1);
}

TEST_F(WindowTest, EscapeIsSwallowedHiddenOrClosesAsTheWindowSays)
{
    struct Case {
        EscapeKey escape;
        bool visibleAfter;
    };
    for (const Case c : {Case{EscapeKey::Swallow, true}, Case{EscapeKey::Hide, false},
                         Case{EscapeKey::Close, false}}) {
        KitWindow window({.escape = c.escape});
        ASSERT_TRUE(window.Create());
        window.show();
        QTest::keyClick(window.Find<QLineEdit>(QStringLiteral("edit")), Qt::Key_Escape);
        // Swallow keeps the window shown. Hide and Close both leave it not visible.
        EXPECT_EQ(window.isVisible(), c.visibleAfter) << static_cast<int>(c.escape);
    }
}

TEST_F(WindowTest, ModalWindowReturnsItsCloseCodeAndEnterStaysWithTheControls)
{
    KitWindow window;
    ASSERT_TRUE(window.Create());
    // A zero-delay single shot runs only once DoModal's event loop is running, so the key press
    // and Close(7) happen inside the modal run.
    QTimer::singleShot(0, &window, [&window] {
        // Enter in the edit is the edit's: it must not press the window's first button.
        QTest::keyClick(window.Find<QLineEdit>(QStringLiteral("edit")), Qt::Key_Return);
        EXPECT_TRUE(window.isVisible());
        window.Close(7);
    });
    // DoModal returns the code passed to Close.
    EXPECT_EQ(window.DoModal(), 7);
    EXPECT_EQ(window.Count(QStringLiteral("return"), QStringLiteral("edit")), 1);
    // The Return stayed with the edit: it was reported as the edit's "return" and produced no
    // ok_btn click.
    EXPECT_EQ(window.Count(QStringLiteral("click"), QStringLiteral("ok_btn")), 0);
}

TEST_F(WindowTest, ControlTimersSendTimerWithTheirIdUntilKilled)
{
    KitWindow window;
    ASSERT_TRUE(window.Create());
    auto* list = window.Find(QStringLiteral("list"));
    // Registers timer id 1000 on the list control. Its notifications carry that id in wParam and
    // the list as sender.
    window.SetTimer(list, 1000, 5);
    ASSERT_TRUE(WaitFor(
        [&] { return window.Count(QStringLiteral("timer"), QStringLiteral("list")) >= 2; }));
    EXPECT_EQ(window.Last(QStringLiteral("timer")).wParam, 1000);
    window.KillTimer(list, 1000);
    EXPECT_FALSE(window.HasTimer(list, 1000));
    const int count = window.Count(QStringLiteral("timer"));
    // The count must stay the same across this wait, which shows the killed timer no longer fires.
    QTest::qWait(30);
    EXPECT_EQ(window.Count(QStringLiteral("timer")), count);
}

TEST_F(WindowTest, PostedCommandsArriveLaterThroughOnCommand)
{
    KitWindow window;
    ASSERT_TRUE(window.Create());
    uikit::PostCommand(&window, 31);
    uikit::PostCommand(&window, 32);
    EXPECT_TRUE(window.commands.empty());  // queued, like a posted window message
    ASSERT_TRUE(WaitFor([&] { return window.commands.size() == 2; }));
    // Posted commands arrive in the order they were posted.
    EXPECT_EQ(window.commands, (std::vector<int>{31, 32}));
}

TEST_F(WindowTest, MarkupLabelsShowRichText)
{
    KitWindow window;
    ASSERT_TRUE(window.Create());
    ASSERT_TRUE(window.SetMarkup(QStringLiteral("markup"), QStringLiteral("{b}x{/b}{x 4}")));
    auto* label = window.Find<QLabel>(QStringLiteral("markup"));
    // SetMarkup switches the label to rich text and stores the translated markup.
    EXPECT_EQ(label->textFormat(), Qt::RichText);
    EXPECT_TRUE(label->text().contains(u"<b>x</b>"));
    // The spacer image of {x n} is in the kit's own resources.
    EXPECT_FALSE(QImage(QString::fromLatin1(uikit::kSpacerImage)).isNull());
}

}  // namespace
}  // namespace orvale::test
