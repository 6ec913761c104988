// SPDX-License-Identifier: GPL-3.0-or-later
// Entry point of the desktop client. Start-up order: command line, provisioning and log; crash
// handler; one instance per session (a second start hands its sip:/tel: link, or a request to show
// the window, to the running client and ends); data folders; the main window, created hidden (it
// opens the settings, starts the engine and the tray icon); the login window; the socket for
// later starts; the event loop; the exit.
#include <QApplication>
#include <QCoreApplication>
#include <QFile>
#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <string>

#include "app/login/login_panel.h"
#include "app/main/main_panel.h"
#include "app/shell/crash_report.h"
#include "app/shell/quit_signals.h"
#include "app/shell/single_instance.h"
#include "common/log.h"
#include "common/settings.h"
#include "common/version.h"
#include "data/folders.h"

namespace {

void PrintUsage(const char* program)
{
    std::printf(
        "usage: %s [--provision FILE] [--log FILE] [--version] [--help] [LINK]\n"
        "  LINK              a sip: or tel: address to call once logged in; handed to the\n"
        "                    running client when there is one (several words are joined)\n"
        "  --provision FILE  settings of the implementation (key=value lines); also "
        "ORVALE_PROVISION\n"
        "  --log FILE        write the engine log to FILE as well; also ORVALE_LOG\n"
        "  --version         print the version and the settings, then exit\n",
        program);
}

// A number passed by the crash handler; 0 for anything else.
int Number(const char* text)
{
    char* end = nullptr;
    errno = 0;
    const long value = std::strtol(text, &end, 10);
    return errno == 0 && end != text && *end == '\0' && value >= 0 && value <= 1 << 20
               ? static_cast<int>(value)
               : 0;
}

std::string OwnProgram(const char* argv0)
{
    std::error_code error;
    const auto path = std::filesystem::read_symlink("/proc/self/exe", error);
    return error ? std::string(argv0) : path.string();
}

void ApplyStyleSheet(QApplication& app)
{
    QFile sheet(QStringLiteral(":/skin/orvale.qss"));
    if (sheet.open(QIODevice::ReadOnly)) {
        app.setStyleSheet(QString::fromUtf8(sheet.readAll()));
    }
}

int RunClient(int argc, char** argv, const QString& link)
{
    orvale::app::CatchQuitSignals();
    // Only one client per session: a second start hands its link (or "show the window") to the
    // running client and ends here, before it opens any window or connection.
    orvale::app::SingleInstance instance(
        QString::fromStdString(orvale::GetSetting(orvale::Setting::AppName)));
    if (!instance.Acquire()) {
        QCoreApplication app(argc, argv);
        if (!instance.SendToRunning(link)) {
            orvale::LogWarning("the running client did not take the request");
        }
        return 0;
    }
    QApplication app(argc, argv);
    QApplication::setQuitOnLastWindowClosed(false);
    QApplication::setApplicationName(QStringLiteral("orvale"));
    QApplication::setApplicationVersion(QString::fromLatin1(orvale::kVersion));
    ApplyStyleSheet(app);

    orvale::CreateStartupFolders();

    orvale::app::MainPanel mainPanel;
    mainPanel.Create();
    mainPanel.hide();

    orvale::app::LoginPanel loginPanel(&mainPanel);
    loginPanel.setWindowTitle(QString());
    mainPanel.SetLoginWindow(&loginPanel);
    loginPanel.Create();
    loginPanel.ShowCentred();

    // A link of this start waits for the login; later starts reach this client over the socket.
    orvale::app::CallLinkDialler links(mainPanel);
    if (!link.isEmpty()) {
        links.Offer(link);
    }
    orvale::app::ServeLaterStarts(instance, links, mainPanel);

    // The session's end, Ctrl+C or kill ask for the same orderly exit as the menu's.
    orvale::app::QuitSignals quitSignals([&mainPanel] { mainPanel.Shutdown(); });
    QApplication::exec();
    mainPanel.Shutdown();
    return 0;
}

}  // namespace

int main(int argc, char** argv)
{
    std::string provision;
    std::string logFile;
    std::string link;
    bool versionOnly = false;
    if (const char* fromEnvironment = std::getenv("ORVALE_LOG")) {  // NOLINT(concurrency-mt-unsafe)
        logFile = fromEnvironment;
    }
    if (argc == 5 && std::strcmp(argv[1], orvale::app::kCrashDialogOption) == 0) {
        // Run by the crash handler of a client that is going down.
        if (auto error = orvale::LoadProvisioning({})) {
            std::fprintf(stderr, "%s: error: %s\n", argv[0], error->c_str());
        }
        QApplication app(argc, argv);
        const int status = Number(argv[3]);
        return orvale::app::RunCrashDialog(QString::fromLocal8Bit(argv[2]),
                                           static_cast<orvale::app::ReportStatus>(status),
                                           Number(argv[4]));
    }
    for (int i = 1; i < argc; ++i) {
        const std::string arg = argv[i];
        if ((arg == "--provision" || arg == "--log") && i + 1 < argc) {
            (arg == "--provision" ? provision : logFile) = argv[++i];
        } else if (arg == "--version") {
            versionOnly = true;
        } else if (arg == "--help" || arg == "-h") {
            PrintUsage(argv[0]);
            return 0;
        } else if (!arg.starts_with('-')) {
            // A number typed without quotes ("tel:+49 30-1234") comes as several arguments.
            link += (link.empty() ? "" : " ") + arg;
        } else {
            std::fprintf(stderr, "%s: unknown or incomplete option '%s'\n", argv[0], arg.c_str());
            PrintUsage(argv[0]);
            return 2;
        }
    }
    if (!logFile.empty() && !orvale::SetLogFile(logFile)) {
        std::fprintf(stderr, "%s: cannot open log file '%s': %s\n", argv[0], logFile.c_str(),
                     std::strerror(errno));  // NOLINT(concurrency-mt-unsafe)
        return 2;
    }
    if (auto error = orvale::LoadProvisioning(provision)) {
        std::fprintf(stderr, "%s: error: %s\n", argv[0], error->c_str());
        return 2;
    }
    if (versionOnly) {
        std::printf("%s %s\n", orvale::GetSetting(orvale::Setting::AppName).c_str(),
                    orvale::kVersion);
        std::printf("%s", orvale::DescribeSettings().c_str());
        return 0;
    }
    orvale::app::InstallCrashHandler(orvale::app::CrashReportPath(), OwnProgram(argv[0]));
    // A link that is not a sip: or tel: address is dropped with a log line; the start goes on.
    QString target = QString::fromLocal8Bit(link);
    QString why;
    if (!target.isEmpty() && !orvale::app::ParseCallLink(target, &why)) {
        orvale::LogWarning("call link rejected: %s", why.toUtf8().constData());
        target.clear();
    }
    return RunClient(argc, argv, target);
}
