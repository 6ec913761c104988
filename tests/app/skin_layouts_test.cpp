// SPDX-License-Identifier: GPL-3.0-or-later
// The skin: every layout builds without a Qt warning, carries the control names the windows look
// up, starts in its resting state, fits its texts, and every image it or the text markup names is
// in the resources and loads.
#include <gtest/gtest.h>

#include <QAbstractButton>
#include <QAbstractItemView>
#include <QApplication>
#include <QComboBox>
#include <QDirIterator>
#include <QFontInfo>
#include <QHBoxLayout>
#include <QImageReader>
#include <QLabel>
#include <QLineEdit>
#include <QMovie>
#include <QProgressBar>
#include <QRegularExpression>
#include <QSet>
#include <QSlider>
#include <QStackedWidget>
#include <QStyle>
#include <map>

#include "app/skin_fixture.h"

namespace {

using skin_test::LayoutNames;
using skin_test::LoadLayout;

class SkinLayouts : public ::testing::Test {
protected:
    // This runs once before any test of the suite, so every test finds the application and style
    // sheet in place.
    static void SetUpTestSuite() { skin_test::EnsureApplication(); }
};

// A list of control names separated by blanks.
QStringList Names(const char* list)
{
    // Empty parts are skipped, so doubled blanks in a list never yield an empty control name.
    return QString::fromLatin1(list).split(u' ', Qt::SkipEmptyParts);
}

// The control names each window looks up.
const std::map<QString, QStringList>& ControlNames()
{
    // Keys are layout base names, and there must be exactly one entry per name in LayoutNames.
    // at() on a missing key would throw.
    static const std::map<QString, QStringList> names = {
        {"login",
         Names("account password remember_password auto_login_chk login_btn progress "
               "delete_account server logo_btn web_site register_account retrieve_password "
               "app_lable bg closebtn minbtn maxbtn restorebtn")},
        {"skin",
         Names("tabs contact makecall callhistory nums num_0 num_1 num_2 num_3 num_4 num_5 "
               "num_6 num_7 num_8 num_9 num_* num_# phone_num backspace_button add_user_button "
               "dial_btn hangup_btn auto_complite_list info_panel calling_info_panel "
               "calling_info_lable calling_time_lable calling_contact_info_lable signal_level "
               "record_chk mute_mic mute_spk mic_volume_slider spk_volume_slider "
               "mic_speech_progress spk_speech_progress account_info_lable account_balance "
               "recharge_account account_link customer_service call_test app_icon menubtn "
               "app_lable bg closebtn minbtn maxbtn restorebtn contacter_list history_list")},
        {"call_pop", Names("caller answer hangup closebtn")},
        {"advertisement", Names("ad_title ad_btn1 ad_btn2 ad_btn3 closebtn")},
        {"unlock", Names("user password tip_info btn_ok retrieve_password closebtn")},
        {"sys_set",
         Names("tabs account_set basic_set sound_set recording_set safe_set account_name blance "
               "package_type account_detail modify_password password_protection recharge "
               "auto_login_after_startup auto_login_with_system_poweron top_most "
               "show_notify_icon popup_balloon view_count_20 view_count_50 view_count_100 "
               "key_tone call_tone play select audio_input_device audio_ouput_device "
               "echo_cancellation auto_volume noise_suppresion test_call enable_auto_recording "
               "recroding_name_type1 recroding_name_type2 recroding_folder "
               "change_recroding_folder view_recroding_file enable_encryption btn_ok btn_cancel "
               "btn_apply closebtn minbtn maxbtn restorebtn")},
        {"user_add",
         Names("name cellphone officephone homephone vantora btn_ok btn_cancel closebtn minbtn "
               "maxbtn restorebtn")},
        {"user_edit",
         Names("name cellphone officephone homephone vantora btn_ok btn_cancel closebtn minbtn "
               "maxbtn restorebtn")},
        {"msg_box", Names("title message buttons closebtn")},
        {"msg_box_4ac", Names("title message buttons closebtn web_show")},
        {"popup_menu", Names("menu")},
        {"popup_menu_item", Names("title underline arrow")},
        {"contact_item", Names("name phone")},
        {"call_histroy_item", Names("icon name add_user_button phone date talk_time record_btn")},
    };
    return names;
}

TEST_F(SkinLayouts, EveryLayoutBuildsWithoutWarningAndHasItsControls)
{
    // The sizes are compared first, so a layout without an entry fails here rather than inside
    // at() further down.
    ASSERT_EQ(ControlNames().size(), static_cast<size_t>(LayoutNames().size()));
    for (const QString& layout : LayoutNames()) {
        SCOPED_TRACE(layout.toStdString());
        // A fresh capture per layout keeps each layout's messages apart. Its destructor restores
        // the previous handler at the end of each pass.
        skin_test::MessageCapture capture;
        auto window = LoadLayout(layout);
        ASSERT_NE(window, nullptr);
        window->show();  // polishes every control with the style sheet
        QApplication::processEvents();
        // The root widget's object name must equal the layout's base name.
        EXPECT_EQ(window->objectName(), layout);
        QStringList missing;
        for (const QString& control : ControlNames().at(layout)) {
            if (window->findChild<QWidget*>(control) == nullptr) {
                missing << control;
            }
        }
        EXPECT_TRUE(missing.isEmpty()) << missing.join(' ').toStdString();
        EXPECT_TRUE(capture.Messages().isEmpty()) << capture.Messages().join('\n').toStdString();
    }
}

// One control of a freshly built layout; control is null when the layout or the name is missing.
struct LoadedControl {
    std::unique_ptr<QWidget> window;
    QWidget* control = nullptr;
};

LoadedControl LoadControl(const char* layout, const char* control)
{
    // When the layout cannot be built, control stays null, and the caller's ASSERT_NE reports it.
    LoadedControl loaded{LoadLayout(QString::fromLatin1(layout))};
    if (loaded.window) {
        loaded.control = loaded.window->findChild<QWidget*>(QString::fromLatin1(control));
    }
    return loaded;
}

// What kind of control a name must be, where the windows rely on it.
struct ControlKind {
    const char* layout;
    const char* control;
    const char* kind;
};

// Each row pairs a layout and control name with a kind string that KindProblem understands.
const ControlKind kKinds[] = {
    {"login", "account", "editable combo"},
    {"login", "password", "password edit"},
    {"login", "remember_password", "tick"},
    {"login", "auto_login_chk", "tick"},
    {"login", "progress", "button"},
    {"login", "server", "combo"},
    {"skin", "tabs", "pages 3"},
    {"skin", "contact", "exclusive option"},
    {"skin", "makecall", "exclusive option"},
    {"skin", "callhistory", "exclusive option"},
    {"skin", "phone_num", "edit"},
    {"skin", "record_chk", "tick"},
    {"skin", "mute_mic", "tick"},
    {"skin", "mute_spk", "tick"},
    {"skin", "mic_volume_slider", "slider 0-255"},
    {"skin", "spk_volume_slider", "slider 0-255"},
    {"skin", "mic_speech_progress", "progress"},
    {"skin", "spk_speech_progress", "progress"},
    {"skin", "auto_complite_list", "list"},
    {"skin", "contacter_list", "list"},
    {"skin", "history_list", "list"},
    {"skin", "signal_level", "markup label"},
    {"skin", "account_balance", "button"},
    {"sys_set", "tabs", "pages 5"},
    {"sys_set", "account_set", "exclusive option"},
    {"sys_set", "safe_set", "exclusive option"},
    {"sys_set", "auto_login_after_startup", "tick"},
    {"sys_set", "enable_encryption", "tick"},
    {"sys_set", "view_count_20", "exclusive option"},
    {"sys_set", "view_count_50", "exclusive option"},
    {"sys_set", "view_count_100", "exclusive option"},
    {"sys_set", "recroding_name_type1", "exclusive option"},
    {"sys_set", "recroding_name_type2", "exclusive option"},
    {"sys_set", "audio_input_device", "combo"},
    {"sys_set", "audio_ouput_device", "combo"},
    {"sys_set", "call_tone", "plain label"},
    {"sys_set", "recroding_folder", "plain label"},
    {"unlock", "password", "password edit"},
    {"unlock", "tip_info", "plain label"},
    {"user_add", "name", "edit"},
    {"user_edit", "vantora", "edit"},
    {"msg_box", "buttons", "row"},
    {"msg_box_4ac", "buttons", "row"},
    {"msg_box", "message", "wrapping label"},
    {"msg_box_4ac", "message", "wrapping label"},
    {"call_pop", "caller", "plain label"},
    {"advertisement", "ad_title", "markup label"},
    {"popup_menu_item", "title", "tick"},
    {"contact_item", "phone", "markup label"},
    {"call_histroy_item", "record_btn", "button"},
    // Names and numbers of callers and contacts never pass as markup.
    {"skin", "calling_contact_info_lable", "plain label"},
    {"skin", "account_info_lable", "plain label"},
    {"unlock", "user", "plain label"},
    {"sys_set", "account_name", "plain label"},
    {"call_histroy_item", "name", "plain label"},
    {"call_histroy_item", "date", "plain label"},
    {"call_histroy_item", "icon", "markup label"},
    {"call_histroy_item", "phone", "markup label"},
    {"contact_item", "name", "markup label"},
    {"msg_box", "title", "markup label"},
    {"msg_box_4ac", "title", "markup label"},
};

// Empty when the control is of the kind, else what is wrong.
std::string KindProblem(QWidget* w, const QString& kind)
{
    // A failed qobject_cast yields null, so each branch tests the type and the property in one
    // expression.
    auto* button = qobject_cast<QAbstractButton*>(w);
    auto* combo = qobject_cast<QComboBox*>(w);
    auto* edit = qobject_cast<QLineEdit*>(w);
    if (kind == "button") {
        return button ? "" : "not a button";
    }
    if (kind == "tick") {
        // Tick boxes and group options are both checkable buttons, and autoExclusive is what tells
        // them apart.
        return button && button->isCheckable() && !button->autoExclusive() ? "" : "not a tick box";
    }
    if (kind == "exclusive option") {
        return button && button->isCheckable() && button->autoExclusive()
                   ? ""
                   : "not an option of a group";
    }
    if (kind == "combo") {
        return combo ? "" : "not a combo";
    }
    if (kind == "editable combo") {
        return combo && combo->isEditable() ? "" : "not an editable combo";
    }
    if (kind == "edit") {
        // A plain edit must show its text as typed, while a password edit must mask it.
        return edit && edit->echoMode() == QLineEdit::Normal ? "" : "not a plain edit";
    }
    if (kind == "password edit") {
        return edit && edit->echoMode() == QLineEdit::Password ? "" : "not a password edit";
    }
    if (kind == "label") {
        return qobject_cast<QLabel*>(w) ? "" : "not a label";
    }
    if (kind == "plain label") {
        auto* label = qobject_cast<QLabel*>(w);
        return label && label->textFormat() == Qt::PlainText ? "" : "not a plain-text label";
    }
    if (kind == "markup label") {
        // Kit markup arrives as rich text.
        auto* label = qobject_cast<QLabel*>(w);
        return label && label->textFormat() == Qt::RichText ? "" : "not a rich-text label";
    }
    if (kind == "wrapping label") {
        auto* label = qobject_cast<QLabel*>(w);
        return label && label->wordWrap() ? "" : "not a word-wrapping label";
    }
    if (kind == "list") {
        return qobject_cast<QAbstractItemView*>(w) ? "" : "not a list";
    }
    if (kind == "progress") {
        auto* bar = qobject_cast<QProgressBar*>(w);
        // Speech levels arrive as 0..90, a silent line is shown as 10.
        return bar && bar->minimum() == 0 && bar->maximum() >= 90 ? "" : "not a 0..90 bar";
    }
    if (kind == "slider 0-255") {
        auto* slider = qobject_cast<QSlider*>(w);
        return slider && slider->minimum() == 0 && slider->maximum() == 255 ? ""
                                                                            : "not a 0..255 slider";
    }
    if (kind.startsWith("pages ")) {
        auto* stack = qobject_cast<QStackedWidget*>(w);
        // mid(6) skips the six characters of "pages ", so "pages 5" requires a stack of exactly 5
        // pages.
        return stack && stack->count() == kind.mid(6).toInt() ? "" : "wrong page count";
    }
    if (kind == "row") {
        // The message box spaces its buttons by the container's width, margins would overflow it.
        auto* row = qobject_cast<QHBoxLayout*>(w->layout());
        // This checks the control's own layout, not the control. QMargins::isNull holds only when
        // all four margins are zero.
        return row && row->contentsMargins().isNull() ? "" : "no margin-free horizontal layout";
    }
    // A kind string the function does not know returns a non-empty problem, so a misspelled table
    // entry fails the test.
    return "unknown kind";
}

TEST_F(SkinLayouts, ControlsAreOfTheKindTheWindowsUse)
{
    for (const ControlKind& entry : kKinds) {
        SCOPED_TRACE(std::string(entry.layout) + "/" + entry.control);
        const LoadedControl loaded = LoadControl(entry.layout, entry.control);
        ASSERT_NE(loaded.control, nullptr);
        EXPECT_EQ(KindProblem(loaded.control, QString::fromLatin1(entry.kind)), "");
    }
}

TEST_F(SkinLayouts, OptionGroupsAreSeparate)
{
    // Options of one group share a parent; two groups on one page would untick each other.
    auto settings = LoadLayout("sys_set");
    ASSERT_NE(settings, nullptr);
    // Qt groups auto-exclusive buttons by parent widget, so equal parents mean one group and
    // different parents mean separate groups.
    auto parentOf = [&](const char* name) {
        return settings->findChild<QWidget*>(name)->parentWidget();
    };
    EXPECT_EQ(parentOf("view_count_20"), parentOf("view_count_100"));
    EXPECT_EQ(parentOf("recroding_name_type1"), parentOf("recroding_name_type2"));
    EXPECT_NE(parentOf("view_count_20"), parentOf("recroding_name_type1"));
    EXPECT_NE(parentOf("account_set"), parentOf("view_count_20"));

    auto main = LoadLayout("skin");
    ASSERT_NE(main, nullptr);
    auto* makecall = main->findChild<QAbstractButton*>("makecall");
    auto* contact = main->findChild<QAbstractButton*>("contact");
    ASSERT_TRUE(makecall && contact);
    EXPECT_TRUE(makecall->isChecked());  // the dial pad page is the one shown first
    // Clicking one exclusive option must untick the other, which shows that both belong to one
    // group.
    contact->click();
    EXPECT_FALSE(makecall->isChecked());
}

// Controls whose visibility at start the windows count on.
struct StartState {
    const char* layout;
    const char* control;
    bool hidden;
};

// Each row names a layout, a control, and whether the control must start hidden.
const StartState kStartStates[] = {
    {"login", "login_btn", false},
    {"login", "progress", true},
    {"login", "maxbtn", true},
    {"login", "restorebtn", true},
    {"login", "closebtn", false},
    {"skin", "info_panel", false},
    {"skin", "auto_complite_list", true},
    {"skin", "calling_info_panel", true},
    {"skin", "nums", false},
    {"skin", "restorebtn", true},
    {"skin", "maxbtn", false},
    {"sys_set", "restorebtn", true},
    {"user_add", "restorebtn", true},
    {"user_edit", "restorebtn", true},
    {"popup_menu_item", "underline", true},
    {"popup_menu_item", "arrow", true},
};

TEST_F(SkinLayouts, StartInTheirRestingState)
{
    for (const StartState& entry : kStartStates) {
        SCOPED_TRACE(std::string(entry.layout) + "/" + entry.control);
        const LoadedControl loaded = LoadControl(entry.layout, entry.control);
        ASSERT_NE(loaded.control, nullptr);
        // The window is never shown here, so isHidden reports only an explicit hide from the
        // layout file and not the window's own state.
        EXPECT_EQ(loaded.control->isHidden(), entry.hidden);
    }
    auto main = LoadLayout("skin");
    ASSERT_NE(main, nullptr);
    // The page stack must open on its second page.
    EXPECT_EQ(main->findChild<QStackedWidget*>("tabs")->currentIndex(), 1);
}

// Checks the visible labels and buttons of a shown window: each is as wide as its text needs and
// set in the CJK font (a missing font shows boxes instead of Chinese).
void ExpectTextsFit(QWidget* window)
{
    // Events are processed first, so layouts settle before any width is read.
    QApplication::processEvents();
    for (QWidget* w : window->findChildren<QWidget*>()) {
        // A widget counts as visible only when it and all its ancestors are shown, so controls on
        // other stack pages are skipped.
        if (!w->isVisible()) {
            continue;
        }
        QString text;
        bool wraps = false;
        if (auto* label = qobject_cast<QLabel*>(w)) {
            text = label->text();
            wraps = label->wordWrap();
        } else if (auto* button = qobject_cast<QAbstractButton*>(w)) {
            text = button->text();
        }
        if (text.isEmpty()) {
            continue;
        }
        SCOPED_TRACE(w->objectName().toStdString());
        // QFontInfo reports the family actually resolved. A missing font therefore shows up as a
        // fallback family here, not as the requested name.
        EXPECT_EQ(QFontInfo(w->font()).family(), "WenQuanYi Micro Hei");
        // Word-wrapping labels can fold their text onto more lines, so their width is not held to
        // the minimum hint.
        if (!wraps) {
            EXPECT_GE(w->width(), w->minimumSizeHint().width()) << text.toStdString();
        }
    }
}

TEST_F(SkinLayouts, TextsFitAndUseTheChineseFont)
{
    // Every layout at its own size, on every page of its page stack.
    for (const QString& layout : LayoutNames()) {
        SCOPED_TRACE(layout.toStdString());
        auto window = LoadLayout(layout);
        ASSERT_NE(window, nullptr);
        window->show();
        ExpectTextsFit(window.get());
        // Each page is made current in turn, so that its children become visible and get checked.
        for (auto* pages : window->findChildren<QStackedWidget*>()) {
            for (int page = 0; page < pages->count(); ++page) {
                SCOPED_TRACE(page);
                pages->setCurrentIndex(page);
                ExpectTextsFit(window.get());
            }
        }
    }
    // The main window during a call, with the longest texts of the recording option.
    auto main = LoadLayout("skin");
    ASSERT_NE(main, nullptr);
    main->show();
    // Swapping the info panel for the call panel mimics a call in progress. The recording button
    // is then tried with each of its texts.
    main->findChild<QWidget*>("info_panel")->hide();
    main->findChild<QWidget*>("calling_info_panel")->show();
    auto* record = main->findChild<QAbstractButton*>("record_chk");
    ASSERT_NE(record, nullptr);
    for (const char* text : {"开始录音", "正在录音", "自动录音"}) {
        record->setText(QString::fromUtf8(text));
        ExpectTextsFit(main.get());
    }
}

TEST_F(SkinLayouts, StyleSheetKeepsTheLayoutsSizeLimits)
{
    // A min-height or min-width in the style sheet silently replaces the size a layout gives a
    // control (a 40 pixel button shrinks to the sheet's height).
    for (const QString& layout : LayoutNames()) {
        SCOPED_TRACE(layout.toStdString());
        auto window = LoadLayout(layout);
        ASSERT_NE(window, nullptr);
        // The limits are recorded before show, because showing polishes the widgets with the style
        // sheet. Any change made there then appears in the comparison.
        std::map<QWidget*, std::pair<QSize, QSize>> limits;
        for (QWidget* w : window->findChildren<QWidget*>()) {
            limits[w] = {w->minimumSize(), w->maximumSize()};
        }
        window->show();
        QApplication::processEvents();
        for (const auto& [w, limit] : limits) {
            EXPECT_TRUE(w->minimumSize() == limit.first && w->maximumSize() == limit.second)
                << w->objectName().toStdString() << ": minimum " << limit.first.width() << "x"
                << limit.first.height() << " became " << w->minimumWidth() << "x"
                << w->minimumHeight();
        }
    }
}

TEST_F(SkinLayouts, BackgroundFollowsTheSkinSetting)
{
    // The "skin" setting picks bg, bg1 or bg2 by the property "skin" of the control "bg".
    for (const char* layout : {"login", "skin"}) {
        SCOPED_TRACE(layout);
        auto window = LoadLayout(QString::fromLatin1(layout));
        ASSERT_NE(window, nullptr);
        QWidget* bg = window->findChild<QWidget*>("bg");
        ASSERT_NE(bg, nullptr);
        window->show();
        QSet<QRgb> colours;
        for (int skin : {0, 1, 2}) {
            bg->setProperty("skin", skin);
            // After a dynamic property changes, Qt does not apply property selectors again by
            // itself, so unpolish and polish apply the sheet anew.
            bg->style()->unpolish(bg);
            bg->style()->polish(bg);
            // A point on the background beside the cards, below the caption.
            colours.insert(bg->grab().toImage().pixel(3, bg->height() / 2));
        }
        // Three distinct colours prove that each skin value selects its own background.
        EXPECT_EQ(colours.size(), 3);
    }
}

TEST_F(SkinLayouts, IconOnlyButtonsCarryAnAccessibleName)
{
    for (const QString& layout : LayoutNames()) {
        auto window = LoadLayout(layout);
        ASSERT_NE(window, nullptr);
        for (auto* button : window->findChildren<QAbstractButton*>()) {
            // Only buttons with an icon and no text are checked, since a button with text already
            // has a readable label.
            if (button->text().isEmpty() && !button->icon().isNull()) {
                EXPECT_FALSE(button->accessibleName().isEmpty())
                    << layout.toStdString() << "/" << button->objectName().toStdString();
            }
        }
    }
}

// The image file names the windows put into text markup, menus and the background; the skin
// answers each by its base name.
const char* const kMarkupImages[] = {
    "bg.png",
    "bg1.png",
    "bg2.png",
    "logo_s.png",
    "menu_check.png",
    "level_1.png",
    "level_2.png",
    "level_3.png",
    "level_4.png",
    "level_5.png",
    "icon_phone.png",
    "icon_phone_a.png",
    "icon_phone_b.png",
    "icon_phone_c.png",
    "list_icon_a.png",
    "list_icon_b.png",
    "btn_bg.png",
    "btn_hot.png",
    "btn_push.png",
    "icon_history_out_s.png",
    "icon_history_inc_s.png",
    "icon_history_missed_s.png",
    "icon_history_out_b.png",
    "icon_history_inc_b.png",
    "icon_history_missed_b.png",
    "progress.gif",
};

TEST_F(SkinLayouts, EveryNamedImageIsThereAndLoads)
{
    QStringList paths;
    for (const char* file : kMarkupImages) {
        // section('.', 0, -2) drops the last extension, so "bg1.png" becomes "bg1". The .svg, .png
        // and .gif files are then tried in that order, and the first that exists is used.
        const QString base = QString::fromLatin1(file).section('.', 0, -2);
        QString found;
        for (const char* suffix : {".svg", ".png", ".gif"}) {
            const QString path = ":/skin/images/" + base + suffix;
            if (QFile::exists(path)) {
                found = path;
                break;
            }
        }
        // A name that is not found still adds an empty path to the list, and the reading loop
        // below skips it.
        EXPECT_FALSE(found.isEmpty()) << file;
        paths << found;
    }
    // Images the layouts and the style sheet refer to directly.
    static const QRegularExpression reference(QStringLiteral(":/skin/images/[A-Za-z0-9_.]+"));
    QStringList sources = {":/skin/orvale.qss"};
    for (const QString& layout : LayoutNames()) {
        sources << ":/skin/" + layout + ".ui";
    }
    for (const QString& source : sources) {
        const QString text = skin_test::ReadResource(source);
        // Empty text means the source is missing or unreadable, and a missing source would hide
        // its references.
        ASSERT_FALSE(text.isEmpty()) << source.toStdString();
        for (const auto& match : reference.globalMatch(text)) {
            paths << match.captured();
        }
    }
    // And everything in the image folder, so no broken file hides there.
    for (QDirIterator it(":/skin/images"); it.hasNext();) {
        paths << it.next();
    }
    // Duplicates are removed so that each file is decoded once, even when markup, layouts and the
    // folder listing all name it.
    paths.removeDuplicates();
    for (const QString& path : paths) {
        if (path.isEmpty()) {
            continue;
        }
        QImageReader reader(path);
        // read() returns a null image when decoding fails, and errorString says why.
        EXPECT_FALSE(reader.read().isNull())
            << path.toStdString() << ": " << reader.errorString().toStdString();
    }
}

TEST_F(SkinLayouts, ProgressAnimationPlaysInQMovie)
{
    QMovie movie(":/skin/images/progress.gif");
    ASSERT_TRUE(movie.isValid());
    // More than one frame is required, because a single frame would not animate.
    ASSERT_GT(movie.frameCount(), 1);
    for (int i = 0; i < movie.frameCount(); ++i) {
        ASSERT_TRUE(movie.jumpToFrame(i));
        const QImage frame = movie.currentImage();
        ASSERT_FALSE(frame.isNull());
        // The dots are drawn: every frame holds both the card's white and the accent blue.
        EXPECT_EQ(frame.pixelColor(0, 0), QColor(Qt::white));
        EXPECT_LT(frame.pixelColor(frame.width() / 2, frame.height() / 2).red(), 0xc0);
    }
}

}  // namespace
