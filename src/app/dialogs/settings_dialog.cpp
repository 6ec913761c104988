// SPDX-License-Identifier: GPL-3.0-or-later
// SysSetDialog: filling the controls from the settings, the option clicks that write and apply a
// key, the device lists, the ring tone, the recording folder and the account pages.
#include "app/dialogs/settings_dialog.h"

#include <QAbstractButton>
#include <QComboBox>
#include <QEvent>
#include <QFontMetrics>
#include <QLabel>
#include <QSignalBlocker>
#include <QStackedWidget>
#include <array>

#include "app/logic/list_rules.h"
#include "app/logic/settings_rules.h"
#include "app/shell/shell_ops.h"
#include "common/settings.h"
#include "data/app_settings.h"
#include "data/folders.h"
#include "data/login_store.h"
#include "engine/sip_engine.h"
#include "service/web_requests.h"

namespace orvale::app {

namespace {

constexpr std::array<const char*, 5> kPageOptions = {"account_set", "basic_set", "sound_set",
                                                     "recording_set", "safe_set"};

constexpr char kCaptureCombo[] = "audio_input_device";
constexpr char kPlayoutCombo[] = "audio_ouput_device";
// Longest device name the engine hands out, with its terminating zero.
constexpr int kDeviceNameSize = 128;
// The whole path shown by a path label.
constexpr char kFullPathProperty[] = "orvale_full_path";

AppSettings& Settings()
{
    return AppSettings::Instance();
}

}  // namespace

SysSetDialog::SysSetDialog(Host host, QWidget* parent)
    : WindowImplBase(QStringLiteral("sys_set"),
                     Style{.topMost = true,
                           .toolWindow = false,
                           .applicationWindow = true,
                           .canMaximize = false,
                           .escape = EscapeKey::Swallow},
                     parent),
      host_(std::move(host))
{
}

void SysSetDialog::InitWindow()
{
    if (auto* safe = Find<QWidget>(QStringLiteral("safe_set"))) {
        safe->hide();
    }
}

void SysSetDialog::ShowCentred()
{
    CentreOn();
    show();
    raise();
    activateWindow();
}

SipEngine* SysSetDialog::Engine() const
{
    return host_.engine ? host_.engine() : nullptr;
}

void SysSetDialog::SetLabelText(const char* name, const QString& text)
{
    if (auto* label = Find<QLabel>(QString::fromLatin1(name))) {
        label->setTextFormat(Qt::PlainText);
        label->setText(text);
    }
}

void SysSetDialog::ShowPath(const char* name, const QString& path)
{
    auto* label = Find<QLabel>(QString::fromLatin1(name));
    if (label == nullptr) {
        return;
    }
    // The whole path is the label's tool tip; the label shows as much of it as fits, with the
    // middle left out, so the file or folder name at its end stays in sight.
    label->setTextFormat(Qt::PlainText);
    label->setWordWrap(false);  // one line, elided: a path has no words to wrap at
    label->setToolTip(path);
    label->setProperty(kFullPathProperty, path);
    label->setMinimumWidth(1);
    label->removeEventFilter(this);
    label->installEventFilter(this);
    ElidePath(label);
}

void SysSetDialog::ElidePath(QLabel* label)
{
    const QString path = label->property(kFullPathProperty).toString();
    // What the label needs beside its text (border, padding of the skin) is what its size hint
    // adds to the text's width.
    label->setText(path);
    const QFontMetrics metrics = label->fontMetrics();
    const int extra = label->sizeHint().width() - metrics.horizontalAdvance(path);
    const int width = label->width() - extra;
    if (width > 0) {
        label->setText(metrics.elidedText(path, Qt::ElideMiddle, width));
    }
}

bool SysSetDialog::eventFilter(QObject* watched, QEvent* event)
{
    if (event->type() == QEvent::Resize) {
        if (auto* label = qobject_cast<QLabel*>(watched);
            label != nullptr && label->property(kFullPathProperty).isValid()) {
            ElidePath(label);
        }
    }
    return WindowImplBase::eventFilter(watched, event);
}

void SysSetDialog::Check(const char* name, bool on)
{
    if (auto* option = Find<QAbstractButton>(QString::fromLatin1(name))) {
        option->setChecked(on);
    }
}

QString SysSetDialog::RingTone() const
{
    return FromSystemText(Settings().GetString("ring_tone", DefaultRingTone(GetWorkingFolder())));
}

QString SysSetDialog::RecordFolder() const
{
    const std::string account = host_.account ? host_.account().toStdString() : std::string();
    return FromSystemText(
        LoginStore::Instance().GetRecordPath(account, GetDefaultRecordFolder(account)));
}

// ---- Filling, once, when the dialog is first shown -------------------------------------------

void SysSetDialog::Fill()
{
    SetLabelText("account_name", host_.account ? host_.account() : QString());
    SetLabelText("blance", QString::asprintf("%.2f 元", host_.balance ? host_.balance() : 0.0));
    SetLabelText("package_type", QStringLiteral("100 元包月"));
    for (const OptionSetting& option : SettingsOptions()) {
        Check(option.control, Settings().GetBool(option.key, option.fallback));
    }
    Check(ViewCountOption(Settings().GetInt(kHistoryCountKey, kHistoryCountDefault)), true);
    ShowPath("call_tone", RingTone());
    FillDevices(QString::fromLatin1(kCaptureCombo), QStringLiteral("主声音捕获设备"), true);
    FillDevices(QString::fromLatin1(kPlayoutCombo), QStringLiteral("主声音播放设备"), false);
    Check(RecordNameOption(Settings().GetInt("record_name_mode", kDefaultRecordNameMode)), true);
    ShowPath("recroding_folder", RecordFolder());
}

void SysSetDialog::FillDevices(const QString& comboName, const QString& firstItem, bool capture)
{
    auto* combo = Find<QComboBox>(comboName);
    if (combo == nullptr) {
        return;
    }
    {
        // Building the list is not a choice of the user's: no "itemselect" while it is built.
        const QSignalBlocker quiet(combo);
        combo->clear();
        combo->addItem(firstItem);
        if (SipEngine* engine = Engine()) {
            const int count =
                capture ? engine->GetRecordingDeviceCount() : engine->GetPlayoutDeviceCount();
            for (int i = 0; i < count; ++i) {
                char name[kDeviceNameSize] = {};
                if (capture) {
                    engine->GetRecordingDeviceName(i, name, nullptr);
                } else {
                    engine->GetPlayoutDeviceName(i, name, nullptr);
                }
                combo->addItem(QString::fromUtf8(name));
            }
        }
        combo->setCurrentIndex(0);
        combo->setProperty("orvale_index", 0);
    }
    // The first listed device becomes the chosen one through the ordinary selection handling.
    // With no device listed the system default stays chosen.
    if (combo->count() > 1) {
        combo->setCurrentIndex(1);
    }
}

// ---- Notifications ----------------------------------------------------------------------------

void SysSetDialog::Notify(const uikit::Notification& n)
{
    using namespace uikit::notify;
    const QString& name = n.sender;
    if (n.type == QLatin1String(kWindowInit)) {
        Fill();
    } else if (n.type == QLatin1String(kClick)) {
        auto* button = Find<QAbstractButton>(name);
        if (FindOption(name) != nullptr) {
            // The click has toggled the option already: its state now is the new value.
            OnOptionClick(name, button != nullptr && button->isChecked());
        } else if (const int count = ViewCountOf(name); count != 0) {
            Settings().SetInt(kHistoryCountKey, count);
            if (host_.reloadHistory) {
                host_.reloadHistory();
            }
        } else if (const int mode = RecordNameModeOf(name); mode >= 0) {
            Settings().SetInt("record_name_mode", mode);
        } else {
            OnButtonClick(name);
        }
    } else if (n.type == QLatin1String(kSelectChanged) && n.wParam == 1) {
        for (size_t page = 0; page < kPageOptions.size(); ++page) {
            if (name == QLatin1String(kPageOptions[page])) {
                SelectPage(static_cast<int>(page));
            }
        }
    } else if (n.type == QLatin1String(kItemSelect) &&
               (name == QLatin1String(kCaptureCombo) || name == QLatin1String(kPlayoutCombo))) {
        OnDeviceSelected(name, static_cast<int>(n.wParam));
    }
}

void SysSetDialog::SelectPage(int page)
{
    auto* tabs = Find<QStackedWidget>(QStringLiteral("tabs"));
    if (tabs != nullptr && tabs->currentIndex() != page) {
        tabs->setCurrentIndex(page);
    }
    if (page == kPageSound) {
        SelectStoredDevices();
    }
}

void SysSetDialog::SelectStoredDevices()
{
    const std::pair<const char*, const char*> combos[] = {{kCaptureCombo, "mic"},
                                                          {kPlayoutCombo, "spk"}};
    for (const auto& [comboName, key] : combos) {
        auto* combo = Find<QComboBox>(QString::fromLatin1(comboName));
        const int index = Settings().GetInt(key, 0);
        // A stored index past the list (a device that went away) leaves the list as it is.
        if (combo != nullptr && index >= 0 && index < combo->count()) {
            combo->setCurrentIndex(index);
        }
    }
}

void SysSetDialog::OnDeviceSelected(const QString& name, int index)
{
    if (index < 0) {
        return;  // an emptied list
    }
    SipEngine* engine = Engine();
    // List position 0 is the system's default device, -1 for the engine.
    if (name == QLatin1String(kCaptureCombo)) {
        Settings().SetInt("mic", index);
        if (engine != nullptr) {
            engine->SetRecordingDevice(index - 1);
        }
    } else {
        Settings().SetInt("spk", index);
        if (engine != nullptr) {
            engine->SetPlayoutDevice(index - 1);
        }
    }
}

void SysSetDialog::OnOptionClick(const QString& name, bool on)
{
    const OptionSetting* option = FindOption(name);
    Settings().SetBool(option->key, on);
    SipEngine* engine = Engine();
    if (name == u"echo_cancellation") {
        if (engine != nullptr) {
            engine->EnableEchoCancellation(on);
        }
    } else if (name == u"auto_volume") {
        if (engine != nullptr) {
            engine->EnableAutoGainControl(on);
        }
    } else if (name == u"noise_suppresion") {
        if (engine != nullptr) {
            engine->EnableNoiseSuppression(on);
        }
    } else if (name == u"auto_login_after_startup") {
        // The saved login's mark follows only while the account is logged in.
        if (engine != nullptr && engine->IsRegistered() && host_.account) {
            LoginStore& store = LoginStore::Instance();
            if (LoginRecord* login = store.FindLogin(host_.account().toStdString())) {
                login->auto_login = on ? 1 : 0;
                const LoginRecord copy = *login;
                store.UpdateLogin(copy);
            }
        }
    } else if (name == u"auto_login_with_system_poweron") {
        SetStartupEntry(on);
    } else if (name == u"top_most") {
        if (host_.setTopMost) {
            host_.setTopMost(on);
        }
    } else if (name == u"enable_encryption") {
        if (engine != nullptr) {
            const std::string key = GetSetting(Setting::ServiceKey);
            engine->SetScrambling(on ? 1 : 0, on ? 1 : 0);
            engine->SetScramblingKey(key.c_str(), static_cast<int>(key.size()));
        }
    }
    // "show_notify_icon", "popup_balloon", "key_tone" and "enable_auto_recording" are read
    // where they are used.
}

void SysSetDialog::OnButtonClick(const QString& name)
{
    const QString account = host_.account ? host_.account() : QString();
    if (name == u"btn_ok" || name == u"btn_cancel" || name == u"closebtn") {
        hide();
    } else if (name == u"account_detail" || name == u"modify_password" ||
               name == u"password_protection") {
        const QString password = host_.password ? host_.password() : QString();
        OpenWebPage(
            QString::fromStdString(AccountPageUrl(account.toStdString(), password.toStdString())));
    } else if (name == u"recharge") {
        OpenWebPage(QString::fromStdString(RechargePageUrl(account.toStdString())));
    } else if (name == u"play") {
        PreviewRingTone();
    } else if (name == u"select") {
        ChooseRingTone();
    } else if (name == u"test_call") {
        if (host_.dial) {
            host_.dial(QString::fromStdString(GetSetting(Setting::VoiceTestNumber)));
        }
    } else if (name == u"change_recroding_folder") {
        ChangeRecordFolder();
    } else if (name == u"view_recroding_file") {
        ExploreFolder(RecordFolder());
    }
    // "btn_apply" does nothing: every change is applied when it is made.
}

void SysSetDialog::PreviewRingTone()
{
    if (SipEngine* engine = Engine()) {
        engine->StartWaveFile(RingTone().toUtf8().constData());
    }
}

void SysSetDialog::ChooseRingTone()
{
    if (SipEngine* engine = Engine()) {
        engine->StopWaveFile();
    }
    const QString file = ChooseWaveFile(this);
    if (file.isEmpty()) {
        return;  // cancelled: nothing changes
    }
    Settings().SetString("ring_tone", ToSystemText(file).c_str());
    ShowPath("call_tone", file);
}

void SysSetDialog::ChangeRecordFolder()
{
    const QString folder = ChooseFolder(this, QStringLiteral("ChangeFolder"));
    if (!IsUsableFolderChoice(folder)) {
        return;
    }
    const std::string account = host_.account ? host_.account().toStdString() : std::string();
    LoginStore::Instance().SetRecordPath(account, ToSystemText(folder));
    ShowPath("recroding_folder", folder);
}

}  // namespace orvale::app
