// SPDX-License-Identifier: GPL-3.0-or-later
#include "app/main/call_area.h"

#include <QAbstractButton>
#include <QLabel>
#include <QLineEdit>
#include <QListWidget>
#include <QProgressBar>
#include <QSlider>

#include "app/dialogs/message_box.h"
#include "app/logic/main_logic.h"
#include "app/logic/settings_rules.h"
#include "app/main/engine_events.h"
#include "app/main/main_panel.h"
#include "app/popups/call_notification.h"
#include "app/popups/calling_pop_window.h"
#include "app/shell/engine_driver.h"
#include "common/settings.h"
#include "data/app_settings.h"
#include "data/folders.h"
#include "engine/sip_engine.h"

namespace orvale::app {

namespace {

// Built-in sounds.
constexpr int kSoundCallEnded = 302;
constexpr int kSoundRinging = 304;
constexpr int kSoundRingBack = 305;

// Typed into the number field, "dial_btn" shows the server in use instead of dialling.
constexpr char kServerInfoCommand[] = "orvale_srv_info";

AppSettings& Settings()
{
    return AppSettings::Instance();
}

}  // namespace

// The failure timer is single-shot: when it fires, the window goes back to the info view only if
// no call is going on by then, so a failure message never replaces the view of a call that started
// meanwhile (OnNewCall also stops it).
CallArea::CallArea(MainPanel& window) : QObject(&window), window_(window)
{
    failureShown_.setSingleShot(true);
    failureShown_.setInterval(kFailureShownMs);
    connect(&failureShown_, &QTimer::timeout, this, [this] {
        if (window_.engine_ == nullptr || !window_.engine_->HasCall()) {
            window_.SetMode(PanelMode::Info);
        }
    });
}

// Every call event of the engine reaches the call area through these connections. A failure or an
// end only resets the view when no call remains (see CallGoesOn).
void CallArea::Connect(EngineEvents* events)
{
    connect(events, &EngineEvents::newCall, this,
            [this](int direction, const QString& number, bool) { OnNewCall(direction, number); });
    connect(events, &EngineEvents::callProgress, this,
            [this] { window_.SetLabel("calling_info_lable", QStringLiteral("正在拨号")); });
    connect(events, &EngineEvents::callRinging, this, [this] {
        if (window_.engine_ != nullptr) {
            window_.engine_->StopAllSounds();
        }
        window_.SetLabel("calling_info_lable", QStringLiteral("对方振铃"));
    });
    connect(events, &EngineEvents::callConnected, this, &CallArea::OnCallConnected);
    connect(events, &EngineEvents::callPaused, this,
            [this] { window_.SetLabel("calling_info_lable", QStringLiteral("保持通话")); });
    connect(events, &EngineEvents::callResuming, this,
            [this] { window_.SetLabel("calling_info_lable", QStringLiteral("呼叫接通")); });
    connect(events, &EngineEvents::callEnded, this, &CallArea::OnCallEnded);
    // The order matters: EndOfCallReset switches to the info view, then ShowFailure switches back
    // to the call view with the failure text and starts the timer that leaves it after
    // kFailureShownMs.
    connect(events, &EngineEvents::callFailed, this, [this](int code) {
        if (!CallGoesOn()) {
            EndOfCallReset();
            ShowFailure(code);
        }
    });
    connect(events, &EngineEvents::networkQuality, this, &CallArea::OnNetworkQuality);
}

// The contact label is set before the guards, so an empty number or a busy engine still updates
// it. A contact id of 0 means the number is not a contact; then DialTargetText also gets the
// hotline and voice test numbers from the settings.
void CallArea::Dial(const QString& number)
{
    QString name;
    const int contact = window_.ContactFor(number, &name);
    window_.SetLabel(
        "calling_contact_info_lable",
        contact != 0
            ? CallerText(name, number)
            : DialTargetText(number, nullptr,
                             QString::fromStdString(GetSetting(Setting::HotlineNumber)),
                             QString::fromStdString(GetSetting(Setting::VoiceTestNumber))));
    if (number.isEmpty() || window_.engine_ == nullptr || window_.engine_->HasCall()) {
        return;
    }
    // The tag is the contact's id: it comes back with the call's record. A full SIP address (a
    // sip: link) is called as it is; a number goes through the account's dial rules.
    if (number.startsWith(QLatin1String("sip:"))) {
        // A sip: address gets its tag in a second step after CallAddress; a plain number hands the
        // tag to MakeTaggedCall with an empty second argument.
        window_.engine_->CallAddress(number.toUtf8().constData(), false);
        window_.engine_->SetCallTag(contact);
        return;
    }
    window_.engine_->MakeTaggedCall(number.toUtf8().constData(), "", contact);
}

// The button's meaning follows this order: answer a ringing incoming call; do nothing during any
// other call; show the server info for the command text; dial a typed number. With an empty field
// and a non-empty history, it only switches to the history page, fills in the latest number and
// selects the first row, so a second press dials it.
void CallArea::OnDialButton()
{
    if (window_.engine_ == nullptr) {
        return;
    }
    if (window_.engine_->IsIncomingCall()) {
        window_.engine_->AnswerCall();
        return;
    }
    if (window_.engine_->HasCall()) {
        return;
    }
    auto* edit = window_.Find<QLineEdit>(QStringLiteral("phone_num"));
    const QString number = edit != nullptr ? edit->text() : QString();
    if (number == QLatin1String(kServerInfoCommand)) {
        window_.ShowServerInfo();
    } else if (!number.isEmpty()) {
        Dial(number);
    } else if (const QString latest = window_.LatestCallNumber();
               !latest.isEmpty() && edit != nullptr) {
        auto* history = window_.Find<QListWidget>(QStringLiteral("history_list"));
        if (history != nullptr && history->count() > 0) {
            window_.SelectPage(kPageHistory);
            edit->setText(latest);
            history->setCurrentRow(0);
        }
    }
}

// The number field is cleared and the suggestions refreshed even when there is no engine.
void CallArea::OnHangupButton()
{
    if (window_.engine_ != nullptr) {
        window_.engine_->HangupAll();
    }
    if (auto* edit = window_.Find<QLineEdit>(QStringLiteral("phone_num"))) {
        edit->clear();
    }
    window_.UpdateSuggestions();
}

// wasTicked is the box's state before the click: a ticked box stops the recording, an unticked one
// starts it. Only the text changes here; the tick itself is left to the box.
void CallArea::OnRecordClick(bool wasTicked)
{
    auto* box = window_.Find<QAbstractButton>(QStringLiteral("record_chk"));
    if (wasTicked) {
        if (box != nullptr) {
            box->setText(QStringLiteral("开始录音"));
        }
        if (window_.engine_ != nullptr) {
            window_.engine_->StopRecording();
        }
        return;
    }
    StartRecording();
    if (box != nullptr) {
        box->setText(QStringLiteral("正在录音"));
    }
}

void CallArea::StartRecording()
{
    if (window_.engine_ == nullptr) {
        return;
    }
    const std::string folder = ToUtf8(window_.RecordFolder());
    // The file name mode comes from the settings, falling back to kDefaultRecordNameMode when none
    // is stored.
    window_.engine_->StartRecording(folder.c_str(),
                                    Settings().GetInt("record_name_mode", kDefaultRecordNameMode));
}

// Refreshes the running call's time, the two level bars, the microphone slider and the signal
// image from the engine's current values.
void CallArea::UpdateCallView()
{
    if (window_.engine_ == nullptr) {
        return;
    }
    window_.SetLabel("calling_time_lable", FormatCallTime(window_.engine_->GetCallDuration()));
    const std::pair<const char*, int> levels[] = {
        {"mic_speech_progress", window_.engine_->GetInputLevel()},
        {"spk_speech_progress", window_.engine_->GetOutputLevel()}};
    for (const auto& [name, level] : levels) {
        if (auto* bar = window_.Find<QProgressBar>(QString::fromLatin1(name))) {
            // A level of 0 is shown as 10, so an idle bar never reads empty during a call; any
            // other level is shown as it is.
            bar->setValue(level == 0 ? 10 : level);
        }
    }
    // The slider follows the engine's microphone volume only while automatic gain control is on.
    if (window_.engine_->IsAutoGainControlEnabled()) {
        if (auto* slider = window_.Find<QSlider>(QStringLiteral("mic_volume_slider"))) {
            const QSignalBlocker quiet(slider);  // shown, not handed back to the engine
            slider->setValue(window_.engine_->GetMicrophoneVolume());
        }
    }
    EngineCallStatistics stats{};
    // The signal image is only replaced when the statistics call returns 0 and the call label
    // exists; otherwise the last image stays.
    if (window_.engine_->GetCallStatistics(&stats) == 0 &&
        window_.Find<QLabel>(QStringLiteral("calling_info_lable")) != nullptr) {
        window_.SetMarkup(QStringLiteral("signal_level"), QualityImageForLoss(stats.fraction_lost));
    }
}

// A locked window hangs up every call at once and shows nothing. inTray is read before ShowMain
// makes the window visible, so the notification decision uses the visibility from before the call.
void CallArea::OnNewCall(int direction, const QString& number)
{
    failureShown_.stop();  // the new call's view stays
    if (window_.engine_ == nullptr) {
        return;
    }
    if (window_.locked_) {
        window_.engine_->HangupAll();
        return;
    }
    const bool inTray = !window_.isVisible();
    window_.ShowMain(true);
    window_.SetMode(PanelMode::Call);
    window_.SetLabel("calling_time_lable", QStringLiteral("     "));
    window_.SelectPage(kPageDialPad);
    // Direction 1 is an incoming call: it gets its contact tag, a looped ringing sound and the
    // caller text. Example: with the popup enabled and the window hidden, both the sliding popup
    // and the notification show; with the popup enabled and the window visible, only the popup
    // shows.
    if (direction == 1) {
        window_.SetLabel("calling_info_lable", QStringLiteral("Incming Call"));
        QString name;
        const int contact = window_.ContactFor(number, &name);
        window_.engine_->SetCallTag(contact);
        window_.engine_->PlayWaveResourceLooped(nullptr, kSoundRinging);
        const QString caller = CallerText(name, number);
        window_.SetLabel("calling_contact_info_lable", caller);
        const bool popup = Settings().GetBool("popup_incoming_window", true);
        if (popup && window_.popup_ != nullptr) {
            window_.popup_->SetCaller(caller);
            window_.popup_->Slide(true, kCallPopSlideInMs);
        }
        if ((!popup || inTray) && window_.notification_ != nullptr) {
            window_.notification_->Show(caller);
        }
    } else {
        window_.SetLabel("calling_info_lable", QStringLiteral("拨号中"));
        window_.engine_->PlayWaveResourceLooped(nullptr, kSoundRingBack);
    }
    // Reset with signals blocked, so unticking the box for the new call emits no toggle.
    if (auto* box = window_.Find<QAbstractButton>(QStringLiteral("record_chk"))) {
        const QSignalBlocker quiet(box);
        box->setChecked(false);
        box->show();
    }
    for (const char* name : {"calling_info_lable", "calling_time_lable"}) {
        if (auto* label = window_.Find<QWidget>(QString::fromLatin1(name))) {
            label->show();
        }
    }
    if (window_.driver_ != nullptr) {
        window_.driver_->SetCallShown(true);
    }
}

// Connection ends the looped ringing or ring-back sound and closes the incoming popups. With
// auto_record on, the box is ticked silently and the recording starts without going through
// OnRecordClick.
void CallArea::OnCallConnected()
{
    if (window_.engine_ != nullptr) {
        window_.engine_->StopAllSounds();
    }
    HideIncomingCall();
    window_.SetLabel("calling_info_lable", QStringLiteral("呼叫接通"));
    if (Settings().GetBool("auto_record", false)) {
        if (auto* box = window_.Find<QAbstractButton>(QStringLiteral("record_chk"))) {
            const QSignalBlocker quiet(box);
            box->setChecked(true);
            box->setText(QStringLiteral("自动录音"));
        }
        StartRecording();
    }
}

// Brings the window back to the info view and clears everything that belongs to a call: the
// popups, the record box, the time, the level bars and both mute options.
void CallArea::EndOfCallReset()
{
    window_.SetMode(PanelMode::Info);
    HideIncomingCall();
    if (auto* box = window_.Find<QAbstractButton>(QStringLiteral("record_chk"))) {
        box->setText(QStringLiteral("开始录音"));
        box->hide();
    }
    window_.SetLabel("calling_info_lable", QStringLiteral("通话结束"));
    if (auto* label = window_.Find<QWidget>(QStringLiteral("calling_time_lable"))) {
        label->hide();
    }
    for (const char* name : {"mic_speech_progress", "spk_speech_progress"}) {
        if (auto* bar = window_.Find<QProgressBar>(QString::fromLatin1(name))) {
            bar->setValue(0);
        }
    }
    if (window_.engine_ != nullptr) {
        // The wave file and every looped sound stop first, so the call-ended sound is not played
        // over ringing.
        window_.engine_->StopWaveFile();
        window_.engine_->StopAllSounds();
        window_.engine_->PlayWaveResource(nullptr, kSoundCallEnded);
    }
    for (const char* name : {"mute_mic", "mute_spk"}) {
        if (auto* option = window_.Find<QAbstractButton>(QString::fromLatin1(name))) {
            option->setChecked(false);
        }
    }
    if (window_.driver_ != nullptr) {
        window_.driver_->SetCallShown(false);
    }
}

void CallArea::HideIncomingCall()
{
    if (window_.popup_ != nullptr) {
        window_.popup_->HideNow();
    }
    if (window_.notification_ != nullptr) {
        window_.notification_->Close();
    }
}

// An end that leaves another call running (a transfer) changes nothing. Otherwise the view is
// reset, and a balance query follows, since the call may have changed the balance.
void CallArea::OnCallEnded()
{
    if (CallGoesOn()) {
        return;
    }
    EndOfCallReset();
    window_.StartBalanceQuery();
}

bool CallArea::CallGoesOn() const
{
    // A transfer ends one call while the call that replaced it (or, when it failed, the call it
    // came from) goes on: the call area stays for that one.
    return window_.engine_ != nullptr && window_.engine_->HasCall();
}

// The failure text stays in the call view until the single-shot timer fires after kFailureShownMs.
void CallArea::ShowFailure(int code)
{
    window_.SetMode(PanelMode::Call);
    window_.SetLabel("calling_info_lable", CallFailureText(code));
    failureShown_.start();
}

// The round-trip time picks the signal image; UpdateCallView replaces it by loss when statistics
// are available.
void CallArea::OnNetworkQuality(int rttMs)
{
    window_.SetMarkup(QStringLiteral("signal_level"), QualityImageForDelay(rttMs));
}

}  // namespace orvale::app
