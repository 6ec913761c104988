// SPDX-License-Identifier: GPL-3.0-or-later
// The desktop client's windows driven without a person, for measurements from outside (see
// bench/desktop_client_measure.py): logs in through the login window, answers every incoming
// call with "dial_btn", and reports on standard output: "online", "in-call", "ended". A "quit"
// line, the end of standard input or SIGTERM ends it through the client's own exit.
//
// With --watchdog on, a 5 ms timer on the UI thread notes the longest gap between its ticks; a
// "stalls" line prints "stall-max MS" (the longest gap less the 5 ms) and starts a new period,
// which begins at the login click. --ice on lets the engine gather and check ICE candidates.
//
// usage: app_client_driver --log FILE --web URL --relay PORT --user NAME --password TEXT
//        [--watchdog on] [--ice on]
#include <unistd.h>

#include <QAbstractButton>
#include <QApplication>
#include <QComboBox>
#include <QElapsedTimer>
#include <QFile>
#include <QLabel>
#include <QLineEdit>
#include <QSocketNotifier>
#include <QTimer>
#include <algorithm>
#include <cstdio>
#include <string>

#include "app/login/login_panel.h"
#include "app/main/engine_events.h"
#include "app/main/main_panel.h"
#include "app/shell/engine_driver.h"
#include "app/shell/quit_signals.h"
#include "common/log.h"
#include "common/settings.h"
#include "data/folders.h"
#include "engine/engine_loop.h"
#include "engine/sip_engine.h"
#include "service/web_requests.h"

namespace {

void Say(const char* line)
{
    std::printf("%s\n", line);
    std::fflush(stdout);
}

}  // namespace

int main(int argc, char** argv)
{
    std::string web;
    std::string relay;
    std::string user;
    std::string password;
    bool watchdog = false;
    bool ice = false;
    for (int i = 1; i + 1 < argc; i += 2) {
        const std::string option = argv[i];
        const std::string value = argv[i + 1];
        if (option == "--log") {
            orvale::SetLogFile(value);
        } else if (option == "--web") {
            web = value;
        } else if (option == "--relay") {
            relay = value;
        } else if (option == "--user") {
            user = value;
        } else if (option == "--password") {
            password = value;
        } else if (option == "--watchdog") {
            watchdog = value == "on";
        } else if (option == "--ice") {
            ice = value == "on";
        }
    }
    if (auto error =
            orvale::ApplyProvisioning("fallback_server=127.0.0.1:" + relay + "\n", "driver")) {
        std::fprintf(stderr, "%s\n", error->c_str());
        return 2;
    }
    if (auto error = orvale::RebaseServiceAddresses(web)) {
        std::fprintf(stderr, "%s\n", error->c_str());
        return 2;
    }
    // SIGTERM ends the driver through the client's own exit, as it ends the program.
    orvale::app::CatchQuitSignals();
    QApplication app(argc, argv);
    QApplication::setQuitOnLastWindowClosed(false);
    QFile sheet(QStringLiteral(":/skin/orvale.qss"));
    if (sheet.open(QIODevice::ReadOnly)) {
        app.setStyleSheet(QString::fromUtf8(sheet.readAll()));
    }
    orvale::CreateStartupFolders();

    orvale::app::MainPanel main;
    main.Create();
    main.hide();
    if (ice && main.Engine() != nullptr) {
        main.Engine()->EnableIce(true);
    }
    // The UI thread's longest stall: a precise 5 ms timer whose gaps show how long the event loop
    // did not run.
    constexpr qint64 kWatchdogMs = 5;
    QTimer watchdogTimer;
    QElapsedTimer sinceTick;
    qint64 longestGap = 0;
    if (watchdog) {
        watchdogTimer.setTimerType(Qt::PreciseTimer);
        watchdogTimer.setInterval(static_cast<int>(kWatchdogMs));
        QObject::connect(&watchdogTimer, &QTimer::timeout,
                         [&] { longestGap = std::max(longestGap, sinceTick.restart()); });
        sinceTick.start();
        watchdogTimer.start();
    }
    orvale::app::LoginPanel login(&main);
    login.Create();
    login.ShowCentred();
    login.Find<QComboBox>(QStringLiteral("account"))->setEditText(QString::fromStdString(user));
    login.Find<QLineEdit>(QStringLiteral("password"))->setText(QString::fromStdString(password));
    sinceTick.restart();  // the first period is the login's
    longestGap = 0;
    login.Find<QAbstractButton>(QStringLiteral("login_btn"))->click();

    // The states are read from the window's own labels as they change.
    auto* info = main.Find<QLabel>(QStringLiteral("calling_info_lable"));
    auto* account = main.Find<QLabel>(QStringLiteral("account_info_lable"));
    QString last;
    bool online = false;
    auto check = [&] {
        if (!online && account != nullptr && account->text().endsWith(QStringLiteral("[在线]"))) {
            online = true;
            std::printf("online engine-ticks %llu\n",
                        static_cast<unsigned long long>(main.Driver()->Ticks()));
            std::fflush(stdout);
        }
        const QString now = info != nullptr ? info->text() : QString();
        if (now == last) {
            return;
        }
        last = now;
        if (now == QStringLiteral("Incming Call")) {
            main.Find<QAbstractButton>(QStringLiteral("dial_btn"))->click();
        } else if (now == QStringLiteral("呼叫接通")) {
            Say("in-call");
        } else if (now == QStringLiteral("通话结束")) {
            Say("ended");
        }
    };
    // Looked at after each engine event, once the window has handled it; no polling, so the
    // idle figures are the client's own.
    auto later = [&main, check] { QTimer::singleShot(0, &main, check); };
    orvale::app::EngineEvents* events = main.Events();
    using E = orvale::app::EngineEvents;
    QObject::connect(events, &E::registrationState, &main, later);
    QObject::connect(events, &E::newCall, &main, later);
    QObject::connect(events, &E::callConnected, &main, later);
    QObject::connect(events, &E::callEnded, &main, later);
    QObject::connect(events, &E::callFailed, &main, later);

    orvale::app::QuitSignals quitSignals([&main] { main.Shutdown(); });

    QSocketNotifier input(STDIN_FILENO, QSocketNotifier::Read);
    QObject::connect(&input, &QSocketNotifier::activated, [&] {
        char buffer[256];
        const ssize_t n = read(STDIN_FILENO, buffer, sizeof buffer);
        if (n > 0 &&
            std::string(buffer, static_cast<size_t>(n)).find("stalls") != std::string::npos) {
            longestGap = std::max(longestGap, sinceTick.restart());
            std::printf("stall-max %lld\n",
                        static_cast<long long>(std::max<qint64>(0, longestGap - kWatchdogMs)));
            std::fflush(stdout);
            longestGap = 0;
            return;
        }
        if (n <= 0 ||
            std::string(buffer, static_cast<size_t>(n)).find("quit") != std::string::npos) {
            input.setEnabled(false);
            if (main.Driver() != nullptr) {
                std::printf("engine-ticks %llu next %d pending %d\n",
                            static_cast<unsigned long long>(main.Driver()->Ticks()),
                            main.Loop()->NextIterateMs(), main.Driver()->PendingDeadline());
                std::fflush(stdout);
            }
            main.Shutdown();
        }
    });
    QApplication::exec();
    main.Shutdown();
    return 0;
}
