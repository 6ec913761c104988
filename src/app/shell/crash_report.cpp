// SPDX-License-Identifier: GPL-3.0-or-later
// Fatal-signal handler (async-signal-safe) and the crash-dialog mode.
#include "app/shell/crash_report.h"

#include <execinfo.h>
#include <fcntl.h>
#include <signal.h>
#include <sys/wait.h>
#include <unistd.h>

#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QMessageBox>
#include <cerrno>
#include <cstring>

#include "common/settings.h"
#include "common/version.h"
#include "data/folders.h"

// The handler passes the current environment unchanged to the crash-dialog child through execve.
extern char** environ;

namespace orvale::app {
namespace {

constexpr int kFatalSignals[] = {SIGSEGV, SIGBUS, SIGFPE, SIGILL, SIGABRT};
constexpr size_t kPathSize = 4096;

// Filled once by InstallCrashHandler, so the handler only reads fixed buffers and never allocates
// or converts strings.
char g_report[kPathSize];
char g_program[kPathSize];
char g_version[64];
// The alternate signal stack lets the handler run even when the fault came from an exhausted
// thread stack.
alignas(16) char g_altStack[64 * 1024];

// Writes all of `text`; false on failure (errno set).
bool WriteAll(int fd, const char* text, size_t size)
{
    // A short write continues from the first unwritten byte, and EINTR is retried. Any other error
    // returns false and leaves errno for the caller.
    while (size > 0) {
        const ssize_t n = write(fd, text, size);
        if (n < 0) {
            if (errno == EINTR) {
                continue;
            }
            return false;
        }
        text += n;
        size -= static_cast<size_t>(n);
    }
    return true;
}

bool WriteText(int fd, const char* text)
{
    return WriteAll(fd, text, strlen(text));
}

// Decimal text of a non-negative number into `out` (at least 12 bytes).
void FormatNumber(int value, char* out)
{
    // Digits come out lowest first into a scratch buffer and are then copied back reversed. For
    // example, 407 yields '7','0','4' and then "407". A negative value is written as "0".
    char digits[12];
    int n = 0;
    unsigned v = value < 0 ? 0U : static_cast<unsigned>(value);
    do {
        digits[n++] = static_cast<char>('0' + v % 10);
        v /= 10;
    } while (v != 0 && n < 11);
    for (int i = 0; i < n; ++i) {
        out[i] = digits[n - 1 - i];
    }
    out[n] = '\0';
}

// The handler writes the report, runs this program in crash-dialog mode, waits for it to end, and
// then re-raises the signal.
void OnFatalSignal(int signal)
{
    // The calls below may change errno, so it is saved here and restored before the re-raise.
    const int savedErrno = errno;
    int status = static_cast<int>(ReportStatus::Written);
    int error = 0;
    // O_TRUNC replaces an older report, and O_NOFOLLOW makes the open fail when the last path
    // component is a symbolic link. The file is created readable and writable by its owner only.
    const int fd = open(g_report, O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC | O_NOFOLLOW, 0600);
    if (fd < 0) {
        status = static_cast<int>(ReportStatus::CannotCreate);
        error = errno;
    } else {
        char number[12];
        FormatNumber(signal, number);
        void* frames[64];
        const int count = backtrace(frames, 64);
        // The && chain stops at the first failed write. sigabbrev_np gives the signal's short
        // name, such as "SEGV", or null for an unknown number.
        bool ok = WriteText(fd, "ORVALE crash report\nversion: ") && WriteText(fd, g_version) &&
                  WriteText(fd, "\nsignal: ") && WriteText(fd, number) && WriteText(fd, " (") &&
                  WriteText(fd, sigabbrev_np(signal) != nullptr ? sigabbrev_np(signal) : "?") &&
                  WriteText(fd, ")\nbacktrace:\n");
        if (ok) {
            // backtrace_symbols_fd writes straight to the descriptor without malloc, but it
            // reports nothing back. fsync puts the report on disk before the child reads it.
            backtrace_symbols_fd(frames, count, fd);
            ok = fsync(fd) == 0;
        }
        if (!ok) {
            status = static_cast<int>(ReportStatus::CannotWrite);
            // errno here comes from whichever write or fsync failed.
            error = errno;
        }
        close(fd);
    }

    char statusText[12];
    char errorText[12];
    FormatNumber(status, statusText);
    FormatNumber(error, errorText);
    char option[] = "--crash-dialog";
    // The argument order follows the crash-dialog option's form: the report path, then the status,
    // then the error. `option` is a writable local because argv needs `char*`.
    char* const argv[] = {g_program, option, g_report, statusText, errorText, nullptr};
    const pid_t child = fork();
    // The fatal signal is blocked while the handler runs, and exec would pass that mask on, so the
    // child clears it. If exec fails, _exit(127) leaves without running exit handlers.
    if (child == 0) {
        sigset_t none;
        sigemptyset(&none);
        sigprocmask(SIG_SETMASK, &none, nullptr);  // NOLINT(concurrency-mt-unsafe): one thread
        execve(g_program, argv, environ);
        _exit(127);
    }
    // If fork failed, no dialog runs. Otherwise the handler waits for the dialog, retrying on
    // EINTR.
    if (child > 0) {
        while (waitpid(child, nullptr, 0) < 0 && errno == EINTR) {
        }
    }
    errno = savedErrno;
    // The handler was reset to the default on entry: the signal now ends the process.
    raise(signal);
}

void CopyText(char* out, const std::string& text)
{
    // Longer text is cut to kPathSize-1 bytes, and the copy is always NUL-terminated.
    const size_t n = std::min(text.size(), kPathSize - 1);
    memcpy(out, text.data(), n);
    out[n] = '\0';
}

QString Fill(QString text, const QString& path, int error)
{
    // Every "%s" is replaced first, then every "%d".
    return text.replace(QStringLiteral("%s"), path)
        .replace(QStringLiteral("%d"), QString::number(error));
}

}  // namespace

std::string CrashReportPath()
{
    QDir base(QString::fromStdString(GetBaseFolder()));
    // This is the parent of the base folder. A base of /x/y/data gives /x/y/NAME.dmp, where NAME
    // is the CrashName setting.
    const QString parent = QFileInfo(base.absolutePath()).absolutePath();
    return QDir(parent)
        .filePath(QString::fromStdString(GetSetting(Setting::CrashName)) + QStringLiteral(".dmp"))
        .toStdString();
}

void InstallCrashHandler(const std::string& reportPath, const std::string& program)
{
    CopyText(g_report, reportPath);
    CopyText(g_program, program);
    CopyText(g_version, kVersion);
    // The first backtrace loads the unwinder; do it now, not inside the handler.
    void* frames[2];
    (void)backtrace(frames, 2);

    stack_t stack{};
    stack.ss_sp = g_altStack;
    stack.ss_size = sizeof g_altStack;
    // The return value of sigaltstack is not checked.
    sigaltstack(&stack, nullptr);

    struct sigaction action {};
    action.sa_handler = OnFatalSignal;
    // SA_RESETHAND restores the default action on entry, so the final raise ends the process and a
    // second fault inside the handler is not caught again. SA_ONSTACK selects the alternate stack.
    action.sa_flags = SA_RESETHAND | SA_ONSTACK;
    sigemptyset(&action.sa_mask);
    for (int signal : kFatalSignals) {
        sigaction(signal, &action, nullptr);
    }
}

QString CrashResultMessage(const QString& reportPath, ReportStatus status, int error)
{
    switch (status) {
        case ReportStatus::Written:
            return Fill(QStringLiteral("Debug文件成功保存到 '%s'\n请将此文件发送至 "), reportPath,
                        error) +
                   QString::fromStdString(GetSetting(Setting::SupportAddress));
        case ReportStatus::CannotCreate:
            return Fill(QStringLiteral("无法创建转储文件 '%s' (错误代码 %d)"), reportPath, error);
        case ReportStatus::CannotWrite:
            // CannotWrite, and any value outside the enum, falls through to the write-failure
            // message below.
            break;
    }
    return Fill(QStringLiteral("无法保存转储文件到 '%s' (错误代码 %d)"), reportPath, error);
}

int RunCrashDialog(const QString& reportPath, ReportStatus status, int error)
{
    const QString title = QString::fromStdString(GetSetting(Setting::CrashName));
    const QString scripted = qEnvironmentVariable(kCrashAnswerVariable);
    bool keep = false;
    if (scripted.isEmpty()) {
        keep = QMessageBox::question(
                   nullptr, title,
                   QStringLiteral("程序发生致命错误,Dump文件可以帮助开发人员修复错误,\n"
                                  "您要保存内存转储(Dump文件)？"),
                   QMessageBox::Yes | QMessageBox::No, QMessageBox::Yes) == QMessageBox::Yes;
    } else {
        // When the variable is set, only the exact value "yes" keeps the report. Any other
        // non-empty value deletes it.
        keep = scripted == u"yes";
    }
    if (!keep) {
        // Either answer returns exit code 0. Answering No deletes the report.
        QFile::remove(reportPath);
        return 0;
    }
    const QString message = CrashResultMessage(reportPath, status, error);
    if (scripted.isEmpty()) {
        QMessageBox::information(nullptr, title, message);
    } else {
        // In scripted mode the message goes to standard error in the local 8-bit encoding.
        fprintf(stderr, "%s\n", message.toLocal8Bit().constData());
    }
    return 0;
}

}  // namespace orvale::app
