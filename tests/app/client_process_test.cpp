// SPDX-License-Identifier: GPL-3.0-or-later
// The client as a process: one instance per session, and the crash report with its dialog mode.
#include <gtest/gtest.h>
#include <signal.h>

#include <QDeadlineTimer>
#include <QFile>
#include <QProcess>
#include <QThread>

#include "app/app_test_env.h"

namespace orvale::test {
namespace {

class ClientProcessTest : public ::testing::Test {
protected:
    void SetUp() override
    {
        env = home.Environment();
        env.insert(QStringLiteral("QT_QPA_PLATFORM"), QStringLiteral("offscreen"));
    }

    QString LockFile() const { return home.Path(QStringLiteral("run/ORVALE-Desktop.lock")); }

    // Starts a client and waits until it holds the single-instance lock.
    void StartClient(QProcess& client)
    {
        client.setProcessEnvironment(env);
        client.setProcessChannelMode(QProcess::ForwardedOutputChannel);
        client.start(ClientProgram(), {});
        ASSERT_TRUE(client.waitForStarted(5000));
        QDeadlineTimer deadline(15000);
        while (!QFile::exists(LockFile()) && !deadline.hasExpired() &&
               client.state() == QProcess::Running) {
            QThread::msleep(20);
        }
        ASSERT_TRUE(QFile::exists(LockFile()));
        ASSERT_EQ(client.state(), QProcess::Running);
    }

    // The process id on the lock file's first line.
    QByteArray LockHolder() const
    {
        QFile file(LockFile());
        return file.open(QIODevice::ReadOnly) ? file.readLine().trimmed() : QByteArray();
    }
    // Waits while `client` runs until the lock file names `pid`.
    bool WaitForLockHolder(const QProcess& client, const QByteArray& pid) const
    {
        QDeadlineTimer deadline(15000);
        while (LockHolder() != pid && !deadline.hasExpired() &&
               client.state() == QProcess::Running) {
            QThread::msleep(20);
        }
        return LockHolder() == pid;
    }

    static void Stop(QProcess& client)
    {
        if (client.state() != QProcess::NotRunning) {
            client.kill();
            client.waitForFinished(5000);
        }
    }

    ClientHome home;
    QProcessEnvironment env;
};

TEST_F(ClientProcessTest, SecondInstanceExitsZeroWhileTheFirstKeepsRunning)
{
    QProcess first;
    StartClient(first);

    // A second start hands "show the window" to the first and exits 0 once the first confirms.
    // The first handles each message after confirming it and takes them in order: once the
    // first has confirmed a later start too, it has handled the earlier one.
    for (const char* start : {"second", "later"}) {
        QProcess second;
        second.setProcessEnvironment(env);
        second.start(ClientProgram(), {});
        ASSERT_TRUE(second.waitForFinished(10000)) << start;
        EXPECT_EQ(second.exitStatus(), QProcess::NormalExit) << start;
        EXPECT_EQ(second.exitCode(), 0) << start;
        EXPECT_TRUE(second.readAllStandardOutput().isEmpty()) << start;
    }
    EXPECT_EQ(first.state(), QProcess::Running);

    // A lock left by a client that was killed is taken over by the next start.
    first.kill();
    ASSERT_TRUE(first.waitForFinished(5000));
    ASSERT_TRUE(QFile::exists(LockFile()));
    QProcess third;
    StartClient(third);
    // The lock file names its holder: the third has taken the lock over once it names the third.
    const QByteArray thirdPid = QByteArray::number(third.processId());
    EXPECT_TRUE(WaitForLockHolder(third, thirdPid)) << LockHolder().toStdString();
    EXPECT_EQ(third.state(), QProcess::Running);
    Stop(third);
}

TEST_F(ClientProcessTest, TerminationSignalRunsTheOrderlyExit)
{
    QProcess client;
    StartClient(client);
    ::kill(static_cast<pid_t>(client.processId()), SIGTERM);
    ASSERT_TRUE(client.waitForFinished(15000));
    EXPECT_EQ(client.exitStatus(), QProcess::NormalExit);
    EXPECT_EQ(client.exitCode(), 0);
    EXPECT_FALSE(QFile::exists(LockFile()));  // released on the way out
}

TEST_F(ClientProcessTest, CrashAnsweredNoLeavesNoReport)
{
    env.insert(QStringLiteral("ORVALE_CRASH_ANSWER"), QStringLiteral("no"));
    QProcess client;
    StartClient(client);
    ::kill(static_cast<pid_t>(client.processId()), SIGSEGV);
    ASSERT_TRUE(client.waitForFinished(15000));
    EXPECT_EQ(client.exitStatus(), QProcess::CrashExit);
    EXPECT_FALSE(QFile::exists(home.CrashReport()));
}

TEST_F(ClientProcessTest, CrashAnsweredYesKeepsABacktraceReportAndSaysWhere)
{
    env.insert(QStringLiteral("ORVALE_CRASH_ANSWER"), QStringLiteral("yes"));
    QProcess client;
    client.setProcessEnvironment(env);
    client.start(ClientProgram(), {});
    ASSERT_TRUE(client.waitForStarted(5000));
    QDeadlineTimer deadline(15000);
    while (!QFile::exists(LockFile()) && !deadline.hasExpired()) {
        QThread::msleep(20);
    }
    ::kill(static_cast<pid_t>(client.processId()), SIGSEGV);
    ASSERT_TRUE(client.waitForFinished(15000));
    EXPECT_EQ(client.exitStatus(), QProcess::CrashExit);

    QFile report(home.CrashReport());
    ASSERT_TRUE(report.open(QIODevice::ReadOnly));
    const QByteArray text = report.readAll();
    EXPECT_TRUE(text.contains("signal: 11 (SEGV)"));
    EXPECT_TRUE(text.contains("backtrace:\n"));
    EXPECT_GT(text.count('\n'), 5);
    const QString said = QString::fromLocal8Bit(client.readAllStandardError());
    EXPECT_TRUE(said.contains(QStringLiteral("Debug文件成功保存到 '") + home.CrashReport() +
                              QStringLiteral("'\n请将此文件发送至 ")));
}

TEST_F(ClientProcessTest, CrashDialogModeReportsAFileThatCouldNotBeCreated)
{
    env.insert(QStringLiteral("ORVALE_CRASH_ANSWER"), QStringLiteral("yes"));
    QProcess dialog;
    dialog.setProcessEnvironment(env);
    dialog.start(ClientProgram(),
                 {QStringLiteral("--crash-dialog"), QStringLiteral("/nonexistent/x.dmp"),
                  QStringLiteral("1"), QStringLiteral("2")});
    ASSERT_TRUE(dialog.waitForFinished(15000));
    EXPECT_EQ(dialog.exitCode(), 0);
    EXPECT_TRUE(
        QString::fromLocal8Bit(dialog.readAllStandardError())
            .contains(QStringLiteral("无法创建转储文件 '/nonexistent/x.dmp' (错误代码 2)")));
}

}  // namespace
}  // namespace orvale::test
