// SPDX-License-Identifier: GPL-3.0-or-later
// The main window in process on the offscreen platform with its real engine and the account's real
// user store: going online once, the call area through the engine's events, the incoming-call
// popup and the lock, call records written to the store, suggestions from the dial pad, the
// quality image, and a dial button that has nothing to do.
#include <gtest/gtest.h>

#include <QAbstractButton>
#include <QDir>
#include <QLabel>
#include <QLineEdit>
#include <QListWidget>
#include <QSlider>
#include <QStackedWidget>
#include <memory>

#include "app/app_test_env.h"
#include "app/main/call_area.h"
#include "app/main/engine_events.h"
#include "app/main/main_panel.h"
#include "app/popups/calling_pop_window.h"
#include "app/posted_events.h"
#include "app/shell/engine_driver.h"
#include "common/settings.h"
#include "data/app_settings.h"
#include "data/folders.h"
#include "data/user_store.h"
#include "uikit/list_rows.h"
#include "uikit/qt_test_app.h"

namespace orvale::test {
namespace {

using app::EngineCallLog;
using app::PanelMode;

class MainPanelTest : public ::testing::Test {
protected:
    void SetUp() override
    {
        GuiApp();
        home_.Enter();
        ResetBaseFolder();
        CreateStartupFolders();
        main_ = std::make_unique<app::MainPanel>();
        ASSERT_TRUE(main_->Create());
        main_->hide();
        ASSERT_NE(main_->Engine(), nullptr);
        main_->SetAccount(QStringLiteral("1001"), QStringLiteral("pw1001"));
    }

    void TearDown() override
    {
        main_.reset();
        UserStore::Instance().CloseUserStore();
        ResetBaseFolder();
    }

    template <typename T = QWidget>
    T* Control(const char* name) const
    {
        T* control = main_->Find<T>(QString::fromLatin1(name));
        EXPECT_NE(control, nullptr) << name;
        return control;
    }
    QString Text(const char* name) const { return Control<QLabel>(name)->text(); }
    // The window as it looks now, kept under build/<dir>/artifacts.
    void Picture(const char* name)
    {
        const QString dir = QStringLiteral(ORVALE_BINARY_DIR "/artifacts");
        QDir().mkpath(dir);
        const bool shown = main_->isVisible();
        main_->show();
        DeliverPostedEvents();
        main_->grab().save(dir + QLatin1Char('/') + QString::fromLatin1(name));
        main_->setVisible(shown);
    }
    void Click(const char* name) { Control<QAbstractButton>(name)->click(); }

    // The engine reports a registration state; the window handles it from the event loop.
    void Registration(int state)
    {
        emit main_->Events()->registrationState(state, state == 2 ? 200 : 0);
        DeliverPostedEvents();
    }
    void GoOnline()
    {
        Registration(2);
        ASSERT_TRUE(WaitFor([] { return UserStore::Instance().IsUserStoreOpen(); }));
    }
    void CallLog(const char* from, const char* to, int status, int direction, int duration,
                 intptr_t tag = 0)
    {
        EngineCallLog log;
        log.from = QString::fromUtf8(from);
        log.to = QString::fromUtf8(to);
        log.status = status;
        log.direction = direction;
        log.duration = duration;
        log.startDate = QStringLiteral("2026-12-16 10:00");
        log.tag = tag;
        const int before = UserStore::Instance().GetCallRecordCount();
        emit main_->Events()->callLogUpdated(log);
        WaitFor([before] { return UserStore::Instance().GetCallRecordCount() > before; }, 200);
    }

    ClientHome home_;
    std::unique_ptr<app::MainPanel> main_;
};

TEST_F(MainPanelTest, RegistrationGoesOnlineOnceAndLogoutEmptiesTheWindow)
{
    GoOnline();
    EXPECT_TRUE(main_->isVisible());
    EXPECT_EQ(Text("account_info_lable"), QStringLiteral("1001 [在线]"));
    EXPECT_EQ(Control<QAbstractButton>("account_balance")->text(), QStringLiteral("余额: 0.00 元"));
    EXPECT_EQ(Control<QStackedWidget>("tabs")->currentIndex(), app::kPageDialPad);
    EXPECT_TRUE(Control<QAbstractButton>("makecall")->isChecked());
    EXPECT_EQ(Control<QSlider>("spk_volume_slider")->value(), 255);

    // A second registration while logged in does not run the login steps again (the account
    // line only follows the state).
    main_->hide();
    Control<QLabel>("account_info_lable")->clear();
    Registration(2);
    EXPECT_FALSE(main_->isVisible());
    EXPECT_EQ(Text("account_info_lable"), QStringLiteral("1001 [在线]"));

    Registration(3);
    EXPECT_TRUE(WaitFor([] { return !UserStore::Instance().IsUserStoreOpen(); }));
    EXPECT_EQ(Control<QListWidget>("history_list")->count(), 0);
    EXPECT_TRUE(main_->SuggestionEntries().isEmpty());
}

TEST_F(MainPanelTest, FinishedCallsAreWrittenToTheAccountsStore)
{
    GoOnline();
    UserStore& store = UserStore::Instance();
    const ContactRecord* ann = store.AddContact("<b>Ann</b>", "", "5551", "", "");
    ASSERT_NE(ann, nullptr);

    CallLog("5551", "1001", 0, 1, 42, ann->id);
    ASSERT_EQ(store.GetCallRecordCount(), 1);
    const CallRecord* answered = store.GetLatestCallRecord();
    EXPECT_EQ(answered->type, 1);
    EXPECT_EQ(answered->status, 1);
    EXPECT_EQ(answered->duration, 42);
    EXPECT_EQ(answered->name, "<b>Ann</b>");
    EXPECT_EQ(answered->number, "5551");
    EXPECT_EQ(answered->start_date, "2026-12-16 10:00");

    const std::string test = GetSetting(Setting::VoiceTestNumber);
    CallLog("1001", test.c_str(), 0, 0, 8);
    ASSERT_EQ(store.GetCallRecordCount(), 2);
    EXPECT_EQ(store.GetLatestCallRecord()->name, "语音测试");
    EXPECT_EQ(store.GetLatestCallRecord()->type, 3);

    // The entries follow the store at once.
    EXPECT_TRUE(main_->SuggestionEntries().contains(QStringLiteral("5551 [<b>Ann</b>]")));

    // With nobody logged in a finished call is dropped.
    Registration(3);
    ASSERT_TRUE(WaitFor([&store] { return !store.IsUserStoreOpen(); }));
    CallLog("777", "1001", 2, 1, 0);
    GoOnline();
    EXPECT_EQ(store.GetCallRecordCount(), 2);
}

TEST_F(MainPanelTest, DialPadKeysOfferSuggestions)
{
    GoOnline();
    UserStore& store = UserStore::Instance();
    for (const char* number : {"1123", "7001", "7002", "7003", "7004", "7005", "7006"}) {
        store.AddCallRecord(0, 0, 1, "", number, "2026-12-16 10:00", "");
    }
    main_->RefreshSuggestionEntries();
    auto* number = Control<QLineEdit>("phone_num");
    auto* list = Control<QListWidget>("auto_complite_list");

    // "1123" is not offered for "12": the scan does not restart on the mismatch.
    Click("num_1");
    Click("num_2");
    EXPECT_EQ(number->text(), QStringLiteral("12"));
    EXPECT_EQ(main_->Mode(), PanelMode::Info);
    Click("backspace_button");
    EXPECT_EQ(number->text(), QStringLiteral("1"));
    ASSERT_EQ(main_->Mode(), PanelMode::Suggestions);
    ASSERT_EQ(list->count(), 2);  // newest records first
    EXPECT_EQ(list->item(0)->text(), QStringLiteral("700<c #ff0000>1</c>"));
    EXPECT_EQ(list->item(1)->text(), QStringLiteral("<c #ff0000>1</c>123"));

    Click("backspace_button");
    EXPECT_EQ(main_->Mode(), PanelMode::Info);
    Click("num_7");
    Click("num_0");
    ASSERT_EQ(main_->Mode(), PanelMode::Suggestions);
    ASSERT_EQ(list->count(), 5);  // six match; the newest records come first in the store
    EXPECT_EQ(list->item(0)->data(uikit::kUserDataRole).toString(), QStringLiteral("7006"));
    EXPECT_TRUE(list->isVisible());
    EXPECT_FALSE(Control("info_panel")->isVisible());

    Click("hangup_btn");  // no call: clears the number
    EXPECT_TRUE(number->text().isEmpty());
    EXPECT_EQ(main_->Mode(), PanelMode::Info);
}

TEST_F(MainPanelTest, CallAreaFollowsTheEngineEvents)
{
    GoOnline();
    const ContactRecord* ann = UserStore::Instance().AddContact("<b>Ann</b>", "5551", "", "", "");
    ASSERT_NE(ann, nullptr);
    main_->hide();
    auto* events = main_->Events();

    emit events->newCall(1, QStringLiteral("5551"), false);
    ASSERT_TRUE(WaitFor([this] { return main_->Mode() == PanelMode::Call; }));
    EXPECT_TRUE(main_->isVisible());
    EXPECT_EQ(Text("calling_info_lable"), QStringLiteral("Incming Call"));
    EXPECT_EQ(Text("calling_contact_info_lable"), QStringLiteral("[<b>Ann</b>] 5551"));
    EXPECT_EQ(Control<QLabel>("calling_contact_info_lable")->textFormat(), Qt::PlainText);
    EXPECT_TRUE(main_->IncomingPopup()->isVisible());
    EXPECT_EQ(main_->IncomingPopup()->Caller(), QStringLiteral("[<b>Ann</b>] 5551"));
    EXPECT_TRUE(Control("record_chk")->isVisible());
    EXPECT_TRUE(main_->Driver()->IsCallShown());

    const std::pair<void (app::EngineEvents::*)(), const char*> states[] = {
        {&app::EngineEvents::callProgress, "正在拨号"},
        {&app::EngineEvents::callRinging, "对方振铃"},
        {&app::EngineEvents::callConnected, "呼叫接通"},
        {&app::EngineEvents::callPaused, "保持通话"},
        {&app::EngineEvents::callResuming, "呼叫接通"},
    };
    for (const auto& [signal, text] : states) {
        emit(events->*signal)();
        EXPECT_TRUE(WaitFor([&] { return Text("calling_info_lable") == QString::fromUtf8(text); }))
            << text;
    }
    EXPECT_FALSE(main_->IncomingPopup()->isVisible());  // hidden when the call connects

    // A failed call says why in the call area for a few seconds, then the area goes.
    Control<QAbstractButton>("mute_mic")->setChecked(true);
    emit events->callFailed(486);
    ASSERT_TRUE(WaitFor([this] { return Text("calling_info_lable") == QStringLiteral("对方忙"); }));
    EXPECT_EQ(main_->Mode(), PanelMode::Call);
    Picture("main-window-call-failed.png");
    EXPECT_FALSE(Control("record_chk")->isVisible());
    EXPECT_FALSE(Control<QAbstractButton>("mute_mic")->isChecked());
    EXPECT_FALSE(main_->Driver()->IsCallShown());
    ASSERT_TRUE(WaitFor([this] { return main_->Mode() == PanelMode::Info; },
                        app::CallArea::kFailureShownMs + 2000));

    // Without the popup setting the main window still comes up, the popup does not.
    AppSettings::Instance().SetBool("popup_incoming_window", false);
    main_->hide();
    emit events->newCall(1, QStringLiteral("42"), false);
    ASSERT_TRUE(WaitFor([this] { return main_->Mode() == PanelMode::Call; }));
    EXPECT_TRUE(main_->isVisible());
    EXPECT_FALSE(main_->IncomingPopup()->isVisible());
    EXPECT_EQ(Text("calling_contact_info_lable"), QStringLiteral("42"));
    emit events->callEnded();
    ASSERT_TRUE(WaitFor([this] { return main_->Mode() == PanelMode::Info; }));

    // A call that ends while the engine has another one (a transfer's new call, or the call a
    // failed transfer goes back to) leaves the call area to that one.
    main_->DialNumber(QStringLiteral("sip:1003@127.0.0.1:9"));  // nobody answers there
    ASSERT_TRUE(WaitFor([this] { return main_->Mode() == PanelMode::Call; }));
    emit events->callEnded();
    emit events->callFailed(486);
    DeliverPostedEvents();
    EXPECT_EQ(main_->Mode(), PanelMode::Call);
    Click("hangup_btn");
    ASSERT_TRUE(WaitFor([this] { return main_->Mode() == PanelMode::Info; }));

    // While locked a new call is ended at once: no window, no call area.
    main_->SetLocked(true);
    main_->hide();
    emit events->newCall(1, QStringLiteral("42"), false);
    DeliverPostedEvents();
    EXPECT_FALSE(main_->isVisible());
    EXPECT_EQ(main_->Mode(), PanelMode::Info);
}

TEST_F(MainPanelTest, AccountLineAndSignalBarsFollowALostServer)
{
    GoOnline();
    emit main_->Events()->networkQuality(100);
    ASSERT_TRUE(
        WaitFor([this] { return Text("signal_level").contains(QLatin1String("level_5")); }));
    const struct {
        int state;
        int code;
        const char* line;
    } states[] = {{4, 408, "1001 [离线]"}, {1, 0, "1001 [连接中]"}, {2, 200, "1001 [在线]"}};
    for (const auto& s : states) {
        emit main_->Events()->registrationState(s.state, s.code);
        EXPECT_TRUE(WaitFor([&] {
            return Text("account_info_lable") == QString::fromUtf8(s.line);
        })) << s.line
            << ": " << Text("account_info_lable").toStdString();
        if (s.state == 4) {
            EXPECT_TRUE(Text("signal_level").contains(QLatin1String("level_0")))
                << "the bars stay full while the server is lost";
            Picture("main-window-server-lost.png");
        }
    }
    EXPECT_TRUE(UserStore::Instance().IsUserStoreOpen()) << "a lost server is not a logout";
}

TEST_F(MainPanelTest, NetworkQualityImageFromTheReplyDelay)
{
    const std::pair<int, const char*> cases[] = {
        {400, "level_5"}, {401, "level_4"}, {1001, "level_1"}};
    for (const auto& [delay, image] : cases) {
        emit main_->Events()->networkQuality(delay);
        EXPECT_TRUE(WaitFor([&] { return Text("signal_level").contains(QLatin1String(image)); }))
            << delay << " " << Text("signal_level").toStdString();
    }
}

TEST_F(MainPanelTest, DialButtonWithNothingToDialDoesNothing)
{
    GoOnline();
    Click("dial_btn");
    DeliverPostedEvents();
    EXPECT_EQ(main_->Mode(), PanelMode::Info);
    EXPECT_EQ(Control<QStackedWidget>("tabs")->currentIndex(), app::kPageDialPad);
    EXPECT_TRUE(Control<QLineEdit>("phone_num")->text().isEmpty());
}

}  // namespace
}  // namespace orvale::test
