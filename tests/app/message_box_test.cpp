// SPDX-License-Identifier: GPL-3.0-or-later
// The client's message box on the offscreen platform: buttons and results of every style, the
// close button, the text growth limit, the unknown-account form and its terms link.
#include <gtest/gtest.h>

#include <QAbstractButton>
#include <QDesktopServices>
#include <QDir>
#include <QLabel>
#include <QUrl>

#include "app/dialogs/message_box.h"
#include "app/skin_style.h"
#include "common/settings.h"
#include "uikit/qt_test_app.h"

namespace orvale::test {
namespace {

using app::CMessageBox;

// The buttons of the row, left to right, as "name:text".
QStringList ButtonRow(CMessageBox& box)
{
    QList<QAbstractButton*> buttons =
        box.Find<QWidget>(QStringLiteral("buttons"))->findChildren<QAbstractButton*>();
    // findChildren need not return the buttons in on-screen order, so they are sorted by x to read
    // the row left to right, as the expected lists are written.
    std::sort(buttons.begin(), buttons.end(),
              [](QAbstractButton* a, QAbstractButton* b) { return a->x() < b->x(); });
    QStringList row;
    for (QAbstractButton* button : buttons) {
        // Each entry joins object name and caption, such as "btn_ok:确定", so one comparison checks
        // which buttons exist, their order and their texts.
        row << button->objectName() + u':' + button->text();
    }
    return row;
}

class MessageBoxTest : public ::testing::Test {
protected:
    void SetUp() override
    {
        GuiApp();
        UseSkinStyle();
    }
    void TearDown() override
    {
        // A scripted answer still pending means a box the test expected was never shown. Clearing
        // it keeps it from answering a box in the next test.
        EXPECT_EQ(CMessageBox::PendingAnswers(), 0) << "a scripted answer found no box";
        CMessageBox::ClearAnswers();
    }
};

TEST_F(MessageBoxTest, EveryStyleOffersItsButtonsAndEachButtonGivesItsResult)
{
    // For each style, row lists the buttons left to right, and results gives what each of those
    // buttons returns, in the same order.
    struct Case {
        int style;
        QStringList row;
        std::vector<int> results;
    };
    const Case cases[] = {
        {0, {"btn_ok:确定"}, {1}},
        {1, {"btn_ok:确定", "btn_cancel:取消"}, {1, 2}},
        {2, {"btn_abort:终止", "btn_retry:重试", "btn_ignore:忽略"}, {3, 4, 5}},
        {3, {"btn_yes:是", "btn_no:否", "btn_cancel:取消"}, {6, 7, 2}},
        {4, {"btn_yes:是", "btn_no:否"}, {6, 7}},
        {5, {"btn_retry:重试", "btn_cancel:取消"}, {4, 2}},
    };
    for (const Case& c : cases) {
        // One box is shown per button. For example, style 3's third entry clicks btn_cancel and
        // expects 2.
        for (size_t i = 0; i < c.results.size(); ++i) {
            QStringList row;
            int left = -1;
            int right = -1;
            // The object name is the part before the colon, so "btn_retry:重试" scripts a click on
            // btn_retry.
            const QString name = c.row[static_cast<int>(i)].section(u':', 0, 0);
            // The callback inspects the box while it is shown, before the named button answers it,
            // as the close test further down relies on.
            CMessageBox::SetNextAnswer(name, [&](CMessageBox& box) {
                row = ButtonRow(box);
                // The row is centred: as much room before the first button as after the last.
                auto* container = box.Find<QWidget>(QStringLiteral("buttons"));
                QList<QAbstractButton*> buttons = container->findChildren<QAbstractButton*>();
                // first starts at the container's width and last at zero, so the min and max find
                // the outermost button edges. geometry().right() + 1 is the first pixel past a
                // button: in a 300-wide container with buttons spanning 60 to 239, left is 60 and
                // right is 300 - 240 = 60.
                int first = container->width();
                int last = 0;
                for (QAbstractButton* button : buttons) {
                    first = std::min(first, button->x());
                    last = std::max(last, button->geometry().right() + 1);
                }
                left = first;
                right = container->width() - last;
            });
            const int result = app::ShowMessageBox(nullptr, QStringLiteral("text"),
                                                   QStringLiteral("caption"), c.style);
            EXPECT_EQ(result, c.results[i]) << "style " << c.style << " " << name.toStdString();
            EXPECT_EQ(row, c.row) << "style " << c.style;
            // left must be positive, so the row never starts flush at the edge. The allowed
            // imbalance grows by 3 pixels per button, so a three-button row may be off by up to 9.
            EXPECT_GT(left, 0) << "style " << c.style;
            EXPECT_LE(std::abs(left - right), 3 * static_cast<int>(c.row.size()))
                << "style " << c.style << " left " << left << " right " << right;
        }
    }
}

TEST_F(MessageBoxTest, CloseButtonAndSystemCloseGiveEight)
{
    // The close button answers with kIdClose instead of either row button's result.
    CMessageBox::SetNextAnswer(QStringLiteral("closebtn"));
    EXPECT_EQ(app::ShowMessageBox(nullptr, QStringLiteral("删除?"), QStringLiteral("删除帐户信息"),
                                  app::kMbYesNo),
              app::kIdClose);

    CMessageBox box(nullptr, QStringLiteral("text"), QStringLiteral("caption"), app::kMbYesNo);
    // The callback closes the box before btn_no can be clicked, so Run returns kIdClose rather
    // than btn_no's result.
    CMessageBox::SetNextAnswer(QStringLiteral("btn_no"), [](CMessageBox& shown) {
        shown.close();  // the window manager's close comes first
    });
    EXPECT_EQ(box.Run(), app::kIdClose);
}

TEST_F(MessageBoxTest, LongTextGrowsTheBoxUpTo250PixelsShortTextKeepsTheLayoutSize)
{
    struct Case {
        QString text;
        int minHeight;  // inclusive
        // Also inclusive. 250 is the cap the test's name speaks of.
        int maxHeight;
    };
    const QString line = QStringLiteral("一行文字");
    // One line keeps the layout's 160. Six lines grow the box below the cap. Sixty lines, or 400
    // characters wrapped into many lines, both stop at exactly 250.
    const Case cases[] = {
        {line, 160, 160},                               // the layout's own height
        {QStringList(6, line).join(u'\n'), 161, 249},   // grows, not to the limit
        {QStringList(60, line).join(u'\n'), 250, 250},  // capped
        {QString(400, u'字'), 250, 250},                // one long wrapped line
    };
    for (const Case& c : cases) {
        int height = 0;
        int width = 0;
        bool textFits = false;
        CMessageBox::SetNextAnswer(QStringLiteral("btn_ok"), [&](CMessageBox& box) {
            height = box.height();
            width = box.width();
            auto* message = box.Find<QLabel>(QStringLiteral("message"));
            // heightForWidth at the label's current width is the height its text needs. If that is
            // no more than the label's height, no line is cut off.
            textFits = message->heightForWidth(message->width()) <= message->height();
        });
        app::ShowMessageBox(nullptr, c.text, QStringLiteral("caption"), app::kMbOk);
        EXPECT_GE(height, c.minHeight) << c.text.size();
        EXPECT_LE(height, c.maxHeight) << c.text.size();
        // Every case keeps the width at 340: only the height changes.
        EXPECT_EQ(width, 340);
        // Only cases below the cap must fit; at 250 the text may need more room than the label
        // has.
        if (c.maxHeight < 250) {
            EXPECT_TRUE(textFits) << "the grown label shows the whole text";
        }
    }
}

TEST_F(MessageBoxTest, TextAndCaptionAreShownAsPlainText)
{
    QString message;
    QString title;
    CMessageBox::SetNextAnswer(QStringLiteral("btn_ok"), [&](CMessageBox& box) {
        message = box.Find<QLabel>(QStringLiteral("message"))->text();
        title = box.Find<QLabel>(QStringLiteral("title"))->text();
    });
    // The text carries tags and braces. Getting them back unchanged shows they were not rewritten.
    // The title is only checked with contains, so it may be wrapped in other text.
    app::ShowMessageBox(nullptr, QStringLiteral("<b>1001</b>{b}"), QStringLiteral("登陆失败"),
                        app::kMbOk);
    EXPECT_EQ(message, QStringLiteral("<b>1001</b>{b}"));
    EXPECT_TRUE(title.contains(QStringLiteral("登陆失败"))) << title.toStdString();
}

// Receives the addresses the box asks the desktop to open.
class UrlSink : public QObject {
    Q_OBJECT

public:
    QList<QUrl> urls;

public slots:
    void Open(const QUrl& url) { urls << url; }
};

TEST_F(MessageBoxTest, SpecialFormLinksToTheTermsAndStaysOpen)
{
    // Provisions web_site. The link's expected address below is this base followed by
    // fbpolicy.html.
    ASSERT_FALSE(ApplyProvisioning("web_site=http://svc.test/\n", "test"));
    UrlSink sink;
    // Routes http addresses opened through QDesktopServices to sink.Open instead of a browser. The
    // handler is removed after Run so later tests are unaffected.
    QDesktopServices::setUrlHandler(QStringLiteral("http"), &sink, "Open");
    bool hasLink = false;
    bool openAfterLink = false;
    CMessageBox::SetNextAnswer(QStringLiteral("btn_ok"), [&](CMessageBox& box) {
        auto* link = box.Find<QAbstractButton>(QStringLiteral("web_show"));
        hasLink = link != nullptr;
        if (link != nullptr) {
            link->click();
        }
        // Read after the click: the link opens the page but leaves the box up, and btn_ok still
        // answers it with kIdOk.
        openAfterLink = box.isVisible();
        // The answer's screenshot, kept beside the other test pictures.
        QDir().mkpath(QStringLiteral(ORVALE_BINARY_DIR "/artifacts"));
        box.grab().save(QStringLiteral(ORVALE_BINARY_DIR "/artifacts/message-box-404.png"));
    });
    // The fifth argument true asks for the form with the web_show link. The ShowMessageBox call
    // further down builds the plain form without it.
    app::CMessageBox box(nullptr, QStringLiteral("账号不存在"), QStringLiteral("登陆失败"),
                         app::kMbOk, true);
    EXPECT_EQ(box.Run(), app::kIdOk);
    QDesktopServices::unsetUrlHandler(QStringLiteral("http"));
    EXPECT_TRUE(hasLink);
    EXPECT_TRUE(openAfterLink);
    ASSERT_EQ(sink.urls.size(), 1);
    EXPECT_EQ(sink.urls[0].toString(), QStringLiteral("http://svc.test/fbpolicy.html"));

    // The plain form has no link.
    CMessageBox::SetNextAnswer(QStringLiteral("btn_no"), [&](CMessageBox& shown) {
        hasLink = shown.Find<QAbstractButton>(QStringLiteral("web_show")) != nullptr;
        shown.grab().save(QStringLiteral(ORVALE_BINARY_DIR "/artifacts/message-box.png"));
    });
    app::ShowMessageBox(nullptr, QStringLiteral("您确定要删除该帐户记录?"),
                        QStringLiteral("删除帐户信息"), app::kMbYesNo);
    EXPECT_FALSE(hasLink);
}

}  // namespace
}  // namespace orvale::test

#include "message_box_test.moc"
