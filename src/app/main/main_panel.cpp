// SPDX-License-Identifier: GPL-3.0-or-later
// MainPanel: start-up, the engine and its events, the dial pad and call control, the account
// area, the menu and the commands, the exit. The user store's side is in main_panel_store.cpp.
#include "app/main/main_panel.h"

#include <QAbstractButton>
#include <QCloseEvent>
#include <QCoreApplication>
#include <QCursor>
#include <QGuiApplication>
#include <QLabel>
#include <QLineEdit>
#include <QListWidget>
#include <QMessageBox>
#include <QProgressBar>
#include <QScreen>
#include <QSlider>
#include <QStackedWidget>
#include <QStyle>

#include "app/dialogs/lock_window.h"
#include "app/dialogs/message_box.h"
#include "app/dialogs/settings_dialog.h"
#include "app/logic/settings_rules.h"
#include "app/main/account_session.h"
#include "app/main/call_area.h"
#include "app/main/engine_events.h"
#include "app/main/list_pages.h"
#include "app/main/suggestions.h"
#include "app/popups/advertisement_window.h"
#include "app/popups/call_notification.h"
#include "app/popups/calling_pop_window.h"
#include "app/shell/commands.h"
#include "app/shell/engine_driver.h"
#include "app/shell/shell_ops.h"
#include "common/log.h"
#include "common/settings.h"
#include "data/app_settings.h"
#include "data/folders.h"
#include "engine/engine_loop.h"
#include "engine/sip_engine.h"
#include "service/server_list.h"
#include "service/web_requests.h"
#include "uikit/list_rows.h"
#include "uikit/markup.h"
#include "uikit/popup_menu.h"

namespace orvale::app {

namespace {

// Built-in sounds.
constexpr int kSoundKeyZero = 200;
constexpr int kSoundKeyStar = 210;
constexpr int kSoundKeyHash = 211;

AppSettings& Settings()
{
    return AppSettings::Instance();
}

// The key tone of a dial-pad key; 0 for anything else.
int KeyTone(const QString& key)
{
    if (key.size() != 1) {
        return 0;
    }
    const QChar c = key.at(0);
    if (c >= u'0' && c <= u'9') {
        // Digits map to consecutive tones from the zero tone: "7" gives 200 + 7 = 207, while "*"
        // gives 210, "#" gives 211 and a two-character key such as "10" gives 0.
        return kSoundKeyZero + (c.unicode() - u'0');
    }
    return c == u'*' ? kSoundKeyStar : c == u'#' ? kSoundKeyHash : 0;
}

}  // namespace

// The window is built from the "skin" layout as a top-most, maximizable application window whose
// Escape key is swallowed, and it takes its title from the AppName setting.
MainPanel::MainPanel()
    : WindowImplBase(QStringLiteral("skin"), Style{.topMost = true,
                                                   .toolWindow = false,
                                                   .applicationWindow = true,
                                                   .canMaximize = true,
                                                   .escape = EscapeKey::Swallow})
{
    setWindowTitle(QString::fromStdString(GetSetting(Setting::AppName)));
}

void MainPanel::EngineDeleter::operator()(SipEngine* engine) const
{
    // The factory's destroy call takes the pointer's address rather than the pointer.
    DestroySipEngine(&engine);
}

MainPanel::~MainPanel()
{
    // Shutdown returns at once when a close event has already run it, so destruction never repeats
    // the exit.
    Shutdown();
}

QWidget* MainPanel::CreateControl(const QString& /*className*/, const QString& name,
                                  QWidget* parent)
{
    // The class name is ignored: only the two list names produce a widget, and every other control
    // gets null from ListPages.
    return ListPages::CreateList(name, parent);
}

void MainPanel::InitWindow()
{
    // The failover check is wired here to fire once a second, but the timer is not started at this
    // point.
    failoverTimer_.setInterval(1000);
    connect(&failoverTimer_, &QTimer::timeout, this, &MainPanel::CheckFailover);
    // The tray reads State() through this callback each time it asks, so it always sees the
    // current lock and registration state.
    tray_ = std::make_unique<TrayIcon>(this, [this] { return State(); });
    tray_->Show();
    // The settings must be open before StartEngine and the Apply calls, because all of them read
    // from the settings.
    Settings().Open(GetConfigFilePath());
    StartEngine();
    SetStartupEntry(Settings().GetBool("auto_start", true));
    ApplyAudioSettings();
    // This runs after StartEngine so the popup receives the engine pointer, which is null when the
    // engine did not start.
    CreateHiddenWindows();
    CreateLockWindow();
    ApplyTopMost(Settings().GetBool("top_most", true));
    ApplySkin(Settings().GetInt("skin", 0));
    SetLabels();
    SetMode(PanelMode::Info);
    // The pages and suggestions are created last, once the window's controls and labels are in
    // place.
    lists_ = std::make_unique<ListPages>(this);
    suggestions_ = new Suggestions(*this);
    for (const char* name : {"record_chk", "calling_time_lable"}) {
        if (auto* control = Find<QWidget>(QString::fromLatin1(name))) {
            control->hide();
        }
    }
}

void MainPanel::StartEngine()
{
    // Events are created and connected before the engine exists, so their observer can be attached
    // as soon as the engine is made.
    events_ = new EngineEvents(this);
    ConnectEvents();
    engine_.reset(CreateSipEngine());
    loop_ = EngineLoopOf(engine_.get());
    if (engine_ == nullptr || loop_ == nullptr) {
        LogError("the engine cannot be created; the client runs without it");
        engine_.reset();
        loop_ = nullptr;
        return;
    }
    engine_->SetObserver(events_->Observer());
    // A non-zero result from Init counts as failure; the observer is removed again and the engine
    // dropped, leaving engine_ null for every later null check.
    if (engine_->Init() != 0) {
        LogError("the engine cannot start; the client runs without it");
        engine_->ClearObserver();
        engine_.reset();
        loop_ = nullptr;
        return;
    }
    const bool encrypt = Settings().GetBool("encrypt", true);
    const std::string key = GetSetting(Setting::ServiceKey);
    // Both scrambling switches follow the single "encrypt" setting: true gives (1, 1), false gives
    // (0, 0).
    engine_->SetScrambling(encrypt ? 1 : 0, encrypt ? 1 : 0);
    engine_->SetScramblingKey(key.c_str(), static_cast<int>(key.size()));

    SipEngine* engine = engine_.get();
    EngineLoop* loop = loop_;  // the descriptor and deadline the driver waits on
    EngineDriver::Hooks hooks;
    // The driver waits on this descriptor and on the deadline from nextMilliseconds, then runs
    // tick.
    hooks.eventFd = loop->EventFd();
    // One pass of the engine (its events are queued to this window meanwhile), then the call
    // view while a call exists, else the keep-alive ping.
    hooks.tick = [this, engine] {
        engine->Iterate();
        if (engine->HasCall()) {
            call_->UpdateCallView();
        } else {
            engine->KeepAlive();
        }
    };
    hooks.nextMilliseconds = [loop] { return loop->NextIterateMs(); };
    driver_ = std::make_unique<EngineDriver>(std::move(hooks));
    // The driver starts only once the engine has initialised, because tick calls the engine
    // through the raw pointer captured above.
    driver_->Start();
}

void MainPanel::ApplyAudioSettings()
{
    if (engine_ == nullptr) {
        // Without an engine, none of the audio settings are applied.
        return;
    }
    engine_->EnableEchoCancellation(Settings().GetBool("aec", true));
    engine_->EnableAutoGainControl(Settings().GetBool("agc", true));
    engine_->EnableNoiseSuppression(Settings().GetBool("ns", true));
    engine_->SetAvMode(Settings().GetInt("av_mode", 0));
    engine_->SetDtmfMode(Settings().GetInt("dtmf_mode", 2));
    // 0 in the settings is the system's default device, -1 for the engine.
    engine_->SetRecordingDevice(Settings().GetInt("mic", 0) - 1);
    // As with the microphone, a setting of 2 selects engine device 1, and 0 gives -1.
    engine_->SetPlayoutDevice(Settings().GetInt("spk", 0) - 1);
}

void MainPanel::CreateHiddenWindows()
{
    // The incoming-call popup, the advertisement window and the desktop notification of a call:
    // created hidden, shown by the call and login events, hidden again but kept until the exit.
    popup_ = std::make_unique<CallingPopWindow>();
    popup_->Create();
    // The popup gets null here when the engine could not start.
    popup_->SetEngine(engine_.get());
    advertisement_ = std::make_unique<AdvertisementWindow>();
    advertisement_->Create();
    notification_ = std::make_unique<CallNotification>(QDBusConnection::sessionBus());
    connect(notification_.get(), &CallNotification::answerRequested, this, [this] {
        // Answer acts only while an incoming call exists; reject hangs up every call.
        if (engine_ != nullptr && engine_->IsIncomingCall()) {
            engine_->AnswerCall();
        }
    });
    connect(notification_.get(), &CallNotification::rejectRequested, this, [this] {
        if (engine_ != nullptr) {
            engine_->HangupAll();
        }
    });
}

void MainPanel::ApplyTopMost(bool on)
{
    const bool visible = isVisible();
    // Changing a window flag hides a visible Qt widget, so the window is shown again only when it
    // was visible before.
    setWindowFlag(Qt::WindowStaysOnTopHint, on);
    if (visible) {
        show();
    }
}

void MainPanel::ApplySkin(int skin)
{
    if (auto* bg = Find<QWidget>(QStringLiteral("bg"))) {
        // Only skins 0 to 2 are kept, and any other value becomes "0". Unpolish and polish make
        // the style sheet re-read the changed property.
        bg->setProperty("skin", QString::number(skin >= 0 && skin <= 2 ? skin : 0));
        bg->style()->unpolish(bg);
        bg->style()->polish(bg);
    }
}

void MainPanel::SetLabels()
{
    SetLabel("app_lable", QString::fromStdString(GetSetting(Setting::AppName)));
    if (auto* button = Find<QAbstractButton>(QStringLiteral("customer_service"))) {
        // Each button shows a fixed prefix followed by the number taken from the settings.
        button->setText(QStringLiteral("客服热线: ") +
                        QString::fromStdString(GetSetting(Setting::HotlineNumber)));
    }
    if (auto* button = Find<QAbstractButton>(QStringLiteral("call_test"))) {
        button->setText(QStringLiteral("语音测试: ") +
                        QString::fromStdString(GetSetting(Setting::VoiceTestNumber)));
    }
}

void MainPanel::ConnectEvents()
{
    // Queued once more: the login window, connected to the same signal, handles the result first.
    connect(events_, &EngineEvents::registrationState, this, &MainPanel::OnRegistrationState,
            Qt::QueuedConnection);
    // The call area is created here, before the engine exists, and connects its own handlers to
    // the same events.
    call_ = new CallArea(*this);
    call_->Connect(events_);
    connect(events_, &EngineEvents::callLogUpdated, this, &MainPanel::OnCallLog);
}

ClientState MainPanel::State() const
{
    // The second value is true only when an engine exists and reports itself registered.
    return {locked_, engine_ != nullptr && engine_->IsRegistered()};
}

void MainPanel::SetAccount(const QString& account, const QString& password)
{
    account_ = account;
    password_ = password;
}

bool MainPanel::Login(const QString& account, const QString& password, const QString& server)
{
    // The account, password, server and failover are stored before the engine check, so they are
    // set even when the login fails at once.
    SetAccount(account, password);
    server_ = server;
    failover_ = std::make_unique<ServerFailover>(account.toStdString());
    if (engine_ == nullptr) {
        return false;
    }
    // The third argument is passed empty, and an engine result of 0 means the registration was
    // accepted.
    return engine_->Register(account.toUtf8().constData(), password.toUtf8().constData(), "",
                             server.toUtf8().constData()) == 0;
}

void MainPanel::SetLabel(const char* name, const QString& text)
{
    if (auto* label = Find<QLabel>(QString::fromLatin1(name))) {
        // Plain text keeps setting values from being read as markup.
        label->setTextFormat(Qt::PlainText);
        label->setText(text);
    }
}

void MainPanel::PlaySound(int resource)
{
    if (engine_ != nullptr) {
        // Without an engine, no sound is played.
        engine_->PlayWaveResource(nullptr, resource);
    }
}

// ---- Show and hide --------------------------------------------------------------------------

void MainPanel::ShowMain(bool show)
{
    if (locked_) {
        // While locked, the main window is hidden even when show is true, and the lock window
        // takes its place; locked_ stays set because of the early return.
        ShowLockWindow();
        hide();
        return;
    }
    if (show) {
        showNormal();
        raise();
        activateWindow();
    } else {
        hide();
    }
    locked_ = false;
}

// ---- Notifications --------------------------------------------------------------------------

void MainPanel::Notify(const uikit::Notification& n)
{
    using namespace uikit::notify;
    const QString& name = n.sender;
    // Clicks are dispatched by sender name. Selection, value, key, item and menu notifications
    // follow in the chains below.
    if (n.type == QLatin1String(kClick)) {
        if (name == u"closebtn") {
            ShowMain(false);
        } else if (name.contains(u"num_")) {
            // The key is whatever follows "num_" in the sender's name: a sender "btn_num_7" gives
            // "7".
            OnKey(name.mid(name.indexOf(u"num_") + 4));
        } else if (name == u"backspace_button") {
            if (auto* edit = Find<QLineEdit>(QStringLiteral("phone_num")); edit != nullptr) {
                edit->backspace();
                UpdateSuggestions();
            }
        } else if (name == u"dial_btn") {
            call_->OnDialButton();
        } else if (name == u"hangup_btn") {
            call_->OnHangupButton();
        } else if (name == u"customer_service" || name == u"call_test") {
            // Each of the two buttons dials its own number from the settings: call_test uses the
            // voice-test number and customer_service uses the hotline.
            DialNumber(QString::fromStdString(GetSetting(
                name == u"call_test" ? Setting::VoiceTestNumber : Setting::HotlineNumber)));
        } else if (name == u"record_chk") {
            // The click has toggled the box already: its state before the click is the opposite.
            if (auto* box = Find<QAbstractButton>(name)) {
                call_->OnRecordClick(!box->isChecked());
            }
        } else if (name == u"account_balance") {
            StartBalanceQuery();
        } else if (name == u"recharge_account") {
            OpenWebPage(QString::fromStdString(RechargePageUrl(account_.toStdString())));
        } else if (name == u"account_link") {
            OpenWebPage(QString::fromStdString(
                AccountPageUrl(account_.toStdString(), password_.toStdString())));
        } else if (name == u"app_icon") {
            OpenSettings();
        } else if (name == u"menubtn") {
            OpenMainMenu();
        } else if (name == u"add_user_button" && lists_ != nullptr) {
            const auto* edit = Find<QLineEdit>(QStringLiteral("phone_num"));
            // The add dialog starts with the number currently typed, and Refresh runs afterwards
            // because the dialog may have added a contact.
            lists_->OpenAddDialog(edit != nullptr ? edit->text() : QString());
            lists_->Refresh();
        }
    } else if (n.type == QLatin1String(kSelectChanged) && n.wParam == 1) {
        if (name == u"contact") {
            SelectPage(kPageContacts);
        } else if (name == u"makecall") {
            SelectPage(kPageDialPad);
        } else if (name == u"callhistory") {
            SelectPage(kPageHistory);
        }
    }
    // This chain is separate from the one above, so a selection change on a mute box is handled
    // here whatever happened there; any non-zero wParam mutes.
    if (n.type == QLatin1String(kSelectChanged) && engine_ != nullptr) {
        if (name == u"mute_mic") {
            engine_->MuteMicrophone(n.wParam != 0 ? 1 : 0);
        } else if (name == u"mute_spk") {
            engine_->MuteSpeaker(n.wParam != 0 ? 1 : 0);
        }
    } else if (n.type == QLatin1String(kValueChanged) && engine_ != nullptr) {
        // The microphone slider is ignored while automatic gain control is on.
        if (name == u"mic_volume_slider" && !engine_->IsAutoGainControlEnabled()) {
            engine_->SetMicrophoneVolume(static_cast<int>(n.wParam));
        } else if (name == u"spk_volume_slider") {
            engine_->SetSpeakerVolume(static_cast<int>(n.wParam));
        }
    } else if (n.type == QLatin1String(kKeyChar) && name == u"phone_num") {
        UpdateSuggestions();
    } else if (n.sender == u"auto_complite_list" && suggestions_ != nullptr &&
               (n.type == QLatin1String(kItemClick) || n.type == QLatin1String(kItemActivate))) {
        // The second argument tells an activation from a plain click.
        suggestions_->Pick(static_cast<int>(n.wParam), n.type == QLatin1String(kItemActivate));
    } else if (n.type == QLatin1String(kMenu) && lists_ != nullptr &&
               (name == u"tabs" || name == u"contacter_list" || name == u"history_list")) {
        lists_->OpenMenu(n.point);
    }
}

void MainPanel::SelectPage(int page)
{
    auto* tabs = Find<QStackedWidget>(QStringLiteral("tabs"));
    if (tabs != nullptr && tabs->currentIndex() != page) {
        // The index is changed only when it differs from the current one.
        tabs->setCurrentIndex(page);
    }
    // The entries follow the page indexes, so page must be 0, 1 or 2 and in this order.
    static const char* const kOptions[] = {"contact", "makecall", "callhistory"};
    if (auto* option = Find<QAbstractButton>(QString::fromLatin1(kOptions[page]));
        option != nullptr && !option->isChecked()) {
        option->setChecked(true);
    }
    if (auto* nums = Find<QWidget>(QStringLiteral("nums"))) {
        // The number pad is visible only on the dial-pad page.
        nums->setVisible(page == kPageDialPad);
    }
}

void MainPanel::SetMode(PanelMode mode)
{
    mode_ = mode;
    const std::pair<const char*, PanelMode> areas[] = {
        {"info_panel", PanelMode::Info},
        {"auto_complite_list", PanelMode::Suggestions},
        {"calling_info_panel", PanelMode::Call}};
    // Exactly one area matches the mode and is shown; the other two are hidden.
    for (const auto& [name, shownIn] : areas) {
        if (auto* area = Find<QWidget>(QString::fromLatin1(name))) {
            area->setVisible(mode == shownIn);
        }
    }
}

// ---- Dial pad and number entry --------------------------------------------------------------

void MainPanel::OnKey(const QString& key)
{
    // During a call, a key is sent as DTMF only: it is not added to the number, no key tone plays
    // and the suggestions are left alone.
    if (engine_ != nullptr && engine_->HasCall()) {
        engine_->SendDtmf(key.toLatin1().constData());
        return;
    }
    if (auto* edit = Find<QLineEdit>(QStringLiteral("phone_num"))) {
        edit->setText(edit->text() + key);
    }
    if (Settings().GetBool("play_key_tone", true)) {
        // The tone plays only when the setting is on and the key maps to a tone.
        if (const int tone = KeyTone(key); tone != 0) {
            PlaySound(tone);
        }
    }
    UpdateSuggestions();
}

void MainPanel::UpdateSuggestions()
{
    // The call area stays while a call runs.
    if (suggestions_ != nullptr && (engine_ == nullptr || !engine_->HasCall())) {
        suggestions_->Update();
    }
}

void MainPanel::RefreshSuggestionEntries()
{
    if (suggestions_ != nullptr) {
        suggestions_->Refresh();
    }
}

const QStringList& MainPanel::SuggestionEntries() const
{
    // A static empty list lets a reference be returned before the suggestions exist.
    static const QStringList kNone;
    return suggestions_ != nullptr ? suggestions_->Entries() : kNone;
}

// ---- Calls ----------------------------------------------------------------------------------

void MainPanel::Dial(const QString& number)
{
    // call_ stays null until ConnectEvents has run.
    if (call_ != nullptr) {
        call_->Dial(number);
    }
}

void MainPanel::ShowServerInfo()
{
    const ServerEntryPtr best = BestServer();
    // Nothing is shown when the list has no best server.
    if (best == nullptr) {
        return;
    }
    ShowMessageBox(
        this,
        ServerInfoText(best->host, best->port, best->delay.load(), best->priority, ServerCount()),
        QStringLiteral("当前信息"), kMbOk);
}

// ---- Exit -----------------------------------------------------------------------------------

void MainPanel::closeEvent(QCloseEvent* event)
{
    // A system close of the main window ends the program.
    Shutdown();
    event->accept();
}

void MainPanel::Shutdown()
{
    // The flag makes every later call return at once, whether it comes from closeEvent, the
    // destructor or a command.
    if (shutDown_) {
        return;
    }
    shutDown_ = true;
    // The login first: its workers are cancelled and joined, so the exit never waits for the
    // service.
    EndSession();
    if (tray_ != nullptr) {
        tray_->Hide();
    }
    CloseDialogs();
    // The driver stops before the engine is released, so no tick runs on a released engine.
    if (driver_ != nullptr) {
        driver_->Stop();
    }
    if (call_ != nullptr) {
        call_->HideIncomingCall();
    }
    if (popup_ != nullptr) {
        // The popup loses its engine pointer before the engine goes away.
        popup_->SetEngine(nullptr);
    }
    if (advertisement_ != nullptr) {
        advertisement_->HideNow();
    }
    if (engine_ != nullptr) {
        // The observer is detached and the engine released, then the driver is destroyed before
        // the engine itself.
        engine_->ClearObserver();
        engine_->Release();
        driver_.reset();
        engine_.reset();
        loop_ = nullptr;
    }
    if (login_ != nullptr) {
        login_->close();
    }
    hide();
    // The settings are closed only after everything that reads them has stopped; quit then leaves
    // the event loop.
    AppSettings::Instance().Close();
    QCoreApplication::quit();
}

}  // namespace orvale::app
