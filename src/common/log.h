// SPDX-License-Identifier: GPL-3.0-or-later
// The engine log: leveled lines "LEVEL: text\r\n" on standard error and, when set, a log file.
#pragma once

#include <cstdarg>
#include <functional>
#include <string>
#include <string_view>

namespace orvale {

// Level bits of the engine log.
enum LogLevel : int {
    kLogDebug = 1,
    kLogMessage = 2,
    kLogWarning = 4,
    kLogError = 8,
    kLogFatal = 16,
};

inline constexpr int kLogMaskAtStart = kLogWarning | kLogError | kLogFatal;
inline constexpr int kLogMaskAfterInit = kLogMessage | kLogWarning | kLogError | kLogFatal;

// Name written before each line: "DEBUG", "MESSAGE", "WARING", "ERROR", "FATAL", or "Bad level !".
const char* LogLevelName(int level);

// The process-wide mask of emitted levels; it starts as WARNING|ERROR|FATAL.
void SetLogMask(int mask);
int GetLogMask();
bool LogEnabled(int level);

// Also writes every line to `path` (appending). An empty path closes the file. Returns false and
// keeps logging to standard error only when the file cannot be opened.
bool SetLogFile(const std::string& path);

// Receives every emitted line exactly as written (with its "\r\n"), after it was written. Used by
// tests; an empty function removes the hook.
using LogCapture = std::function<void(int level, std::string_view line)>;
void SetLogCapture(LogCapture capture);

// Whether lines also go to standard error (on by default).
void SetLogToStderr(bool on);

// Formats and emits one line when `level` is in the mask. Safe from any thread: each line is
// written whole.
void LogPrint(int level, const char* format, ...) __attribute__((format(printf, 2, 3)));
void LogPrintV(int level, const char* format, va_list args) __attribute__((format(printf, 2, 0)));

// One function per level, for call sites that name their level.
void LogDebug(const char* format, ...) __attribute__((format(printf, 1, 2)));
void LogMessage(const char* format, ...) __attribute__((format(printf, 1, 2)));
void LogWarning(const char* format, ...) __attribute__((format(printf, 1, 2)));
void LogError(const char* format, ...) __attribute__((format(printf, 1, 2)));
void LogFatal(const char* format, ...) __attribute__((format(printf, 1, 2)));

}  // namespace orvale
