// SPDX-License-Identifier: GPL-3.0-or-later
// Under a real X server (run by xvfb-run): the client starts without a single Qt warning (they
// are fatal here), shows its login window, and a picture of that window is saved as an artifact.
#include <gtest/gtest.h>

#include <QDeadlineTimer>
#include <QDir>
#include <QGuiApplication>
#include <QImage>
#include <QPixmap>
#include <QProcess>
#include <QRegularExpression>
#include <QScreen>
#include <QSet>
#include <QThread>

#include "app/app_test_env.h"

namespace orvale::test {
namespace {

QString Run(const QString& program, const QStringList& args)
{
    QProcess process;
    process.start(program, args);
    process.waitForFinished(5000);
    return QString::fromLocal8Bit(process.readAllStandardOutput());
}

// The first viewable top-level window of the client larger than a tool window.
QRect FindClientWindow()
{
    static const QRegularExpression line(
        QStringLiteral(R"((0x[0-9a-f]+) .*\("orvale" "orvale"\)\s+(\d+)x(\d+)\+(-?\d+)\+(-?\d+))"));
    const QString tree =
        Run(QStringLiteral("xwininfo"), {QStringLiteral("-root"), QStringLiteral("-children")});
    for (const QString& entry : tree.split(u'\n')) {
        const auto match = line.match(entry);
        if (!match.hasMatch() || match.captured(2).toInt() < 100 ||
            match.captured(3).toInt() < 100) {
            continue;
        }
        const QString info =
            Run(QStringLiteral("xwininfo"), {QStringLiteral("-id"), match.captured(1)});
        if (info.contains(QStringLiteral("Map State: IsViewable"))) {
            return {match.captured(4).toInt(), match.captured(5).toInt(), match.captured(2).toInt(),
                    match.captured(3).toInt()};
        }
    }
    return {};
}

// The colours of a picture, every fourth pixel of every fourth row.
qsizetype Colours(const QImage& image)
{
    QSet<QRgb> colours;
    for (int y = 0; y < image.height(); y += 4) {
        for (int x = 0; x < image.width(); x += 4) {
            colours.insert(image.pixel(x, y));
        }
    }
    return colours.size();
}

TEST(LoginScreenshot, ClientShowsItsLoginWindowWithoutQtWarnings)
{
    ASSERT_FALSE(qEnvironmentVariableIsEmpty("DISPLAY")) << "run under xvfb-run";
    static int argc = 1;
    static char name[] = "login-screenshot";
    static char* argv[] = {name, nullptr};
    QGuiApplication app(argc, argv);

    ClientHome home;
    QProcessEnvironment env = home.Environment();
    env.remove(QStringLiteral("QT_QPA_PLATFORM"));
    env.insert(QStringLiteral("QT_FATAL_WARNINGS"), QStringLiteral("1"));
    env.insert(QStringLiteral("ORVALE_CRASH_ANSWER"), QStringLiteral("no"));
    QProcess client;
    client.setProcessEnvironment(env);
    client.setProcessChannelMode(QProcess::ForwardedOutputChannel);
    client.start(ClientProgram(), {});
    ASSERT_TRUE(client.waitForStarted(5000));

    QRect window;
    QDeadlineTimer deadline(20000);
    while (window.isEmpty() && !deadline.hasExpired() && client.state() == QProcess::Running) {
        QThread::msleep(50);
        window = FindClientWindow();
    }
    ASSERT_FALSE(window.isEmpty()) << "no login window appeared";
    // The window's first paint has reached the server once its picture is more than a few
    // colours.
    QImage shot;
    deadline = QDeadlineTimer(10000);
    while (true) {
        shot = app.primaryScreen()
                   ->grabWindow(0, window.x(), window.y(), window.width(), window.height())
                   .toImage();
        if (Colours(shot) > 8 || deadline.hasExpired() || client.state() != QProcess::Running) {
            break;
        }
        QThread::msleep(50);
    }
    const QString artifacts = QStringLiteral(ORVALE_BINARY_DIR "/artifacts");
    QDir().mkpath(artifacts);
    EXPECT_TRUE(shot.save(artifacts + QStringLiteral("/login-window.png")));

    EXPECT_EQ(client.state(), QProcess::Running) << "the client ended (a Qt warning is fatal here)";
    ASSERT_EQ(shot.size(), window.size());
    EXPECT_GT(Colours(shot), 8) << "the window looks empty";

    client.terminate();
    if (!client.waitForFinished(5000)) {
        client.kill();
        client.waitForFinished(5000);
    }
}

}  // namespace
}  // namespace orvale::test
