// SPDX-License-Identifier: GPL-3.0-or-later
// The settings dialog in process on the offscreen platform, opened through the main window with
// its real engine, the keyed settings file and the saved-login file: a fresh installation's
// settings, the first opening's device choice, history and naming choices, the auto-login option
// while logged out, every option kept across a restart of the client, the ring tone and the
// recording folder choosers, the page buttons, top-most from the menu, and a picture of each page;
// logged in to orvale-service, the auto-login option marks the saved login.
#include <gtest/gtest.h>

#include <QAbstractButton>
#include <QApplication>
#include <QComboBox>
#include <QDir>
#include <QFile>
#include <QFileDialog>
#include <QLabel>
#include <QLineEdit>
#include <QStackedWidget>
#include <QTimer>
#include <QUrl>
#include <memory>

#include "app/app_test_env.h"
#include "app/dialogs/settings_dialog.h"
#include "app/logic/settings_rules.h"
#include "app/main/engine_events.h"
#include "app/main/history_list.h"
#include "app/main/list_pages.h"
#include "app/main/main_panel.h"
#include "app/posted_events.h"
#include "app/saved_login_support.h"
#include "app/shell/commands.h"
#include "app/shell/shell_ops.h"
#include "app/skin_style.h"
#include "common/settings.h"
#include "data/app_settings.h"
#include "data/folders.h"
#include "data/login_store.h"
#include "engine/sip_engine.h"
#include "scramble/scramble.h"
#include "service/web_requests.h"
#include "tools/service_process.h"
#include "uikit/qt_test_app.h"

namespace orvale::test {
namespace {

using app::SysSetDialog;

constexpr char kAccount[] = "1001";
constexpr char kPassword[] = "pw1001";

// Answers the next file or folder chooser with `path`, or cancels it when `path` is empty.
void AnswerNextChooser(const QString& path)
{
    auto* timer = new QTimer(qApp);
    QObject::connect(timer, &QTimer::timeout, [timer, path] {
        auto* chooser = qobject_cast<QFileDialog*>(QApplication::activeModalWidget());
        if (chooser == nullptr) {
            return;
        }
        timer->stop();
        timer->deleteLater();
        if (path.isEmpty()) {
            chooser->reject();
        } else {
            chooser->selectFile(path);
            static_cast<QDialog*>(chooser)->accept();  // QFileDialog's own is protected
        }
    });
    timer->start(10);
}

class SettingsDialogTest : public ::testing::Test {
protected:
    void SetUp() override
    {
        GuiApp();
        UseSkinStyle();
        home_.Enter();
        ResetBaseFolder();
        CreateStartupFolders();
        // The account has logged in on this computer before (the recording folder is kept there).
        ASSERT_NO_FATAL_FAILURE(SaveLogin(kAccount));
        StartClient();
    }

    void TearDown() override
    {
        main_.reset();
        LoginStore::Instance().CloseLoginStore();
        ResetBaseFolder();
    }

    // The client's start: a new main window reads the settings file and starts its engine.
    void StartClient()
    {
        main_ = std::make_unique<app::MainPanel>();
        ASSERT_TRUE(main_->Create());
        main_->hide();
        ASSERT_NE(main_->Engine(), nullptr);
        main_->SetAccount(QStringLiteral("1001"), QString::fromLatin1(kPassword));
    }
    // The exit writes everything back; the new client and the saved logins read the files again.
    void RestartClient()
    {
        main_.reset();
        LoginStore& logins = LoginStore::Instance();
        logins.CloseLoginStore();
        ASSERT_EQ(logins.OpenLoginStore(GetLoginFilePath()), 0);
        StartClient();
    }

    SysSetDialog* OpenSettings()
    {
        uikit::PostCommand(main_.get(), app::kCmdSettings);
        EXPECT_TRUE(WaitFor([this] {
            return main_->SettingsDialog() != nullptr && main_->SettingsDialog()->isVisible();
        }));
        return main_->SettingsDialog();
    }

    template <typename T = QWidget>
    T* Control(const char* name) const
    {
        T* control = main_->SettingsDialog() != nullptr
                         ? main_->SettingsDialog()->Find<T>(QString::fromLatin1(name))
                         : nullptr;
        EXPECT_NE(control, nullptr) << name;
        return control;
    }
    bool Checked(const char* name) const { return Control<QAbstractButton>(name)->isChecked(); }
    void Click(const char* name) { Control<QAbstractButton>(name)->click(); }
    QString Text(const char* name) const { return Control<QLabel>(name)->text(); }
    // A path label shows the whole path in its tool tip.
    QString Path(const char* name) const { return Control<QLabel>(name)->toolTip(); }

    static AppSettings& Settings() { return AppSettings::Instance(); }
    bool TopMost() const { return main_->windowFlags().testFlag(Qt::WindowStaysOnTopHint); }

    ClientHome home_;
    std::unique_ptr<app::MainPanel> main_;
};

TEST_F(SettingsDialogTest, FreshInstallationSettingsAndTheirControls)
{
    // Before the dialog is ever opened the defaults are in force (the engine does not report its
    // noise suppression).
    SipEngine* engine = main_->Engine();
    EXPECT_TRUE(TopMost());
    EXPECT_TRUE(QFile::exists(app::StartupEntryPath()));
    EXPECT_TRUE(SipScramblingFlag());
    EXPECT_TRUE(RtpScramblingFlag());
    EXPECT_TRUE(engine->IsEchoCancellationEnabled());
    EXPECT_TRUE(engine->IsAutoGainControlEnabled());

    SysSetDialog* dialog = OpenSettings();
    ASSERT_NE(dialog, nullptr);
    EXPECT_TRUE(dialog->windowFlags().testFlag(Qt::WindowStaysOnTopHint));
    EXPECT_FALSE(Control("safe_set")->isVisible());
    EXPECT_EQ(Control<QStackedWidget>("tabs")->currentIndex(), SysSetDialog::kPageAccount);
    EXPECT_EQ(Text("account_name"), QStringLiteral("1001"));
    EXPECT_EQ(Text("blance"), QStringLiteral("0.00 元"));
    EXPECT_EQ(Text("package_type"), QStringLiteral("100 元包月"));

    const std::pair<const char*, bool> options[] = {
        {"auto_login_after_startup", false},
        {"auto_login_with_system_poweron", true},
        {"top_most", true},
        {"show_notify_icon", true},
        {"popup_balloon", true},
        {"key_tone", true},
        {"echo_cancellation", true},
        {"auto_volume", true},
        {"noise_suppresion", true},
        {"enable_auto_recording", false},
        {"enable_encryption", true},
        {"view_count_50", true},
        {"recroding_name_type2", true},
        {"recroding_name_type1", false},
    };
    for (const auto& [name, on] : options) {
        EXPECT_EQ(Checked(name), on) << name;
    }
    EXPECT_EQ(Path("call_tone"), QString::fromStdString(app::DefaultRingTone(GetWorkingFolder())));
    EXPECT_EQ(Path("recroding_folder"), QString::fromStdString(GetDefaultRecordFolder(kAccount)));

    // The first opening chooses the first listed devices, after the system default's entry.
    const std::pair<const char*, const char*> combos[] = {{"audio_input_device", "主声音捕获设备"},
                                                          {"audio_ouput_device", "主声音播放设备"}};
    for (const auto& [name, first] : combos) {
        auto* combo = Control<QComboBox>(name);
        ASSERT_EQ(combo->count(), 2) << name;  // the null device of the tests
        EXPECT_EQ(combo->itemText(0), QString::fromUtf8(first));
        EXPECT_EQ(combo->itemText(1), QStringLiteral("null"));
        EXPECT_EQ(combo->currentIndex(), 1);
    }
    EXPECT_EQ(Settings().GetInt("mic", -9), 1);
    EXPECT_EQ(Settings().GetInt("spk", -9), 1);

    // The dialog is filled once: hidden and shown again it keeps what it showed, and no key is
    // written by showing it.
    Settings().SetInt("view_cdr_count", 20);
    Click("btn_cancel");
    EXPECT_FALSE(dialog->isVisible());
    EXPECT_EQ(OpenSettings(), dialog);
    EXPECT_TRUE(Checked("view_count_50"));
    EXPECT_EQ(Settings().GetInt("view_cdr_count", 0), 20);
    EXPECT_EQ(Settings().GetInt("record_name_mode", -9), -9);
}

TEST_F(SettingsDialogTest, StoredChoicesSelectTheirOptions)
{
    // 30 is none of the offered limits: it shows as 100. Mode 0 shows the time-first naming.
    Settings().SetInt("view_cdr_count", 30);
    Settings().SetInt("record_name_mode", 0);
    OpenSettings();
    EXPECT_TRUE(Checked("view_count_100"));
    EXPECT_FALSE(Checked("view_count_50"));
    EXPECT_TRUE(Checked("recroding_name_type1"));
    EXPECT_FALSE(Checked("recroding_name_type2"));
    EXPECT_EQ(Settings().GetInt("view_cdr_count", 0), 30);  // shown, not rewritten
}

TEST_F(SettingsDialogTest, AutoLoginWhileLoggedOutWritesOnlyTheSetting)
{
    ASSERT_FALSE(main_->Engine()->IsRegistered());
    OpenSettings();
    Click("auto_login_after_startup");
    EXPECT_TRUE(Settings().GetBool("auto_login", false));
    EXPECT_EQ(SavedLogin(kAccount).auto_login, 0);
}

TEST_F(SettingsDialogTest, HistoryLimitReloadsTheHistoryView)
{
    // Logged in (the account's store open) with 55 finished calls.
    emit main_->Events()->registrationState(2, 200);
    ASSERT_TRUE(WaitFor([this] { return main_->isVisible(); }));
    app::CCallHistroyListUI* history = main_->Lists()->History();
    ASSERT_NE(history, nullptr);
    for (int i = 0; i < 55; ++i) {
        app::EngineCallLog log;
        log.from = QString::fromLatin1(kAccount);
        log.to = QString::number(5500 + i);
        log.startDate = QStringLiteral("2026-12-16 10:00");
        emit main_->Events()->callLogUpdated(log);
    }
    ASSERT_TRUE(WaitFor([history] { return history->count() == 51; }));

    // The history shows one row more than the limit chosen.
    OpenSettings();
    const std::pair<const char*, int> limits[] = {
        {"view_count_20", 21}, {"view_count_100", 55}, {"view_count_50", 51}};
    for (const auto& [option, rows] : limits) {
        Click(option);
        EXPECT_EQ(history->count(), rows) << option;
    }
}

// Logged in to orvale-service on loopback.
class SettingsDialogOnlineTest : public SettingsDialogTest {
protected:
    static void SetUpTestSuite()
    {
        service_ = std::make_unique<ServiceProcess>(
            std::vector<std::string>{"--http-port", "0", "--relay-port", "0"});
    }
    static void TearDownTestSuite() { service_.reset(); }

    void TearDown() override
    {
        SettingsDialogTest::TearDown();
        ResetSettingsToBuiltIn();
    }

    void LogIn()
    {
        ASSERT_TRUE(service_->ready()) << service_->Errors();
        ASSERT_FALSE(RebaseServiceAddresses(service_->web()));
        const QString server = QStringLiteral("127.0.0.1:%1").arg(service_->relay_ports().at(0));
        ASSERT_TRUE(
            main_->Login(QString::fromLatin1(kAccount), QString::fromLatin1(kPassword), server));
        ASSERT_TRUE(WaitFor([this] { return main_->Engine()->IsRegistered(); }, 15000));
    }

    static std::unique_ptr<ServiceProcess> service_;
};

std::unique_ptr<ServiceProcess> SettingsDialogOnlineTest::service_;

TEST_F(SettingsDialogOnlineTest, AutoLoginWhileLoggedInAlsoMarksTheSavedLogin)
{
    LogIn();
    // The account page shows the balance the main window fetched after the login.
    auto* balance = main_->Find<QAbstractButton>(QStringLiteral("account_balance"));
    ASSERT_NE(balance, nullptr);
    ASSERT_TRUE(
        WaitFor([balance] { return balance->text() == QStringLiteral("余额: 12.50 元"); }, 15000));
    OpenSettings();
    EXPECT_EQ(Text("blance"), QStringLiteral("12.50 元"));

    Click("auto_login_after_startup");
    EXPECT_TRUE(Settings().GetBool("auto_login", false));
    EXPECT_EQ(SavedLogin(kAccount).auto_login, 1);
    Click("auto_login_after_startup");
    EXPECT_FALSE(Settings().GetBool("auto_login", true));
    EXPECT_EQ(SavedLogin(kAccount).auto_login, 0);
}

TEST_F(SettingsDialogTest, EveryChangeTakesEffectAtOnceAndSurvivesARestart)
{
    OpenSettings();
    // Every on/off option flipped from its default, each applied at once where it acts.
    for (const app::OptionSetting& option : app::SettingsOptions()) {
        Click(option.control);
        EXPECT_EQ(Settings().GetBool(option.key, option.fallback), !option.fallback)
            << option.control;
    }
    SipEngine* engine = main_->Engine();
    EXPECT_FALSE(TopMost());
    EXPECT_FALSE(QFile::exists(app::StartupEntryPath()));
    EXPECT_FALSE(SipScramblingFlag());
    EXPECT_FALSE(RtpScramblingFlag());
    EXPECT_FALSE(engine->IsEchoCancellationEnabled());
    EXPECT_FALSE(engine->IsAutoGainControlEnabled());

    Click("view_count_20");
    Click("recroding_name_type1");
    Control<QComboBox>("audio_input_device")->setCurrentIndex(0);
    EXPECT_EQ(Settings().GetInt("mic", -9), 0);
    EXPECT_EQ(Settings().GetInt("spk", -9), 1);

    const QString tone = home_.Path(QStringLiteral("tone.wav"));
    QFile toneFile(tone);
    ASSERT_TRUE(toneFile.open(QIODevice::WriteOnly));
    toneFile.close();
    AnswerNextChooser(tone);
    Click("select");
    EXPECT_EQ(Path("call_tone"), tone);
    const QString folder = home_.Path(QStringLiteral("calls"));
    ASSERT_TRUE(QDir().mkpath(folder));
    AnswerNextChooser(folder);
    Click("change_recroding_folder");
    EXPECT_EQ(Path("recroding_folder"), folder);

    // Read back from the keyed settings file by a new client.
    RestartClient();
    for (const app::OptionSetting& option : app::SettingsOptions()) {
        EXPECT_EQ(Settings().GetBool(option.key, option.fallback), !option.fallback) << option.key;
    }
    EXPECT_EQ(Settings().GetInt("view_cdr_count", 0), 20);
    EXPECT_EQ(Settings().GetInt("record_name_mode", -9), 0);
    EXPECT_EQ(Settings().GetInt("mic", -9), 0);
    EXPECT_EQ(Settings().GetString("ring_tone", ""), app::ToSystemText(tone));
    // ...which starts with them in force...
    engine = main_->Engine();
    EXPECT_FALSE(TopMost());
    EXPECT_FALSE(QFile::exists(app::StartupEntryPath()));
    EXPECT_FALSE(SipScramblingFlag());
    EXPECT_FALSE(engine->IsEchoCancellationEnabled());
    EXPECT_FALSE(engine->IsAutoGainControlEnabled());
    // ...and whose dialog shows them.
    OpenSettings();
    for (const app::OptionSetting& option : app::SettingsOptions()) {
        EXPECT_EQ(Checked(option.control), !option.fallback) << option.control;
    }
    EXPECT_TRUE(Checked("view_count_20"));
    EXPECT_TRUE(Checked("recroding_name_type1"));
    EXPECT_EQ(Path("call_tone"), tone);
    EXPECT_EQ(Path("recroding_folder"), folder);
    // The sound page shows the stored device choices (the opening chose the first devices).
    Click("sound_set");
    EXPECT_EQ(Control<QStackedWidget>("tabs")->currentIndex(), SysSetDialog::kPageSound);
    EXPECT_EQ(Control<QComboBox>("audio_input_device")->currentIndex(), 1);
}

TEST_F(SettingsDialogTest, CancelledOrTooShortChoicesChangeNothing)
{
    OpenSettings();
    const QString tone = Path("call_tone");
    const QString folder = Path("recroding_folder");
    AnswerNextChooser({});
    Click("select");
    AnswerNextChooser({});
    Click("change_recroding_folder");
    AnswerNextChooser(QStringLiteral("/"));  // a folder of fewer than 3 characters
    Click("change_recroding_folder");
    EXPECT_EQ(Path("call_tone"), tone);
    EXPECT_EQ(Path("recroding_folder"), folder);
    EXPECT_EQ(Settings().GetString("ring_tone", "none"), "none");
    EXPECT_EQ(LoginStore::Instance().GetRecordPath(kAccount, "none"), "none");
}

TEST_F(SettingsDialogTest, RingTonePreviewPlaysTheChosenFile)
{
    // A silent WAVE file (16 kHz mono 16-bit) of 10 s, longer than the waits below, so only the
    // stop ends it.
    const QString tone = home_.Path(QStringLiteral("ring.wav"));
    QFile file(tone);
    ASSERT_TRUE(file.open(QIODevice::WriteOnly));
    const quint32 dataBytes = 320000;
    auto le32 = [&file](quint32 v) { file.write(reinterpret_cast<const char*>(&v), 4); };
    auto le16 = [&file](quint16 v) { file.write(reinterpret_cast<const char*>(&v), 2); };
    file.write("RIFF");
    le32(36 + dataBytes);
    file.write("WAVEfmt ");
    le32(16);
    le16(1);
    le16(1);
    le32(16000);
    le32(32000);
    le16(2);
    le16(16);
    file.write("data");
    le32(dataBytes);
    file.write(QByteArray(static_cast<int>(dataBytes), '\0'));
    file.close();
    Settings().SetString("ring_tone", app::ToSystemText(tone).c_str());

    OpenSettings();
    SipEngine* engine = main_->Engine();
    Click("play");
    EXPECT_TRUE(WaitFor([engine] { return engine->IsWavePlaying(); }));
    // Choosing another tone stops the preview first, also when the choice is cancelled.
    AnswerNextChooser({});
    Click("select");
    EXPECT_TRUE(WaitFor([engine] { return !engine->IsWavePlaying(); }, 2000));
}

TEST_F(SettingsDialogTest, ButtonsOpenPagesFoldersAndTheVoiceTest)
{
    OpenSettings();
    UrlSink sink;
    const QString account = QString::fromStdString(AccountPageUrl(kAccount, kPassword));
    const std::pair<const char*, QString> pages[] = {
        {"account_detail", account},
        {"modify_password", account},
        {"password_protection", account},
        {"recharge", QString::fromStdString(RechargePageUrl(kAccount))},
        {"view_recroding_file",
         QUrl::fromLocalFile(QString::fromStdString(GetDefaultRecordFolder(kAccount)))
             .toString(QUrl::FullyEncoded)},
    };
    for (const auto& [name, url] : pages) {
        sink.urls.clear();
        Click(name);
        EXPECT_EQ(sink.urls, QStringList{url}) << name;
    }

    // The voice test is dialled from the main window.
    const QString test = QString::fromStdString(GetSetting(Setting::VoiceTestNumber));
    Click("test_call");
    EXPECT_EQ(main_->Find<QLineEdit>(QStringLiteral("phone_num"))->text(), test);
    EXPECT_EQ(main_->Find<QLabel>(QStringLiteral("calling_contact_info_lable"))->text(),
              QStringLiteral("[语音测试] ") + test);

    // OK, cancel and close only hide; apply changes nothing.
    for (const char* name : {"btn_apply", "btn_ok", "closebtn", "btn_cancel"}) {
        OpenSettings();
        Click(name);
        EXPECT_EQ(main_->SettingsDialog()->isVisible(), name == std::string("btn_apply")) << name;
    }
}

TEST_F(SettingsDialogTest, MenuTopMostFollowsTheWindow)
{
    ASSERT_TRUE(TopMost());
    uikit::PostCommand(main_.get(), app::kCmdToggleTopMost);
    ASSERT_TRUE(WaitFor([this] { return !TopMost(); }));
    EXPECT_FALSE(Settings().GetBool("top_most", true));
    uikit::PostCommand(main_.get(), app::kCmdToggleTopMost);
    ASSERT_TRUE(WaitFor([this] { return TopMost(); }));
    EXPECT_TRUE(Settings().GetBool("top_most", false));
}

// Saves a picture of every page as build/<dir>/artifacts/settings-<page>.png.
TEST_F(SettingsDialogTest, PagesPictures)
{
    SysSetDialog* dialog = OpenSettings();
    const QString artifacts = QStringLiteral(ORVALE_BINARY_DIR "/artifacts");
    QDir().mkpath(artifacts);
    const char* const pages[] = {"account_set", "basic_set", "sound_set", "recording_set",
                                 "safe_set"};
    for (int page = 0; page < 5; ++page) {
        // The safety page has no visible button; it is shown as the program would show it.
        Control<QAbstractButton>(pages[page])->setChecked(true);
        EXPECT_EQ(Control<QStackedWidget>("tabs")->currentIndex(), page) << pages[page];
        DeliverPostedEvents();  // the page's layout requests
        EXPECT_TRUE(dialog->grab().save(
            artifacts + QStringLiteral("/settings-%1.png").arg(QString::fromLatin1(pages[page]))));
    }
}

}  // namespace
}  // namespace orvale::test
