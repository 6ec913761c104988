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
#include "app/main/engine_events.h"
#include "app/main/list_pages.h"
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
constexpr int kSoundLoggedIn = 300;
constexpr int kSoundLoggedOut = 301;
constexpr int kSoundCallEnded = 302;
constexpr int kSoundRinging = 304;
constexpr int kSoundRingBack = 305;

constexpr int kSuggestionRowHeight = 17;
constexpr int kSuggestionInset = 15;

constexpr char kServerInfoCommand[] = "orvale_srv_info";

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
        return kSoundKeyZero + (c.unicode() - u'0');
    }
    return c == u'*' ? kSoundKeyStar : c == u'#' ? kSoundKeyHash : 0;
}

}  // namespace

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
    DestroySipEngine(&engine);
}

MainPanel::~MainPanel()
{
    Shutdown();
}

QWidget* MainPanel::CreateControl(const QString& /*className*/, const QString& name,
                                  QWidget* parent)
{
    return ListPages::CreateList(name, parent);
}

void MainPanel::InitWindow()
{
    tray_ = std::make_unique<TrayIcon>(this, [this] { return State(); });
    tray_->Show();
    Settings().Open(GetConfigFilePath());
    StartEngine();
    SetStartupEntry(Settings().GetBool("auto_start", true));
    ApplyAudioSettings();
    CreateHiddenWindows();
    CreateLockWindow();
    ApplyTopMost(Settings().GetBool("top_most", true));
    ApplySkin(Settings().GetInt("skin", 0));
    SetLabels();
    SetMode(PanelMode::Info);
    lists_ = std::make_unique<ListPages>(this);
    if (auto* list = Find<QListWidget>(QStringLiteral("auto_complite_list"))) {
        list->setStyleSheet(
            QStringLiteral("QListWidget#auto_complite_list::item { padding-left: %1px; }")
                .arg(kSuggestionInset));
    }
    for (const char* name : {"record_chk", "calling_time_lable"}) {
        if (auto* control = Find<QWidget>(QString::fromLatin1(name))) {
            control->hide();
        }
    }
}

void MainPanel::StartEngine()
{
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
    if (engine_->Init() != 0) {
        LogError("the engine cannot start; the client runs without it");
        engine_->ClearObserver();
        engine_.reset();
        loop_ = nullptr;
        return;
    }
    const bool encrypt = Settings().GetBool("encrypt", true);
    const std::string key = GetSetting(Setting::ServiceKey);
    engine_->SetScrambling(encrypt ? 1 : 0, encrypt ? 1 : 0);
    engine_->SetScramblingKey(key.c_str(), static_cast<int>(key.size()));

    SipEngine* engine = engine_.get();
    EngineLoop* loop = loop_;  // the descriptor and deadline the driver waits on
    EngineDriver::Hooks hooks;
    hooks.eventFd = loop->EventFd();
    // One pass of the engine (its events are queued to this window meanwhile), then the call
    // view while a call exists, else the keep-alive ping.
    hooks.tick = [this, engine] {
        engine->Iterate();
        if (engine->HasCall()) {
            UpdateCallView();
        } else {
            engine->KeepAlive();
        }
    };
    hooks.nextMilliseconds = [loop] { return loop->NextIterateMs(); };
    driver_ = std::make_unique<EngineDriver>(std::move(hooks));
    driver_->Start();
}

void MainPanel::ApplyAudioSettings()
{
    if (engine_ == nullptr) {
        return;
    }
    engine_->EnableEchoCancellation(Settings().GetBool("aec", true));
    engine_->EnableAutoGainControl(Settings().GetBool("agc", true));
    engine_->EnableNoiseSuppression(Settings().GetBool("ns", true));
    engine_->SetAvMode(Settings().GetInt("av_mode", 0));
    engine_->SetDtmfMode(Settings().GetInt("dtmf_mode", 2));
    // 0 in the settings is the system's default device, -1 for the engine.
    engine_->SetRecordingDevice(Settings().GetInt("mic", 0) - 1);
    engine_->SetPlayoutDevice(Settings().GetInt("spk", 0) - 1);
}

void MainPanel::CreateHiddenWindows()
{
    // The incoming-call popup, the advertisement window and the desktop notification of a call:
    // created hidden, shown by the call and login events, hidden again but kept until the exit.
    popup_ = std::make_unique<CallingPopWindow>();
    popup_->Create();
    popup_->SetEngine(engine_.get());
    advertisement_ = std::make_unique<AdvertisementWindow>();
    advertisement_->Create();
    notification_ = std::make_unique<CallNotification>(QDBusConnection::sessionBus());
    connect(notification_.get(), &CallNotification::answerRequested, this, [this] {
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
    setWindowFlag(Qt::WindowStaysOnTopHint, on);
    if (visible) {
        show();
    }
}

void MainPanel::ApplySkin(int skin)
{
    if (auto* bg = Find<QWidget>(QStringLiteral("bg"))) {
        bg->setProperty("skin", QString::number(skin >= 0 && skin <= 2 ? skin : 0));
        bg->style()->unpolish(bg);
        bg->style()->polish(bg);
    }
}

void MainPanel::SetLabels()
{
    SetLabel("app_lable", QString::fromStdString(GetSetting(Setting::AppName)));
    if (auto* button = Find<QAbstractButton>(QStringLiteral("customer_service"))) {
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
    connect(events_, &EngineEvents::newCall, this,
            [this](int direction, const QString& number, bool) { OnNewCall(direction, number); });
    connect(events_, &EngineEvents::callProgress, this,
            [this] { SetLabel("calling_info_lable", QStringLiteral("正在拨号")); });
    connect(events_, &EngineEvents::callRinging, this, [this] {
        if (engine_ != nullptr) {
            engine_->StopAllSounds();
        }
        SetLabel("calling_info_lable", QStringLiteral("对方振铃"));
    });
    connect(events_, &EngineEvents::callConnected, this, &MainPanel::OnCallConnected);
    connect(events_, &EngineEvents::callPaused, this,
            [this] { SetLabel("calling_info_lable", QStringLiteral("保持通话")); });
    connect(events_, &EngineEvents::callResuming, this,
            [this] { SetLabel("calling_info_lable", QStringLiteral("呼叫接通")); });
    connect(events_, &EngineEvents::callEnded, this, &MainPanel::OnCallEnded);
    connect(events_, &EngineEvents::callFailed, this, [this](int) {
        if (!CallGoesOn()) {
            EndOfCallReset();
        }
    });
    connect(events_, &EngineEvents::networkQuality, this, &MainPanel::OnNetworkQuality);
    connect(events_, &EngineEvents::callLogUpdated, this, &MainPanel::OnCallLog);
}

ClientState MainPanel::State() const
{
    return {locked_, engine_ != nullptr && engine_->IsRegistered()};
}

void MainPanel::SetAccount(const QString& account, const QString& password)
{
    account_ = account;
    password_ = password;
}

bool MainPanel::Login(const QString& account, const QString& password, const QString& server)
{
    SetAccount(account, password);
    if (engine_ == nullptr) {
        return false;
    }
    return engine_->Register(account.toUtf8().constData(), password.toUtf8().constData(), "",
                             server.toUtf8().constData()) == 0;
}

void MainPanel::SetLabel(const char* name, const QString& text)
{
    if (auto* label = Find<QLabel>(QString::fromLatin1(name))) {
        label->setTextFormat(Qt::PlainText);
        label->setText(text);
    }
}

void MainPanel::PlaySound(int resource)
{
    if (engine_ != nullptr) {
        engine_->PlayWaveResource(nullptr, resource);
    }
}

// ---- Show and hide --------------------------------------------------------------------------

void MainPanel::ShowMain(bool show)
{
    if (locked_) {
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
    if (n.type == QLatin1String(kClick)) {
        if (name == u"closebtn") {
            ShowMain(false);
        } else if (name.contains(u"num_")) {
            OnKey(name.mid(name.indexOf(u"num_") + 4));
        } else if (name == u"backspace_button") {
            if (auto* edit = Find<QLineEdit>(QStringLiteral("phone_num")); edit != nullptr) {
                edit->backspace();
                UpdateSuggestions();
            }
        } else if (name == u"dial_btn") {
            OnDialButton();
        } else if (name == u"hangup_btn") {
            OnHangupButton();
        } else if (name == u"customer_service" || name == u"call_test") {
            DialNumber(QString::fromStdString(GetSetting(
                name == u"call_test" ? Setting::VoiceTestNumber : Setting::HotlineNumber)));
        } else if (name == u"record_chk") {
            // The click has toggled the box already: its state before the click is the opposite.
            if (auto* box = Find<QAbstractButton>(name)) {
                OnRecordClick(!box->isChecked());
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
    if (n.type == QLatin1String(kSelectChanged) && engine_ != nullptr) {
        if (name == u"mute_mic") {
            engine_->MuteMicrophone(n.wParam != 0 ? 1 : 0);
        } else if (name == u"mute_spk") {
            engine_->MuteSpeaker(n.wParam != 0 ? 1 : 0);
        }
    } else if (n.type == QLatin1String(kValueChanged) && engine_ != nullptr) {
        if (name == u"mic_volume_slider" && !engine_->IsAutoGainControlEnabled()) {
            engine_->SetMicrophoneVolume(static_cast<int>(n.wParam));
        } else if (name == u"spk_volume_slider") {
            engine_->SetSpeakerVolume(static_cast<int>(n.wParam));
        }
    } else if (n.type == QLatin1String(kKeyChar) && name == u"phone_num") {
        UpdateSuggestions();
    } else if (n.sender == u"auto_complite_list" &&
               (n.type == QLatin1String(kItemClick) || n.type == QLatin1String(kItemActivate))) {
        auto* list = Find<QListWidget>(name);
        auto* edit = Find<QLineEdit>(QStringLiteral("phone_num"));
        QListWidgetItem* item = list != nullptr ? list->item(static_cast<int>(n.wParam)) : nullptr;
        if (item != nullptr && edit != nullptr) {
            // The entry's number is the text before the name.
            const QString entry = item->data(uikit::kUserDataRole).toString();
            edit->setText(entry.section(QLatin1Char(' '), 0, 0));
            if (n.type == QLatin1String(kItemActivate)) {
                Dial(edit->text());
            }
        }
    } else if (n.type == QLatin1String(kMenu) && lists_ != nullptr &&
               (name == u"tabs" || name == u"contacter_list" || name == u"history_list")) {
        lists_->OpenMenu(n.point);
    }
}

void MainPanel::SelectPage(int page)
{
    auto* tabs = Find<QStackedWidget>(QStringLiteral("tabs"));
    if (tabs != nullptr && tabs->currentIndex() != page) {
        tabs->setCurrentIndex(page);
    }
    static const char* const kOptions[] = {"contact", "makecall", "callhistory"};
    if (auto* option = Find<QAbstractButton>(QString::fromLatin1(kOptions[page]));
        option != nullptr && !option->isChecked()) {
        option->setChecked(true);
    }
    if (auto* nums = Find<QWidget>(QStringLiteral("nums"))) {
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
    for (const auto& [name, shownIn] : areas) {
        if (auto* area = Find<QWidget>(QString::fromLatin1(name))) {
            area->setVisible(mode == shownIn);
        }
    }
}

// ---- Dial pad and number entry --------------------------------------------------------------

void MainPanel::OnKey(const QString& key)
{
    if (engine_ != nullptr && engine_->HasCall()) {
        engine_->SendDtmf(key.toLatin1().constData());
        return;
    }
    if (auto* edit = Find<QLineEdit>(QStringLiteral("phone_num"))) {
        edit->setText(edit->text() + key);
    }
    if (Settings().GetBool("play_key_tone", true)) {
        if (const int tone = KeyTone(key); tone != 0) {
            PlaySound(tone);
        }
    }
    UpdateSuggestions();
}

void MainPanel::UpdateSuggestions()
{
    if (engine_ != nullptr && engine_->HasCall()) {
        return;
    }
    auto* edit = Find<QLineEdit>(QStringLiteral("phone_num"));
    const QString typed = edit != nullptr ? edit->text() : QString();
    if (typed.isEmpty()) {
        SetMode(PanelMode::Info);
        return;
    }
    SetMode(PanelMode::Suggestions);
    auto* list = Find<QListWidget>(QStringLiteral("auto_complite_list"));
    if (list == nullptr) {
        return;
    }
    list->clear();
    const auto found = MatchSuggestions(
        entries_, typed, [](const QString& text) { return uikit::EscapeMarkup(text); });
    for (const Suggestion& suggestion : found) {
        QListWidgetItem* row = uikit::AddMarkupRow(list, suggestion.display, suggestion.entry);
        row->setSizeHint(QSize(row->sizeHint().width(), kSuggestionRowHeight));
    }
    if (found.empty()) {
        SetMode(PanelMode::Info);
    }
}

// ---- Calls ----------------------------------------------------------------------------------

void MainPanel::Dial(const QString& number)
{
    QString name;
    const int contact = ContactFor(number, &name);
    SetLabel("calling_contact_info_lable",
             contact != 0
                 ? CallerText(name, number)
                 : DialTargetText(number, nullptr,
                                  QString::fromStdString(GetSetting(Setting::HotlineNumber)),
                                  QString::fromStdString(GetSetting(Setting::VoiceTestNumber))));
    if (number.isEmpty() || engine_ == nullptr || engine_->HasCall()) {
        return;
    }
    // The tag is the contact's id: it comes back with the call's record. A full SIP address (a
    // sip: link) is called as it is; a number goes through the account's dial rules.
    if (number.startsWith(QLatin1String("sip:"))) {
        engine_->CallAddress(number.toUtf8().constData(), false);
        engine_->SetCallTag(contact);
        return;
    }
    engine_->MakeTaggedCall(number.toUtf8().constData(), "", contact);
}

void MainPanel::OnDialButton()
{
    if (engine_ == nullptr) {
        return;
    }
    if (engine_->IsIncomingCall()) {
        engine_->AnswerCall();
        return;
    }
    if (engine_->HasCall()) {
        return;
    }
    auto* edit = Find<QLineEdit>(QStringLiteral("phone_num"));
    const QString number = edit != nullptr ? edit->text() : QString();
    if (number == QLatin1String(kServerInfoCommand)) {
        ShowServerInfo();
    } else if (!number.isEmpty()) {
        Dial(number);
    } else if (const QString latest = LatestCallNumber(); !latest.isEmpty() && edit != nullptr) {
        auto* history = Find<QListWidget>(QStringLiteral("history_list"));
        if (history != nullptr && history->count() > 0) {
            SelectPage(kPageHistory);
            edit->setText(latest);
            history->setCurrentRow(0);
        }
    }
}

void MainPanel::OnHangupButton()
{
    if (engine_ != nullptr) {
        engine_->HangupAll();
    }
    if (auto* edit = Find<QLineEdit>(QStringLiteral("phone_num"))) {
        edit->clear();
    }
    UpdateSuggestions();
}

void MainPanel::ShowServerInfo()
{
    const ServerEntryPtr best = BestServer();
    if (best == nullptr) {
        return;
    }
    ShowMessageBox(
        this,
        ServerInfoText(best->host, best->port, best->delay.load(), best->priority, ServerCount()),
        QStringLiteral("当前信息"), kMbOk);
}

void MainPanel::OnRecordClick(bool wasTicked)
{
    auto* box = Find<QAbstractButton>(QStringLiteral("record_chk"));
    if (wasTicked) {
        if (box != nullptr) {
            box->setText(QStringLiteral("开始录音"));
        }
        if (engine_ != nullptr) {
            engine_->StopRecording();
        }
        return;
    }
    StartRecording();
    if (box != nullptr) {
        box->setText(QStringLiteral("正在录音"));
    }
}

void MainPanel::StartRecording()
{
    if (engine_ == nullptr) {
        return;
    }
    const std::string folder = ToUtf8(RecordFolder());
    engine_->StartRecording(folder.c_str(),
                            Settings().GetInt("record_name_mode", kDefaultRecordNameMode));
}

void MainPanel::UpdateCallView()
{
    if (engine_ == nullptr) {
        return;
    }
    SetLabel("calling_time_lable", FormatCallTime(engine_->GetCallDuration()));
    const std::pair<const char*, int> levels[] = {
        {"mic_speech_progress", engine_->GetInputLevel()},
        {"spk_speech_progress", engine_->GetOutputLevel()}};
    for (const auto& [name, level] : levels) {
        if (auto* bar = Find<QProgressBar>(QString::fromLatin1(name))) {
            bar->setValue(level == 0 ? 10 : level);
        }
    }
    if (engine_->IsAutoGainControlEnabled()) {
        if (auto* slider = Find<QSlider>(QStringLiteral("mic_volume_slider"))) {
            const QSignalBlocker quiet(slider);  // shown, not handed back to the engine
            slider->setValue(engine_->GetMicrophoneVolume());
        }
    }
    EngineCallStatistics stats{};
    if (engine_->GetCallStatistics(&stats) == 0 &&
        Find<QLabel>(QStringLiteral("calling_info_lable")) != nullptr) {
        SetMarkup(QStringLiteral("signal_level"), QualityImageForLoss(stats.fraction_lost));
    }
}

// ---- Account area, menu, commands -----------------------------------------------------------

void MainPanel::ShowBalance(double balance)
{
    balance_ = static_cast<float>(balance);
    if (auto* button = Find<QAbstractButton>(QStringLiteral("account_balance"))) {
        button->setText(BalanceText(balance_));
    }
}

void MainPanel::StartBalanceQuery()
{
    if (session_ != nullptr) {
        session_->QueryBalance();
    }
}

void MainPanel::ShowAdvertisement(const QString& title, const QString& buttons, const QString& url)
{
    if (advertisement_ == nullptr) {
        return;
    }
    advertisement_->SetNotice(title, buttons, url);
    advertisement_->Slide(true, kAdSlideInMs);
}

void MainPanel::OpenMainMenu()
{
    auto item = [](const char* text, int command, bool separator = false, int parent = -1) {
        uikit::MenuItem entry;
        entry.text = QString::fromUtf8(text);
        entry.command = command;
        entry.separator = separator;
        entry.parent = parent;
        return entry;
    };
    std::vector<uikit::MenuItem> items = {
        item("添加新联系人", kCmdAddContact),
        item("帐户充值", kCmdRecharge, true),
        item("显示选项", kCmdDisplayOptions),
        item("顶端显示", kCmdToggleTopMost, false, 2),
        item("设置", kCmdSettings),
        item("锁定ORVALE", kCmdLock, true),
        item("重新登录", kCmdLoginAgain, true),
        item("退出", kCmdExit, true),
    };
    items[3].selected = Settings().GetBool("top_most", true);
    auto* menu = new uikit::PopupMenu(this, items, this);
    menu->setObjectName(QStringLiteral("main_menu"));
    menu->Show(QCursor::pos(), 0);
}

void MainPanel::Relogin()
{
    if (engine_ == nullptr) {
        return;
    }
    engine_->HangupAll();
    engine_->Unregister();
}

void MainPanel::OnCommand(int command)
{
    switch (command) {
        case kCmdShowMain:
            if (!State().registered && login_ != nullptr) {
                login_->show();
                login_->raise();
                login_->activateWindow();
            } else {
                ShowMain(true);
            }
            break;
        case kCmdExit:
            Shutdown();
            break;
        case kCmdLoginAgain:
            Relogin();
            break;
        case kCmdRecharge:
            OpenWebPage(QString::fromStdString(RechargePageUrl(account_.toStdString())));
            break;
        case kCmdWebSite:
            OpenWebPage(QString::fromStdString(GetSetting(Setting::WebSite)));
            break;
        case kCmdVersion:
            ShowVersionBox();
            break;
        case kCmdSettings:
            OpenSettings();
            break;
        case kCmdToggleTopMost: {
            // Follows the window as it is placed now.
            const bool on = !windowFlags().testFlag(Qt::WindowStaysOnTopHint);
            Settings().SetBool("top_most", on);
            ApplyTopMost(on);
            break;
        }
        case kCmdLock:
            // The first lock only hides the client; asked again (the tray's "unlock") it shows
            // the lock window.
            if (locked_) {
                ShowMain(true);
            } else {
                Lock();
            }
            break;
        default:
            // The contacts and call-history pages' commands; the settings' belong to its dialog.
            if (lists_ != nullptr) {
                lists_->HandleCommand(command);
            }
            break;
    }
}

void MainPanel::ShowVersionBox()
{
    QMessageBox box(QMessageBox::Information, QString::fromUtf8(kVersionBoxTitle),
                    QString::fromUtf8(kVersionBoxText), QMessageBox::Ok, this);
    box.setObjectName(QStringLiteral("version_box"));
    box.exec();
}

// ---- Engine events --------------------------------------------------------------------------

void MainPanel::OnRegistrationState(int state, int /*code*/)
{
    const EngineRegistration reported = ToEngineRegistration(state);
    if (reported == EngineRegistration::Ok) {
        GoOnline(account_);
        if (session_ != nullptr) {
            session_->QueryAdvertisement();  // shown once per login however often it is asked
        }
    } else if (reported == EngineRegistration::Cleared) {
        if (advertisement_ != nullptr) {
            advertisement_->Slide(false, kAdLogoutSlideOutMs);
        }
        PlaySound(kSoundLoggedOut);
        EndSession();
        if (lists_ != nullptr) {
            lists_->Clear();
        }
        if (auto* list = Find<QListWidget>(QStringLiteral("auto_complite_list"))) {
            list->clear();
        }
        entries_.clear();
        hide();  // the login window comes back by itself
    }
}

void MainPanel::EndSession()
{
    session_.reset();
}

void MainPanel::GoOnline(const QString& account)
{
    if (session_ != nullptr) {
        return;  // a repeated registration while logged in
    }
    locked_ = false;
    ShowMain(true);
    if (const QScreen* s = screen(); s != nullptr) {
        move(s->availableGeometry().center() - rect().center());
    }
    session_ = std::make_unique<AccountSession>(account, password_);
    connect(session_.get(), &AccountSession::balanceArrived, this, &MainPanel::ShowBalance);
    connect(session_.get(), &AccountSession::advertisementArrived, this,
            &MainPanel::ShowAdvertisement);
    ShowBalance(0);
    StartBalanceQuery();
    PlaySound(kSoundLoggedIn);
    SetLabel("account_info_lable", OnlineText(account));
    SelectPage(kPageDialPad);
    for (const char* name : {"mic_volume_slider", "spk_volume_slider"}) {
        if (auto* slider = Find<QSlider>(QString::fromLatin1(name))) {
            const QSignalBlocker quiet(slider);
            slider->setValue(255);
        }
    }
    if (engine_ != nullptr) {
        engine_->SetMicrophoneVolume(255);
        engine_->SetSpeakerVolume(255);
    }
    if (lists_ != nullptr) {
        lists_->Fill();
    }
    RefreshSuggestionEntries();
}

void MainPanel::OnNewCall(int direction, const QString& number)
{
    if (engine_ == nullptr) {
        return;
    }
    if (locked_) {
        engine_->HangupAll();
        return;
    }
    const bool inTray = !isVisible();
    ShowMain(true);
    SetMode(PanelMode::Call);
    SetLabel("calling_time_lable", QStringLiteral("     "));
    SelectPage(kPageDialPad);
    if (direction == 1) {
        SetLabel("calling_info_lable", QStringLiteral("Incming Call"));
        QString name;
        const int contact = ContactFor(number, &name);
        engine_->SetCallTag(contact);
        engine_->PlayWaveResourceLooped(nullptr, kSoundRinging);
        const QString caller = CallerText(name, number);
        SetLabel("calling_contact_info_lable", caller);
        const bool popup = Settings().GetBool("popup_incoming_window", true);
        if (popup && popup_ != nullptr) {
            popup_->SetCaller(caller);
            popup_->Slide(true, kCallPopSlideInMs);
        }
        if ((!popup || inTray) && notification_ != nullptr) {
            notification_->Show(caller);
        }
    } else {
        SetLabel("calling_info_lable", QStringLiteral("拨号中"));
        engine_->PlayWaveResourceLooped(nullptr, kSoundRingBack);
    }
    if (auto* box = Find<QAbstractButton>(QStringLiteral("record_chk"))) {
        const QSignalBlocker quiet(box);
        box->setChecked(false);
        box->show();
    }
    for (const char* name : {"calling_info_lable", "calling_time_lable"}) {
        if (auto* label = Find<QWidget>(QString::fromLatin1(name))) {
            label->show();
        }
    }
    if (driver_ != nullptr) {
        driver_->SetCallShown(true);
    }
}

void MainPanel::OnCallConnected()
{
    if (engine_ != nullptr) {
        engine_->StopAllSounds();
    }
    HideIncomingCall();
    SetLabel("calling_info_lable", QStringLiteral("呼叫接通"));
    if (Settings().GetBool("auto_record", false)) {
        if (auto* box = Find<QAbstractButton>(QStringLiteral("record_chk"))) {
            const QSignalBlocker quiet(box);
            box->setChecked(true);
            box->setText(QStringLiteral("自动录音"));
        }
        StartRecording();
    }
}

void MainPanel::EndOfCallReset()
{
    SetMode(PanelMode::Info);
    HideIncomingCall();
    if (auto* box = Find<QAbstractButton>(QStringLiteral("record_chk"))) {
        box->setText(QStringLiteral("开始录音"));
        box->hide();
    }
    SetLabel("calling_info_lable", QStringLiteral("通话结束"));
    if (auto* label = Find<QWidget>(QStringLiteral("calling_time_lable"))) {
        label->hide();
    }
    for (const char* name : {"mic_speech_progress", "spk_speech_progress"}) {
        if (auto* bar = Find<QProgressBar>(QString::fromLatin1(name))) {
            bar->setValue(0);
        }
    }
    if (engine_ != nullptr) {
        engine_->StopWaveFile();
        engine_->StopAllSounds();
        engine_->PlayWaveResource(nullptr, kSoundCallEnded);
    }
    for (const char* name : {"mute_mic", "mute_spk"}) {
        if (auto* option = Find<QAbstractButton>(QString::fromLatin1(name))) {
            option->setChecked(false);
        }
    }
    if (driver_ != nullptr) {
        driver_->SetCallShown(false);
    }
}

void MainPanel::HideIncomingCall()
{
    if (popup_ != nullptr) {
        popup_->HideNow();
    }
    if (notification_ != nullptr) {
        notification_->Close();
    }
}

void MainPanel::OnCallEnded()
{
    if (CallGoesOn()) {
        return;
    }
    EndOfCallReset();
    StartBalanceQuery();
}

bool MainPanel::CallGoesOn() const
{
    // A transfer ends one call while the call that replaced it (or, when it failed, the call it
    // came from) goes on: the call area stays for that one.
    return engine_ != nullptr && engine_->HasCall();
}

void MainPanel::OnNetworkQuality(int rttMs)
{
    SetMarkup(QStringLiteral("signal_level"), QualityImageForDelay(rttMs));
}

void MainPanel::OnCallLog(const EngineCallLog& log)
{
    WriteCallRecord(log);
    if (lists_ != nullptr) {
        lists_->LoadHistory();
    }
    RefreshSuggestionEntries();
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
    if (driver_ != nullptr) {
        driver_->Stop();
    }
    HideIncomingCall();
    if (popup_ != nullptr) {
        popup_->SetEngine(nullptr);
    }
    if (advertisement_ != nullptr) {
        advertisement_->HideNow();
    }
    if (engine_ != nullptr) {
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
    AppSettings::Instance().Close();
    QCoreApplication::quit();
}

}  // namespace orvale::app
