// SPDX-License-Identifier: GPL-3.0-or-later
// The program's own controls: combo selection rules, animated image, selected font, list rows.
#include <gtest/gtest.h>

#include <QCheckBox>
#include <QFile>
#include <QListWidget>
#include <QPushButton>
#include <QTemporaryDir>
#include <QTest>

#include "uikit/gif_button.h"
#include "uikit/kit_window.h"
#include "uikit/list_rows.h"
#include "uikit/option_ex.h"
#include "uikit/qt_test_app.h"

namespace orvale::test {
namespace {

class ControlsTest : public ::testing::Test {
protected:
    void SetUp() override
    {
        // Create builds the window from its layout. The "account" combo is a ComboEx only because
        // KitWindow::CreateControl builds it in place of the layout's QComboBox.
        ASSERT_TRUE(window.Create());
        window.show();
        combo = window.Find<uikit::ComboEx>(QStringLiteral("account"));
        ASSERT_NE(combo, nullptr);
    }
    // Counts only the itemselect notifications sent by the account combo.
    int Selections() const
    {
        return window.Count(QStringLiteral("itemselect"), QStringLiteral("account"));
    }

    // Members are set up in declaration order, so the application exists before the window's
    // widgets are built, as Qt requires.
    QApplication& app = GuiApp();  // before the window
    KitWindow window;
    uikit::ComboEx* combo = nullptr;
};

TEST_F(ControlsTest, ComboIndexPastTheEndSelectsTheLastItem)
{
    ASSERT_EQ(combo->currentIndex(), 0);
    // The layout holds three items, so asking for index 5 lands on index 2, the last one. It still
    // counts as success.
    EXPECT_TRUE(combo->SelectItem(5));
    EXPECT_EQ(combo->currentIndex(), 2);
    EXPECT_EQ(combo->currentText(), QStringLiteral("carol"));
    ASSERT_EQ(Selections(), 1);
    // wParam is the new index and lParam is the previous one, here 2 and 0.
    EXPECT_EQ(window.Last(QStringLiteral("itemselect")).wParam, 2);
    EXPECT_EQ(window.Last(QStringLiteral("itemselect")).lParam, 0);

    // The current index again changes nothing.
    EXPECT_TRUE(combo->SelectItem(2));
    EXPECT_EQ(Selections(), 1);
}

// Moving down from the last item neither moves nor notifies. Moving up reports the index it left,
// 2, as lParam.
TEST_F(ControlsTest, ComboDownOnTheLastItemKeepsTheSelection)
{
    combo->SelectItem(2);
    const int before = Selections();
    combo->setFocus();
    QTest::keyClick(combo, Qt::Key_Down);
    EXPECT_EQ(combo->currentIndex(), 2);
    EXPECT_EQ(Selections(), before);
    QTest::keyClick(combo, Qt::Key_Up);
    EXPECT_EQ(combo->currentIndex(), 1);
    EXPECT_EQ(window.Last(QStringLiteral("itemselect")).lParam, 2);
}

TEST_F(ControlsTest, ComboRefusesWhileDisabledOrEmpty)
{
    combo->setEnabled(false);
    // A disabled combo refuses the selection and keeps index 0. An emptied combo refuses as well
    // and sends no notification.
    EXPECT_FALSE(combo->SelectItem(1));
    EXPECT_EQ(combo->currentIndex(), 0);
    combo->setEnabled(true);
    combo->clear();
    const int before = Selections();
    EXPECT_FALSE(combo->SelectItem(0));
    EXPECT_EQ(Selections(), before);
}

TEST_F(ControlsTest, ComboEditReportsReturnAndTextChanges)
{
    combo->clearEditText();
    const int before = window.Count(QStringLiteral("textchanged"), QStringLiteral("account"));
    // Keys go to the combo, which hands them to its edit.
    QTest::keyClicks(combo, QStringLiteral("dave"));
    // Each typed character changes the edit text once, so four characters give four textchanged
    // notifications.
    EXPECT_EQ(window.Count(QStringLiteral("textchanged"), QStringLiteral("account")), before + 4);
    EXPECT_EQ(combo->currentText(), QStringLiteral("dave"));
    QTest::keyClick(combo, Qt::Key_Return);
    EXPECT_EQ(window.Count(QStringLiteral("return"), QStringLiteral("account")), 1);
    EXPECT_EQ(combo->count(), 3);  // typed text is not added as an item
}

// A GIF of `frames` identical 1x1 frames, 100 ms each.
QByteArray Gif(int frames)
{
    QByteArray gif = QByteArray::fromHex(
        "474946383961"
        "01000100"
        "800000"
        "000000ffffff");
    // Only an image of more than one frame gets this block appended, ahead of its frames.
    if (frames > 1) {
        gif += QByteArray::fromHex("21ff0b4e45545343415045322e300301000000");
    }
    // Every pass appends the same bytes, so all the frames are alike.
    for (int i = 0; i < frames; ++i) {
        gif += QByteArray::fromHex(
            "21f90400"
            "0a00"
            "0000"
            "2c0000000001000100000202440100");
    }
    gif += ';';
    return gif;
}

// The file name carries the frame count, so several images can share one directory. EXPECT is used
// rather than ASSERT because gtest's ASSERT macros only work in functions returning void. The
// QFile destructor closes the file before the path is used.
QString WriteGif(const QTemporaryDir& dir, int frames)
{
    const QString path = dir.filePath(QStringLiteral("anim%1.gif").arg(frames));
    QFile file(path);
    EXPECT_TRUE(file.open(QIODevice::WriteOnly));
    file.write(Gif(frames));
    return path;
}

TEST_F(ControlsTest, OneFrameImageIsDrawnWithoutATimer)
{
    QTemporaryDir dir;
    auto* button = window.Find<QPushButton>(QStringLiteral("ok_btn"));
    auto* gif = new uikit::GifButton(button);
    ASSERT_TRUE(gif->Load(WriteGif(dir, 1)));
    EXPECT_EQ(gif->FrameCount(), 1);
    // A single frame gives a drawn icon on the button but no running animation.
    EXPECT_FALSE(gif->IsAnimating());
    EXPECT_FALSE(button->icon().isNull());
}

TEST_F(ControlsTest, AnimatedImageAdvancesWrapsAndPausesWhileHidden)
{
    QTemporaryDir dir;
    auto* button = window.Find<QPushButton>(QStringLiteral("ok_btn"));
    auto* gif = new uikit::GifButton(button);
    ASSERT_TRUE(gif->Load(WriteGif(dir, 3)));
    EXPECT_EQ(gif->FrameCount(), 3);
    EXPECT_TRUE(gif->IsAnimating());
    // Waiting for frame 2 and then frame 0 shows the animation passing its last frame and starting
    // over.
    ASSERT_TRUE(WaitFor([&] { return gif->CurrentFrame() == 2; }));
    ASSERT_TRUE(WaitFor([&] { return gif->CurrentFrame() == 0; }));
    button->hide();
    // Hiding the button stops the animation, and showing it starts it again.
    EXPECT_FALSE(gif->IsAnimating());
    button->show();
    EXPECT_TRUE(gif->IsAnimating());
    EXPECT_FALSE(gif->Load(dir.filePath(QStringLiteral("missing.gif"))));
    EXPECT_EQ(gif->FrameCount(), 3);  // a failed load keeps what was shown
}

TEST_F(ControlsTest, OptionUsesItsSelectedFontOnlyWhileSelected)
{
    auto* option = window.Find<QCheckBox>(QStringLiteral("opt"));
    QFont bold = option->font();
    bold.setBold(true);
    new uikit::OptionEx(option, bold);
    // The selected font is not applied while the option is unchecked, and is removed again when it
    // is unchecked.
    EXPECT_FALSE(option->font().bold());
    option->setChecked(true);
    EXPECT_TRUE(option->font().bold());
    option->setChecked(false);
    EXPECT_FALSE(option->font().bold());
}

TEST_F(ControlsTest, ListRowsKeepUserDataAndTheCallbackSeesRowEvents)
{
    auto* list = window.Find<QListWidget>(QStringLiteral("list"));
    list->clear();
    // Each row shows its markup text and keeps the second string as user data, which RowUserData
    // reads back from the model index.
    uikit::AddMarkupRow(list, QStringLiteral("<c #ff0000>13</c>800"), QStringLiteral("13800"));
    uikit::AddMarkupRow(list, QStringLiteral("139"), QStringLiteral("13900"));
    EXPECT_EQ(uikit::RowUserData(list->model()->index(1, 0)), QStringLiteral("13900"));

    std::vector<std::pair<QEvent::Type, int>> events;
    new uikit::ListRowEvents(list, [&events](QEvent::Type type, const QModelIndex& index) {
        // An event outside any row arrives with an invalid index and is recorded as row -1.
        events.emplace_back(type, index.isValid() ? index.row() : -1);
    });
    const QPoint second = list->visualItemRect(list->item(1)).center();
    QTest::mousePress(list->viewport(), Qt::RightButton, {}, second);
    QTest::mouseRelease(list->viewport(), Qt::RightButton, {}, second);
    // Other events may be recorded as well, so only the first two are checked: the press and the
    // release, both on row 1.
    ASSERT_GE(events.size(), 2U);
    EXPECT_EQ(events[0], std::make_pair(QEvent::MouseButtonPress, 1));
    EXPECT_EQ(events[1], std::make_pair(QEvent::MouseButtonRelease, 1));
    // A right press selects the row, so a context menu acts on it.
    EXPECT_EQ(list->currentRow(), 1);
}

}  // namespace
}  // namespace orvale::test
