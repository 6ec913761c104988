// SPDX-License-Identifier: GPL-3.0-or-later
// sip: and tel: links: what a link dials, and a running client (in process, offscreen, with its
// real engine) that takes links and "show the window" from later starts of the real program over
// its local socket. A link given before the login is dialled once after it, through
// orvale-service to an orvale-cli logged in as 1002.
#include <gtest/gtest.h>

#include <QFile>
#include <QFileInfo>
#include <QLocalSocket>
#include <QProcess>
#include <memory>
#include <mutex>

#include "app/app_test_env.h"
#include "app/main/main_panel.h"
#include "app/shell/single_instance.h"
#include "common/log.h"
#include "common/settings.h"
#include "data/folders.h"
#include "data/user_store.h"
#include "sipstack/peer_process.h"
#include "tools/cli_process.h"
#include "tools/service_process.h"
#include "uikit/qt_test_app.h"

namespace orvale::test {
namespace {

class LinkHandoffTest : public ::testing::Test {
protected:
    void SetUp() override
    {
        home_.Enter();
        GuiApp();
        ResetBaseFolder();
        CreateStartupFolders();
        SetLogCapture([this](int, std::string_view line) {
            const std::lock_guard<std::mutex> hold(logLock_);
            log_ += std::string(line);
        });
        main_ = std::make_unique<app::MainPanel>();
        ASSERT_TRUE(main_->Create());
        main_->hide();
        instance_ = std::make_unique<app::SingleInstance>(
            QString::fromStdString(GetSetting(Setting::AppName)));
        ASSERT_TRUE(instance_->Acquire());
        links_ = std::make_unique<app::CallLinkDialler>(*main_);
        ASSERT_TRUE(app::ServeLaterStarts(*instance_, *links_, *main_));
    }

    void TearDown() override
    {
        SetLogCapture({});
        links_.reset();
        main_.reset();
        instance_.reset();
        UserStore::Instance().CloseUserStore();
        ResetBaseFolder();
    }

    // Starts the real program as a later start with `args`; keeps this client's event loop
    // running until it ends. Its exit code, or -1 when it did not end.
    int LaterStart(const QStringList& args, QString* errors = nullptr)
    {
        QProcess start;
        QProcessEnvironment env = home_.Environment();
        env.insert(QStringLiteral("QT_QPA_PLATFORM"), QStringLiteral("offscreen"));
        start.setProcessEnvironment(env);
        start.start(ClientProgram(), args);
        if (!start.waitForStarted(5000) ||
            !WaitFor([&] { return start.state() == QProcess::NotRunning; }, 15000)) {
            start.kill();
            start.waitForFinished(2000);
            return -1;
        }
        if (errors != nullptr) {
            *errors = QString::fromLocal8Bit(start.readAllStandardError());
        }
        return start.exitStatus() == QProcess::NormalExit ? start.exitCode() : -1;
    }

    std::string Log()
    {
        const std::lock_guard<std::mutex> hold(logLock_);
        return log_;
    }

    ClientHome home_;
    std::unique_ptr<app::MainPanel> main_;
    std::unique_ptr<app::SingleInstance> instance_;
    std::unique_ptr<app::CallLinkDialler> links_;
    std::mutex logLock_;
    std::string log_;
};

// Waits for a line of `cli` while this client's event loop runs.
bool AwaitLine(CliProcess& cli, const std::string& pattern, int milliseconds = 15000)
{
    bool seen = false;
    return WaitFor([&] { return seen = seen || !cli.WaitLine(pattern, 0).empty(); }, milliseconds);
}

TEST_F(LinkHandoffTest, LinksOfLaterStartsAreDialledOnceLoggedIn)
{
    // The first relay on 5060 lets the link name the host alone, as a link on a web page would.
    auto service = std::make_unique<ServiceProcess>(
        std::vector<std::string>{"--http-port", "0", "--relay-port", "5060", "--relay-port", "0"});
    if (!service->ready()) {
        service = std::make_unique<ServiceProcess>(
            std::vector<std::string>{"--http-port", "0", "--relay-port", "0", "--relay-port", "0"});
    }
    ASSERT_TRUE(service->ready()) << service->Errors();
    const std::vector<int> relays = service->relay_ports();
    const std::string host =
        relays[0] == 5060 ? "127.0.0.1" : "127.0.0.1:" + std::to_string(relays[0]);

    const auto dir = sip::test::TempDir("link-handoff");
    CliProcess callee(
        {"--web", service->web(), "--server", "127.0.0.1:" + std::to_string(relays[1]), "--user",
         "1002", "--password", "pw1002", "--port", std::to_string(sip::test::FreeUdpPort())},
        (dir / "callee.log").string());
    ASSERT_TRUE(AwaitLine(callee, "listening [0-9]+")) << callee.Output();
    callee.Send("register");
    ASSERT_TRUE(AwaitLine(callee, "registration 2 200")) << callee.Output();

    // Before the login the link is kept, and nothing is dialled.
    const QString link = QString::fromStdString("sip:1002@" + host);
    EXPECT_EQ(LaterStart({link}), 0);
    EXPECT_EQ(links_->Pending(), link);
    EXPECT_EQ(main_->Mode(), app::PanelMode::Info);

    ASSERT_TRUE(main_->Login(QStringLiteral("1001"), QStringLiteral("pw1001"),
                             QString::fromStdString("127.0.0.1:" + std::to_string(relays[0]))));
    ASSERT_TRUE(AwaitLine(callee, "new-call 1 1001")) << callee.Output();
    ASSERT_TRUE(WaitFor([&] { return main_->Mode() == app::PanelMode::Call; }));
    EXPECT_TRUE(links_->Pending().isEmpty());
    callee.Send("hangup");
    ASSERT_TRUE(WaitFor([&] { return main_->Mode() == app::PanelMode::Info; }, 10000));
    // Once: neither the hang-up nor a registration refresh dials it again.
    EXPECT_FALSE(AwaitLine(callee, "new-call", 1500)) << callee.Output();

    // While logged in a tel: link is dialled at once, with its separators dropped; typed without
    // quotes, its words come as separate arguments.
    EXPECT_EQ(LaterStart({QStringLiteral("tel:10"), QStringLiteral("0-2")}), 0);
    ASSERT_TRUE(AwaitLine(callee, "new-call 1 1001")) << callee.Output();
    ASSERT_TRUE(WaitFor([&] { return main_->Mode() == app::PanelMode::Call; }));
    callee.Send("hangup");
    ASSERT_TRUE(WaitFor([&] { return main_->Mode() == app::PanelMode::Info; }, 10000));

    // A link that is no sip:/tel: link is refused by the later start itself; the running client
    // only shows its window, as for a start without a link.
    main_->hide();
    QString errors;
    EXPECT_EQ(LaterStart({QStringLiteral("https://example.org/1002")}, &errors), 0);
    EXPECT_TRUE(errors.contains(QStringLiteral("call link rejected"))) << errors.toStdString();
    EXPECT_TRUE(WaitFor([&] { return main_->isVisible(); }));
    EXPECT_FALSE(AwaitLine(callee, "new-call", 1000)) << callee.Output();

    main_->hide();
    EXPECT_EQ(LaterStart({}), 0);
    EXPECT_TRUE(WaitFor([&] { return main_->isVisible(); }));
    EXPECT_EQ(callee.Quit(), 0);
}

TEST_F(LinkHandoffTest, SocketIsTheUsersAndRefusesWhatIsNoLink)
{
    const QFileInfo socket(instance_->SocketPath());
    ASSERT_TRUE(socket.exists());
    EXPECT_EQ(socket.ownerId(), getuid());
    EXPECT_EQ(socket.permissions() & (QFile::ReadGroup | QFile::WriteGroup | QFile::ExeGroup |
                                      QFile::ReadOther | QFile::WriteOther | QFile::ExeOther),
              QFile::Permissions());

    // Another program of the user writing to the socket directly.
    auto send = [&](const QByteArray& bytes) {
        QLocalSocket client;
        client.connectToServer(instance_->SocketPath());
        EXPECT_TRUE(client.waitForConnected(2000));
        client.write(bytes);
        client.flush();
        QByteArray answer;
        WaitFor([&] {
            answer += client.readAll();
            return client.state() == QLocalSocket::UnconnectedState;
        });
        return answer;
    };
    EXPECT_EQ(send("ftp://example.org/x\n"), QByteArray("ok\n"));
    EXPECT_TRUE(WaitFor([&] { return Log().find("call link rejected") != std::string::npos; }));
    EXPECT_TRUE(links_->Pending().isEmpty());

    // Longer than any link, with no end of line: dropped without an answer.
    EXPECT_EQ(send("tel:" + QByteArray(2 * app::kMaxCallLinkLength, '1')), QByteArray());
    EXPECT_TRUE(links_->Pending().isEmpty());

    // A link that is fine is kept for the login; a second one replaces it.
    EXPECT_EQ(send("tel:555 01\n"), QByteArray("ok\n"));
    EXPECT_TRUE(WaitFor([&] { return links_->Pending() == QStringLiteral("55501"); }));
    EXPECT_EQ(send("sip:bob@example.org\n"), QByteArray("ok\n"));
    EXPECT_TRUE(
        WaitFor([&] { return links_->Pending() == QStringLiteral("sip:bob@example.org"); }));
}

}  // namespace
}  // namespace orvale::test
