// SPDX-License-Identifier: GPL-3.0-or-later
// Crash report: a fatal signal writes a backtrace report beside the data folder, then the
// program runs itself in its crash-dialog mode, which asks whether to keep the report and says
// where it is.
#pragma once

#include <QString>
#include <string>

namespace orvale::app {

// The option that selects the crash-dialog mode: --crash-dialog REPORT STATUS ERROR.
inline constexpr char kCrashDialogOption[] = "--crash-dialog";
// Answers the crash question without asking ("yes" or "no") and prints the result message to
// standard error instead of showing it: for scripted runs.
inline constexpr char kCrashAnswerVariable[] = "ORVALE_CRASH_ANSWER";

// How writing the report went, as passed to the crash-dialog mode.
enum class ReportStatus { Written = 0, CannotCreate = 1, CannotWrite = 2 };

// Beside the data folder: the crash-handler name followed by ".dmp".
std::string CrashReportPath();

// Installs the handler for SIGSEGV, SIGBUS, SIGFPE, SIGILL and SIGABRT. `program` is this
// program's file; the paths are copied, the handler itself allocates nothing.
void InstallCrashHandler(const std::string& reportPath, const std::string& program);

// The crash-dialog mode: asks the question, keeps or deletes the report and shows the result.
// Needs a QApplication. Returns the process exit code.
int RunCrashDialog(const QString& reportPath, ReportStatus status, int error);

// The message shown after the answer Yes.
QString CrashResultMessage(const QString& reportPath, ReportStatus status, int error);

}  // namespace orvale::app
