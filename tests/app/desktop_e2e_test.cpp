// SPDX-License-Identifier: GPL-3.0-or-later
// The desktop client end to end under a real X server: it logs in to orvale-service through a
// scrambling relay, an orvale-cli calls it, the test answers with "dial_btn", a tone goes each
// way through file audio devices, a key during the call goes out as DTMF, the client hangs up and
// the call is in the account's store. A picture of the main window during the call is kept as
// build/<dir>/artifacts/main-window-call.png. The time from the click on "dial_btn" to
// "call-connected" at the caller is printed next to the same step between two orvale-cli.
#include <gtest/gtest.h>

#include <QAbstractButton>
#include <QComboBox>
#include <QDir>
#include <QFile>
#include <QLabel>
#include <QLineEdit>
#include <QRegularExpression>
#include <chrono>
#include <filesystem>
#include <memory>
#include <string>

#include "app/app_test_env.h"
#include "app/cli_stats.h"
#include "app/dialogs/message_box.h"
#include "app/login/login_panel.h"
#include "app/main/main_panel.h"
#include "common/settings.h"
#include "data/folders.h"
#include "data/login_store.h"
#include "data/user_store.h"
#include "service/web_requests.h"
#include "sipstack/peer_process.h"
#include "tools/cli_process.h"
#include "tools/service_process.h"
#include "tools/tone_util.h"
#include "uikit/qt_test_app.h"

namespace orvale::test {
namespace {

using Clock = std::chrono::steady_clock;

constexpr double kClientTone = 700.0;
constexpr double kCliTone = 1300.0;

// Keeps the client's event loop running while waiting for a line of `cli`.
bool AwaitLine(CliProcess& cli, const std::string& pattern, int milliseconds = 15000)
{
    bool seen = false;  // each line is taken once: remember it
    return WaitFor([&] { return seen = seen || !cli.WaitLine(pattern, 0).empty(); }, milliseconds);
}

double Milliseconds(Clock::duration d)
{
    return std::chrono::duration<double, std::milli>(d).count();
}

class DesktopE2eTest : public ::testing::Test {
protected:
    void SetUp() override { dir_ = sip::test::TempDir("desktop-e2e"); }
    void TearDown() override
    {
        if (!HasFailure()) {
            std::error_code ec;
            std::filesystem::remove_all(dir_, ec);
        } else {
            std::printf("kept test files in %s\n", dir_.c_str());
        }
    }
    std::string Path(const std::string& name) const { return (dir_ / name).string(); }

    std::unique_ptr<CliProcess> Cli(const std::string& name, const ServiceProcess& service,
                                    int relay, const std::string& user)
    {
        WriteToneWav(Path(name + "_in.wav"), kCliTone, 8.0);
        return std::make_unique<CliProcess>(
            std::vector<std::string>{"--web", service.web(), "--server",
                                     "127.0.0.1:" + std::to_string(relay), "--user", user,
                                     "--password", "pw" + user, "--scramble", "on", "--port",
                                     std::to_string(sip::test::FreeUdpPort()), "--audio",
                                     "file:" + Path(name + "_in.wav") + "," +
                                         Path(name + "_out.wav")},
            Path(name + ".log"));
    }

    std::filesystem::path dir_;
};

TEST_F(DesktopE2eTest, ClientLogsInAnswersTalksHangsUpAndKeepsTheCall)
{
    ServiceProcess service({"--http-port", "0", "--relay-port", "0", "--relay-port", "0"});
    ASSERT_TRUE(service.ready()) << service.Errors();
    const std::vector<int> relays = service.relay_ports();

    // The client: its own home, file audio, the service's scripts and its first relay.
    ClientHome home;
    home.Enter();
    WriteToneWav(Path("client_in.wav"), kClientTone, 8.0);
    qputenv("ORVALE_AUDIO", "file");
    qputenv("ORVALE_AUDIO_IN", Path("client_in.wav").c_str());
    qputenv("ORVALE_AUDIO_OUT", Path("client_out.wav").c_str());
    GuiApp();
    QFile sheet(QStringLiteral(":/skin/orvale.qss"));
    if (sheet.open(QIODevice::ReadOnly)) {
        qApp->setStyleSheet(QString::fromUtf8(sheet.readAll()));
    }
    ResetBaseFolder();
    CreateStartupFolders();
    ASSERT_FALSE(ApplyProvisioning(
        "fallback_server=127.0.0.1:" + std::to_string(relays[0]) + "\n", "test"));
    ASSERT_FALSE(RebaseServiceAddresses(service.web()));

    auto main = std::make_unique<app::MainPanel>();
    ASSERT_TRUE(main->Create());
    main->hide();
    auto login = std::make_unique<app::LoginPanel>(main.get());
    ASSERT_TRUE(login->Create());
    login->ShowCentred();
    login->Find<QComboBox>(QStringLiteral("account"))->setEditText(QStringLiteral("1001"));
    login->Find<QLineEdit>(QStringLiteral("password"))->setText(QStringLiteral("pw1001"));
    login->Find<QAbstractButton>(QStringLiteral("login_btn"))->click();
    ASSERT_TRUE(WaitFor([&] { return main->isVisible() && !login->isVisible(); }, 20000));
    EXPECT_EQ(main->Find<QLabel>(QStringLiteral("account_info_lable"))->text(),
              QStringLiteral("1001 [在线]"));
    // The balance worker asks the service 2 s after the login.
    auto* balance = main->Find<QAbstractButton>(QStringLiteral("account_balance"));
    EXPECT_TRUE(WaitFor([&] { return balance->text() == QStringLiteral("余额: 12.50 元"); }, 10000))
        << balance->text().toStdString();

    // The hidden dial string shows the server the login chose, and places no call.
    auto* number = main->Find<QLineEdit>(QStringLiteral("phone_num"));
    number->setText(QStringLiteral("orvale_srv_info"));
    QString serverInfo;
    app::CMessageBox::SetNextAnswer(QStringLiteral("btn_ok"), [&](app::CMessageBox& box) {
        serverInfo = box.Caption() + QLatin1Char('|') + box.Text();
    });
    main->Find<QAbstractButton>(QStringLiteral("dial_btn"))->click();
    EXPECT_TRUE(QRegularExpression(QStringLiteral(
                    "^当前信息\\|服务器: 127\\.0\\.0\\.1:\\d+\\n延迟: \\d+ 毫秒,优先级:\\d+\\n服务器数量:\\d+ $"))
                    .match(serverInfo)
                    .hasMatch())
        << serverInfo.toStdString();
    EXPECT_EQ(app::CMessageBox::PendingAnswers(), 0);
    number->clear();

    // The caller on the other relay.
    auto caller = Cli("caller", service, relays[1], "1002");
    ASSERT_TRUE(AwaitLine(*caller, "listening [0-9]+")) << caller->Output();
    caller->Send("register");
    ASSERT_TRUE(AwaitLine(*caller, "registration 2 200")) << caller->Output();
    caller->Send("call 1001");
    auto* info = main->Find<QLabel>(QStringLiteral("calling_info_lable"));
    ASSERT_TRUE(WaitFor([&] { return info->text() == QStringLiteral("Incming Call"); }, 15000))
        << caller->Output();
    EXPECT_EQ(main->Find<QLabel>(QStringLiteral("calling_contact_info_lable"))->text(),
              QStringLiteral("1002"));

    const Clock::time_point clicked = Clock::now();
    main->Find<QAbstractButton>(QStringLiteral("dial_btn"))->click();
    ASSERT_TRUE(AwaitLine(*caller, "call-connected")) << caller->Output();
    const double clientAnswerMs = Milliseconds(Clock::now() - clicked);
    EXPECT_TRUE(WaitFor([&] { return info->text() == QStringLiteral("呼叫接通"); }));

    // A key during the call is DTMF only: the number stays as it was.
    const QString before = number->text();
    main->Find<QAbstractButton>(QStringLiteral("num_5"))->click();
    EXPECT_TRUE(AwaitLine(*caller, "dtmf 5")) << caller->Output();
    EXPECT_EQ(number->text(), before);

    // Talk: three seconds of the client's sound (fifty packets a second) reach the caller, and
    // the call timer counts three seconds (the sound each way is checked in the files below).
    EXPECT_TRUE(WaitFor([&] { return PacketsReceived(*caller) >= 150; }, 15000))
        << caller->Output();
    auto* timer = main->Find<QLabel>(QStringLiteral("calling_time_lable"));
    EXPECT_TRUE(WaitFor([&] { return timer->text() >= QStringLiteral("00:00:03"); }, 15000))
        << timer->text().toStdString();
    EXPECT_TRUE(timer->text().startsWith(QStringLiteral("00:00:0"))) << timer->text().toStdString();
    const QString artifacts = QStringLiteral(ORVALE_BINARY_DIR "/artifacts");
    QDir().mkpath(artifacts);
    EXPECT_TRUE(main->grab().save(artifacts + QStringLiteral("/main-window-call.png")));

    main->Find<QAbstractButton>(QStringLiteral("hangup_btn"))->click();
    EXPECT_TRUE(AwaitLine(*caller, "call-ended")) << caller->Output();
    UserStore& store = UserStore::Instance();
    ASSERT_TRUE(WaitFor([&] { return store.GetCallRecordCount() == 1; }, 10000));
    const CallRecord* record = store.GetLatestCallRecord();
    EXPECT_EQ(record->number, "1002");
    EXPECT_EQ(record->status, 1);  // incoming, answered
    EXPECT_GE(record->duration, 3);
    EXPECT_EQ(main->Find<QLabel>(QStringLiteral("calling_info_lable"))->text(),
              QStringLiteral("通话结束"));
    EXPECT_EQ(caller->Quit(), 0);

    // The same step between two orvale-cli, for comparison.
    auto a = Cli("a", service, relays[0], "1003");
    auto b = Cli("b", service, relays[1], "1004");
    ASSERT_TRUE(AwaitLine(*a, "listening [0-9]+")) << a->Output();
    ASSERT_TRUE(AwaitLine(*b, "listening [0-9]+")) << b->Output();
    a->Send("register");
    b->Send("register");
    ASSERT_TRUE(AwaitLine(*a, "registration 2 200")) << a->Output();
    ASSERT_TRUE(AwaitLine(*b, "registration 2 200")) << b->Output();
    a->Send("call 1004");
    ASSERT_TRUE(AwaitLine(*b, "new-call 1 1003")) << b->Output();
    const Clock::time_point answered = Clock::now();
    b->Send("answer");
    ASSERT_TRUE(AwaitLine(*a, "call-connected")) << a->Output();
    const double cliAnswerMs = Milliseconds(Clock::now() - answered);
    a->Send("hangup");
    EXPECT_TRUE(AwaitLine(*b, "call-ended"));
    EXPECT_EQ(a->Quit(), 0);
    EXPECT_EQ(b->Quit(), 0);
    std::printf("answer to call-connected at the caller: client %.1f ms, orvale-cli %.1f ms\n",
                clientAnswerMs, cliAnswerMs);

    login.reset();
    main.reset();  // the exit: the engine is released and its audio files complete
    UserStore::Instance().CloseUserStore();
    LoginStore::Instance().CloseLoginStore();
    EXPECT_GT(ToneShare(Path("client_out.wav"), kCliTone), 0.5);
    EXPECT_LT(ToneShare(Path("client_out.wav"), kClientTone), 0.1);
    EXPECT_GT(ToneShare(Path("caller_out.wav"), kClientTone), 0.5);
    EXPECT_LT(ToneShare(Path("caller_out.wav"), kCliTone), 0.1);
}

}  // namespace
}  // namespace orvale::test
