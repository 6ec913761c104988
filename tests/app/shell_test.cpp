// SPDX-License-Identifier: GPL-3.0-or-later
// The client shell in process: tray menu per state, start-up entry, crash messages, the engine
// driver, and the main window's command dispatcher and exit.
#include <gtest/gtest.h>
#include <sys/eventfd.h>
#include <unistd.h>

#include <QAbstractButton>
#include <QAction>
#include <QEventLoop>
#include <QFile>
#include <QFileDialog>
#include <QMessageBox>
#include <QTest>
#include <QTimer>

#include "app/app_test_env.h"
#include "app/login/login_panel.h"
#include "app/main/main_panel.h"
#include "app/shell/commands.h"
#include "app/shell/crash_report.h"
#include "app/shell/engine_driver.h"
#include "app/shell/shell_ops.h"
#include "app/shell/tray_icon.h"
#include "data/folders.h"
#include "uikit/qt_test_app.h"

namespace orvale::test {
namespace {

using app::ClientState;

// Flattens each item to "text:command", with a trailing "-" when the item is a separator, so that
// a whole menu compares as one string list. For example, text 设置 with command 9 and the separator
// flag set becomes "设置:9-".
QStringList MenuTexts(const std::vector<uikit::MenuItem>& items)
{
    QStringList texts;
    for (const auto& item : items) {
        texts << QStringLiteral("%1:%2%3")
                     .arg(item.text)
                     .arg(item.command)
                     .arg(item.separator ? "-" : "");
    }
    return texts;
}

// Three states are checked in turn. A registered client gains command 25 between the main-panel
// and settings entries. A locked client loses both of those and keeps command 25 under another
// text, followed by a separator.
TEST(TrayMenu, ItemsFollowTheClientState)
{
    struct Case {
        ClientState state;
        QStringList items;
    };
    const Case cases[] = {
        {{.locked = false, .registered = false},
         {"ORVALE官网:31", "版本说明:32-", "显示主面板:3", "设置:9-", "退出:5-"}},
        {{.locked = false, .registered = true},
         {"ORVALE官网:31", "版本说明:32-", "显示主面板:3", "锁定ORVALE:25", "设置:9-", "退出:5-"}},
        {{.locked = true, .registered = true},
         {"ORVALE官网:31", "版本说明:32-", "解锁ORVALE:25-", "退出:5-"}},
    };
    for (const Case& c : cases) {
        // The two flags are streamed into the failure message because all cases run inside one
        // test, and they name the case that broke.
        EXPECT_EQ(MenuTexts(app::TrayMenuItems(c.state)), c.items)
            << c.state.locked << c.state.registered;
    }
}

TEST(StartupEntry, OnTwiceLeavesOneEntryAndOffWithoutOneDoesNothing)
{
    GuiApp();
    ClientHome home;
    // The home is entered before the entry path is asked for, because the path is expected to lie
    // under this home's config/autostart folder.
    home.Enter();
    const QString path = app::StartupEntryPath();
    ASSERT_TRUE(path.startsWith(home.Path(QStringLiteral("config/autostart/"))));
    EXPECT_TRUE(path.endsWith(QStringLiteral("/ORVALE-Desktop.desktop")));

    EXPECT_TRUE(app::SetStartupEntry(false));  // nothing there: nothing happens
    EXPECT_FALSE(QFile::exists(path));
    // Turning the entry on a second time must overwrite the file rather than add one, which the
    // count of files in the folder checks.
    EXPECT_TRUE(app::SetStartupEntry(true));
    EXPECT_TRUE(app::SetStartupEntry(true));
    EXPECT_EQ(QDir(home.Path(QStringLiteral("config/autostart"))).entryList(QDir::Files).size(), 1);
    QFile entry(path);
    ASSERT_TRUE(entry.open(QIODevice::ReadOnly));
    const QString text = QString::fromUtf8(entry.readAll());
    // The Exec line must hold the running program's path in the quoted form that DesktopExec
    // builds, not the bare path.
    EXPECT_TRUE(text.contains(QStringLiteral("Exec=") +
                              app::DesktopExec(QCoreApplication::applicationFilePath())));
    EXPECT_TRUE(app::SetStartupEntry(false));
    EXPECT_FALSE(QFile::exists(path));
}

TEST(StartupEntry, ProgramPathIsQuotedForTheDesktopEntry)
{
    EXPECT_EQ(app::DesktopExec(QStringLiteral("/opt/orvale/orvale")),
              QStringLiteral("\"/opt/orvale/orvale\""));
    // Inside the double quotes, the blank stays as is. Each $, backtick, double quote and
    // backslash gets a backslash in front, and % is doubled, so "100%" ends as "100%%".
    EXPECT_EQ(app::DesktopExec(QStringLiteral("/home/a b/$x`y\"z\\/100%")),
              QStringLiteral("\"/home/a b/\\$x\\`y\\\"z\\\\/100%%\""));
}

TEST(WaveFileDialog, OffersTheWaveFiltersAndCancelYieldsAnEmptyPath)
{
    GuiApp();
    QStringList filters;
    QTimer cancel;
    // The dialog runs modally inside ChooseWaveFile, so a 10 ms timer polls for the active modal
    // widget, records its filters and rejects it.
    QObject::connect(&cancel, &QTimer::timeout, [&] {
        if (auto* dialog = qobject_cast<QFileDialog*>(QApplication::activeModalWidget())) {
            filters = dialog->nameFilters();
            dialog->reject();
        }
    });
    cancel.start(10);
    EXPECT_TRUE(app::ChooseWaveFile(nullptr).isEmpty());
    EXPECT_EQ(filters,
              (QStringList{QStringLiteral("WAVE文件 (*.wav)"), QStringLiteral("WAVE (*.wav)")}));
}

TEST(CrashReport, ResultMessagesNameTheFileAndTheError)
{
    const QString file = QStringLiteral("/tmp/网络电话ORVALE.dmp");
    // The written case is checked only by its prefix. The failure cases must carry the error
    // number passed in, such as 13 or 28.
    EXPECT_TRUE(app::CrashResultMessage(file, app::ReportStatus::Written, 0)
                    .startsWith(QStringLiteral(
                        "Debug文件成功保存到 '/tmp/网络电话ORVALE.dmp'\n请将此文件发送至 ")));
    EXPECT_EQ(app::CrashResultMessage(file, app::ReportStatus::CannotCreate, 13),
              QStringLiteral("无法创建转储文件 '/tmp/网络电话ORVALE.dmp' (错误代码 13)"));
    EXPECT_EQ(app::CrashResultMessage(file, app::ReportStatus::CannotWrite, 28),
              QStringLiteral("无法保存转储文件到 '/tmp/网络电话ORVALE.dmp' (错误代码 28)"));
}

// An engine stand-in: an event descriptor the test makes readable, and a deadline it sets.
struct FakeEngine {
    FakeEngine() : fd(eventfd(0, EFD_NONBLOCK | EFD_CLOEXEC)) {}
    ~FakeEngine() { close(fd); }

    // Hooks hands the driver three things: the descriptor to watch, the tick callback, and a
    // callback that reports the current nextMs.
    app::EngineDriver::Hooks Hooks()
    {
        return {fd,
                [this] {
                    ++ticks;
                    uint64_t value = 0;
                    (void)read(fd, &value, sizeof value);
                    // This is a countdown over ticks. With deadlineTicks 2, the first tick leaves
                    // 1 and the second reaches 0 and sets nextMs back to -1. A value of 0 never
                    // counts down.
                    if (deadlineTicks > 0 && --deadlineTicks == 0) {
                        nextMs = -1;
                    }
                },
                [this] { return nextMs; }};
    }
    void Wake() const
    {
        // Writing 1 adds to the eventfd counter and makes the descriptor readable.
        const uint64_t one = 1;
        (void)write(fd, &one, sizeof one);
    }

    int fd;
    int ticks = 0;
    int nextMs = -1;
    int deadlineTicks = 0;  // ticks after which the deadline is gone
};

// Runs a sleeping event loop (as the client's) until `done` holds, checking every 20 ms.
bool RunLoopUntil(const std::function<bool()>& done)
{
    QEventLoop loop;
    QTimer check;
    QObject::connect(&check, &QTimer::timeout, [&] {
        if (done()) {
            loop.quit();
        }
    });
    // The 20 ms check ends the loop once done holds, and the 5000 ms single shot bounds the wait.
    // Returning done() afterwards turns a timeout into false.
    check.start(20);
    QTimer::singleShot(5000, &loop, &QEventLoop::quit);
    loop.exec();
    return done();
}

TEST(EngineDriver, TicksOnEventsAndDeadlinesAndSleepsOtherwise)
{
    GuiApp();
    FakeEngine engine;
    app::EngineDriver driver(engine.Hooks());
    driver.Start();
    // Start ticks once straight away, with no event and no deadline.
    EXPECT_EQ(engine.ticks, 1);
    EXPECT_EQ(driver.PendingDeadline(), -1);

    // Idle: no event and no deadline means no tick.
    QTest::qWait(200);
    EXPECT_EQ(engine.ticks, 1);

    engine.Wake();
    ASSERT_TRUE(WaitFor([&] { return engine.ticks == 2; }));

    // A deadline set by a request to the engine is taken up before the loop sleeps again.
    QTimer::singleShot(0, [&] {
        engine.nextMs = 10;
        engine.deadlineTicks = 2;
    });
    ASSERT_TRUE(RunLoopUntil([&] { return engine.ticks == 4; }));
    EXPECT_EQ(driver.PendingDeadline(), -1);

    // The call view's 40 ms timer runs only while a call is shown.
    driver.SetCallShown(true);
    EXPECT_TRUE(driver.IsCallShown());
    // At least two ticks beyond the earlier four must come from the call timer alone, since no
    // event or deadline is pending.
    ASSERT_TRUE(WaitFor([&] { return engine.ticks >= 6; }));
    driver.SetCallShown(false);
    const int ticks = engine.ticks;
    // 120 ms spans three 40 ms periods, so a call timer that was still running would have ticked.
    QTest::qWait(120);
    EXPECT_EQ(engine.ticks, ticks);

    driver.Stop();
    // After Stop, the descriptor is no longer watched, so a wake must not tick.
    engine.Wake();
    QTest::qWait(50);
    EXPECT_EQ(engine.ticks, ticks);
}

class MainPanelTest : public ::testing::Test {
protected:
    void SetUp() override
    {
        GuiApp();
        home.Enter();
        // The base folder is reset both before and after each test, so folder state from one test
        // does not reach another.
        ResetBaseFolder();
        CreateStartupFolders();
    }
    void TearDown() override { ResetBaseFolder(); }

    ClientHome home;
};

TEST_F(MainPanelTest, DispatcherShowsTheVersionBoxAndTheLoginWindowAndExitsOnce)
{
    app::MainPanel main;
    ASSERT_TRUE(main.Create());
    // The login panel gets the main panel as its parent and is registered with it before being
    // created.
    app::LoginPanel login(&main);
    main.SetLoginWindow(&login);
    ASSERT_TRUE(login.Create());
    EXPECT_NE(main.Engine(), nullptr);
    EXPECT_FALSE(main.isVisible());

    // The box runs its own modal loop: answer it from a timer.
    QString boxText;
    QString boxTitle;
    // The version box runs a modal loop, so this timer reads the active message box's text and
    // title and accepts it.
    QTimer answer;
    QObject::connect(&answer, &QTimer::timeout, [&] {
        if (auto* box = qobject_cast<QMessageBox*>(QApplication::activeModalWidget())) {
            boxText = box->text();
            boxTitle = box->windowTitle();
            box->accept();
        }
    });
    answer.start(10);
    uikit::PostCommand(&main, app::kCmdVersion);
    ASSERT_TRUE(WaitFor([&] { return !boxText.isEmpty(); }));
    EXPECT_EQ(boxText, QStringLiteral("ORVALE v4.8.3.1"));
    EXPECT_EQ(boxTitle, QStringLiteral("版本说明"));

    // Nobody is logged in: "show" brings the login window, not the main window.
    uikit::PostCommand(&main, app::kCmdShowMain);
    ASSERT_TRUE(WaitFor([&] { return login.isVisible(); }));
    EXPECT_FALSE(main.isVisible());

    // The login window's close button and a later exit command run the exit once.
    QTest::mouseClick(login.Find<QAbstractButton>(QStringLiteral("closebtn")), Qt::LeftButton);
    EXPECT_TRUE(main.IsShutDown());
    EXPECT_EQ(main.Engine(), nullptr);
    EXPECT_FALSE(main.Tray()->IsShown());
    EXPECT_FALSE(login.isVisible());
    // The exit command is posted after shutdown, and processEvents delivers it. The panel must
    // stay shut down without failing.
    uikit::PostCommand(&main, app::kCmdExit);
    QCoreApplication::processEvents();
    EXPECT_TRUE(main.IsShutDown());
}

}  // namespace
}  // namespace orvale::test
