// SPDX-License-Identifier: GPL-3.0-or-later
// Renders every layout of the skin to a PNG file so the windows can be looked at without the
// program: skin_render OUTDIR. The main window is also drawn in its other states (call,
// suggestions, contacts and history with sample rows), the background variants and a popup menu.
// QT_SCALE_FACTOR=2 gives the 200 % pictures.
#include <QAbstractButton>
#include <QApplication>
#include <QDir>
#include <QLabel>
#include <QLayout>
#include <QLineEdit>
#include <QListWidget>
#include <QMenu>
#include <QMovie>
#include <QProgressBar>
#include <QPushButton>
#include <QStackedWidget>
#include <QStyle>
#include <cstdio>

#include "app/skin_fixture.h"

namespace {

QString g_outDir;

// Writes the window to g_outDir as name plus ".png". It shows the window and runs one pass of the
// event loop first, so pending layout and polish events are handled before grab paints it. A
// failed write is only reported on stderr, so main still returns 0.
void Save(QWidget* window, const QString& name)
{
    window->show();
    QApplication::processEvents();
    const QString path = QDir(g_outDir).filePath(name + ".png");
    if (!window->grab().save(path)) {
        std::fprintf(stderr, "cannot write %s\n", qPrintable(path));
    }
}

template <typename T>
T* Find(QWidget* window, const char* name)
{
    // findChild searches every descendant by object name and returns null when nothing of type T
    // has that name. Callers that dereference the result directly depend on the layout containing
    // that name.
    return window->findChild<T*>(QString::fromLatin1(name));
}

// Tries QLabel, then QAbstractButton, then QLineEdit, and uses the first match. A name that is
// missing, or belongs to any other widget type, is silently ignored.
void SetText(QWidget* window, const char* name, const QString& text)
{
    if (auto* label = Find<QLabel>(window, name)) {
        label->setText(text);
    } else if (auto* button = Find<QAbstractButton>(window, name)) {
        button->setText(text);
    } else if (auto* edit = Find<QLineEdit>(window, name)) {
        edit->setText(text);
    }
}

void Show(QWidget* window, const char* name, bool visible)
{
    // A missing name is a silent no-op, so a layout without that child is still saved.
    if (auto* w = Find<QWidget>(window, name)) {
        w->setVisible(visible);
    }
}

QString Img(const char* base)
{
    // Builds an HTML image tag for an SVG under the skin/images resource path. For example,
    // Img("level_4") gives <img src=":/skin/images/level_4.svg"/>, which a label draws only when
    // it treats its text as rich text.
    return QStringLiteral("<img src=\":/skin/images/%1.svg\"/>").arg(QLatin1String(base));
}

// Sample rows as the main window builds them from the row layouts.
void AddRow(QListWidget* list, std::unique_ptr<QWidget> row, int height)
{
    // The item is created with the list as its parent, so the list owns it. The width of 0 in the
    // size hint leaves the width to the list and fixes only the row height.
    auto* item = new QListWidgetItem(list);
    item->setSizeHint(QSize(0, height));
    // release() stops the unique_ptr from deleting the row, because setItemWidget hands the widget
    // to the list.
    list->setItemWidget(item, row.release());
}

void FillContacts(QWidget* main)
{
    auto* list = Find<QListWidget>(main, "contacter_list");
    struct Sample {
        const char* indent;
        const char* name;
        const char* icon;
        const char* number;
    };
    const Sample samples[] = {
        {"list_icon_b", "张伟", "icon_phone", "13800138000"},
        {nullptr, "", "icon_phone_b", "010-62345678"},
        {nullptr, "李娜", "icon_phone_a", "021-55501234"},
        {"list_icon_a", "王芳", "icon_phone", "13912345678"},
        {nullptr, "客服中心", "icon_phone_c", "80001 [免费通话]"},
    };
    for (const Sample& s : samples) {
        auto row = skin_test::LoadLayout("contact_item");
        // Samples with a null indent get three non-breaking spaces instead of an icon before the
        // name.
        const QString lead = s.indent ? Img(s.indent) : QStringLiteral("&nbsp;&nbsp;&nbsp;");
        SetText(row.get(), "name", lead + "&nbsp;" + QString::fromUtf8(s.name));
        SetText(row.get(), "phone", Img(s.icon) + "&nbsp;" + QString::fromUtf8(s.number));
        // Every contact row gets the same 24-pixel height.
        AddRow(list, std::move(row), 24);
    }
}

void FillHistory(QWidget* main)
{
    auto* list = Find<QListWidget>(main, "history_list");
    struct Sample {
        const char* icon;
        const char* name;
        const char* number;
        const char* date;
        const char* talk;
        bool record;
    };
    const Sample samples[] = {
        {"icon_history_out_b", "张伟", "13800138000", "2026-12-16 09:12", "00:03:25", true},
        {"icon_history_inc_s", "", "13577778888", "2026-12-15 18:40", "00:00:42", false},
        {"icon_history_missed_s", "李娜", "021-55501234", "2026-12-15 08:03", "00:00:00", false},
        {"icon_history_out_s", "语音测试", "80002", "2026-12-14 21:30", "00:00:12", false},
    };
    bool first = true;
    for (const Sample& s : samples) {
        auto row = skin_test::LoadLayout("call_histroy_item");
        SetText(row.get(), "icon", Img(s.icon));
        // An empty name string means an unnamed number. The name label is then hidden and
        // add_user_button is shown, as in the second sample.
        const bool named = *s.name != '\0';
        SetText(row.get(), "name", QString::fromUtf8(s.name));
        Show(row.get(), "name", named);
        Show(row.get(), "add_user_button", !named);
        SetText(row.get(), "phone", Img("icon_phone") + "&nbsp;" + QString::fromUtf8(s.number));
        SetText(row.get(), "date", QString::fromUtf8(s.date));
        SetText(row.get(), "talk_time", QString::fromUtf8(s.talk));
        Show(row.get(), "record_btn", s.record);
        // Only the first sample gets a 48-pixel row, twice the 24 of the others, and that same row
        // is made current after the loop.
        AddRow(list, std::move(row), first ? 48 : 24);
        first = false;
    }
    list->setCurrentRow(0);
}

void RenderMain()
{
    // One window is loaded and changed step by step, and each Save captures everything set so far.
    // So order matters: for example, the call panel and phone_num text set for skin_call are still
    // present in the contacts and history pictures.
    auto main = skin_test::LoadLayout("skin");
    SetText(main.get(), "account_info_lable", QString::fromUtf8("8613800138000 [在线]"));
    SetText(main.get(), "account_balance", QString::fromUtf8("余额: 128.50 元"));
    SetText(main.get(), "customer_service", QString::fromUtf8("客服热线: 80001"));
    SetText(main.get(), "call_test", QString::fromUtf8("语音测试: 80002"));
    SetText(main.get(), "signal_level", Img("level_4"));
    Save(main.get(), "skin");

    SetText(main.get(), "phone_num", "138");
    Show(main.get(), "info_panel", false);
    Show(main.get(), "auto_complite_list", true);
    auto* suggest = Find<QListWidget>(main.get(), "auto_complite_list");
    for (const char* entry : {"<font color=#ff0000>138</font>00138000 [张伟]",
                              "1391<font color=#ff0000>138</font>5678 [王芳]"}) {
        auto* item = new QListWidgetItem(suggest);
        // Each suggestion row is 17 + 8 = 25 pixels high.
        item->setSizeHint(QSize(0, 17 + 8));
        // The label is created without a parent; setItemWidget places it inside the list, and a
        // 15-pixel left margin indents its text.
        auto* label = new QLabel(QString::fromUtf8(entry));
        label->setContentsMargins(15, 0, 0, 0);
        suggest->setItemWidget(item, label);
    }
    Save(main.get(), "skin_suggest");

    Show(main.get(), "auto_complite_list", false);
    Show(main.get(), "calling_info_panel", true);
    SetText(main.get(), "phone_num", "13800138000");
    SetText(main.get(), "calling_contact_info_lable", QString::fromUtf8("[张伟] 13800138000"));
    SetText(main.get(), "calling_info_lable", QString::fromUtf8("呼叫接通"));
    SetText(main.get(), "calling_time_lable", "01:02:05");
    SetText(main.get(), "record_chk", QString::fromUtf8("正在录音"));
    // These Find results are dereferenced without a check, so record_chk, mute_spk and both
    // progress bars must exist in the skin layout.
    Find<QAbstractButton>(main.get(), "record_chk")->setChecked(true);
    Find<QAbstractButton>(main.get(), "mute_spk")->setChecked(true);
    Find<QProgressBar>(main.get(), "mic_speech_progress")->setValue(60);
    Find<QProgressBar>(main.get(), "spk_speech_progress")->setValue(10);
    Save(main.get(), "skin_call");

    Find<QAbstractButton>(main.get(), "contact")->setChecked(true);
    // The contacts picture pairs the contact button with tab page 0, and the history picture pairs
    // callhistory with page 2. nums stays hidden for every later picture.
    Find<QStackedWidget>(main.get(), "tabs")->setCurrentIndex(0);
    Show(main.get(), "nums", false);
    FillContacts(main.get());
    Save(main.get(), "skin_contacts");

    Find<QAbstractButton>(main.get(), "callhistory")->setChecked(true);
    Find<QStackedWidget>(main.get(), "tabs")->setCurrentIndex(2);
    FillHistory(main.get());
    Save(main.get(), "skin_history");

    // The two other backgrounds.
    auto* bg = Find<QWidget>(main.get(), "bg");
    // The pictures skin_bg1 and skin_bg2 are produced with bg's "skin" property set to 1 and 2.
    for (int skin : {1, 2}) {
        bg->setProperty("skin", skin);
        // Style sheet rules that select on a dynamic property are not reapplied when the property
        // changes. Without the unpolish and polish, both pictures would keep the previous
        // background.
        bg->style()->unpolish(bg);
        bg->style()->polish(bg);
        Save(main.get(), QStringLiteral("skin_bg%1").arg(skin));
    }
}

void RenderMenu()
{
    // The menu lives on the stack. The submenu made by addMenu, and every action, belong to it.
    // The checked entries and the disabled last entry put the checkmark and disabled appearances
    // into one picture.
    QMenu menu;
    menu.addAction(QString::fromUtf8("添加新联系人"));
    menu.addAction(QString::fromUtf8("帐户充值"));
    menu.addSeparator();
    QMenu* options = menu.addMenu(QString::fromUtf8("显示选项"));
    QAction* top = options->addAction(QString::fromUtf8("顶端显示"));
    top->setCheckable(true);
    top->setChecked(true);
    menu.addAction(QString::fromUtf8("设置"));
    QAction* locked = menu.addAction(QString::fromUtf8("锁定ORVALE"));
    locked->setCheckable(true);
    locked->setChecked(true);
    menu.addSeparator();
    menu.addAction(QString::fromUtf8("退出"))->setEnabled(false);
    // popup shows the menu at the screen origin. Save then shows it again and grabs it, and hide
    // closes it before the function returns.
    menu.popup(QPoint(0, 0));
    Save(&menu, "menu");
    menu.hide();
}

}  // namespace

int main(int argc, char** argv)
{
    // Exactly one argument, the output directory, is accepted; anything else exits with code 2.
    if (argc != 2) {
        std::fprintf(stderr, "usage: %s OUTDIR\n", argv[0]);
        return 2;
    }
    g_outDir = QString::fromLocal8Bit(argv[1]);
    // mkpath also creates missing parent directories. Its result is not checked, so a failure
    // shows up later as one "cannot write" message per picture.
    QDir().mkpath(g_outDir);
    // Runs before any layout is loaded, since Qt widgets cannot be built before a QApplication
    // exists.
    skin_test::EnsureApplication();

    for (const QString& name : skin_test::LayoutNames()) {
        auto window = skin_test::LoadLayout(name);
        // A layout that fails to build is reported and skipped, and the remaining layouts are
        // still rendered.
        if (!window) {
            std::fprintf(stderr, "cannot build %s\n", qPrintable(name));
            continue;
        }
        if (name == "msg_box" || name == "msg_box_4ac") {
            SetText(window.get(), "title",
                    Img("logo_s") + QString::fromUtf8("&nbsp;<b>登陆失败</b>"));
            SetText(window.get(), "message", QString::fromUtf8("账号不存在"));
            // The box's buttons as the program adds them: spacer, button, spacer, button, spacer.
            if (auto* row = Find<QWidget>(window.get(), "buttons")) {
                auto* layout = row->layout();
                // Adding an expanding spacer before the loop and one after each button gives three
                // spacers around two fixed 70x26 buttons. The spacers share the free width, so the
                // buttons stay centred and apart.
                layout->addItem(new QSpacerItem(0, 0, QSizePolicy::Expanding));
                for (const char* text : {"是", "否"}) {
                    auto* button = new QPushButton(QString::fromUtf8(text));
                    button->setFixedSize(70, 26);
                    layout->addWidget(button);
                    layout->addItem(new QSpacerItem(0, 0, QSizePolicy::Expanding));
                }
            }
        } else if (name == "advertisement") {
            SetText(window.get(), "ad_title",
                    Img("logo_s") + QString::fromUtf8("&nbsp;<b>冬季充值优惠</b>"));
            SetText(window.get(), "ad_btn1", QString::fromUtf8("充值100元送20元通话费"));
            SetText(window.get(), "ad_btn2", QString::fromUtf8("国际长途低至0.1元/分钟"));
            // ad_btn3 is given empty text, so only two offers carry wording.
            SetText(window.get(), "ad_btn3", QString());
        } else if (name == "call_pop") {
            SetText(window.get(), "caller", QString::fromUtf8("[张伟] 13800138000"));
        } else if (name == "sys_set") {
            // A fresh installation's choices, as the dialog shows them.
            for (const char* option :
                 {"auto_login_with_system_poweron", "top_most", "show_notify_icon", "popup_balloon",
                  "view_count_50", "key_tone", "echo_cancellation", "auto_volume",
                  "noise_suppresion", "recroding_name_type2", "enable_encryption"}) {
                // Every option listed must be a button in sys_set, since the result is
                // dereferenced unchecked.
                Find<QAbstractButton>(window.get(), option)->setChecked(true);
            }
            SetText(window.get(), "account_name", "8613800138000");
            SetText(window.get(), "blance", QString::fromUtf8("128.50 元"));
            SetText(window.get(), "call_tone", "/home/user/sounds/ring.wav");
            SetText(window.get(), "recroding_folder",
                    "/home/user/Documents/ORVALE-Desktop/8613800138000/record");
        } else if (name == "unlock") {
            SetText(window.get(), "user", "8613800138000");
            SetText(window.get(), "tip_info", QString::fromUtf8("密码输入错误!"));
        }
        // Each layout is first saved in its plain state under its own name; login and sys_set then
        // add further pictures from the same window.
        Save(window.get(), name);
        if (name == "login") {
            // Waiting for the registration: the button gives way to the animation.
            Show(window.get(), "login_btn", false);
            Show(window.get(), "progress", true);
            QMovie movie(":/skin/images/progress.gif");
            for (int frame = 0; frame <= 3; ++frame) {
                // Stepping through frames 0 to 3 leaves frame 3 as the current pixmap, which
                // becomes the icon of the progress button.
                movie.jumpToFrame(frame);  // a GIF is read frame after frame
            }
            Find<QAbstractButton>(window.get(), "progress")->setIcon(QIcon(movie.currentPixmap()));
            Save(window.get(), "login_wait");
        }
        if (name == "sys_set") {
            auto* pages = Find<QStackedWidget>(window.get(), "tabs");
            // Page 0 is already in the plain sys_set picture, so only pages 1 to count-1 are
            // saved, as sys_set_1, sys_set_2 and so on. A stack with one page adds none.
            for (int page = 1; page < pages->count(); ++page) {
                pages->setCurrentIndex(page);
                Save(window.get(), QStringLiteral("sys_set_%1").arg(page));
            }
        }
    }
    RenderMain();
    RenderMenu();
    return 0;
}
