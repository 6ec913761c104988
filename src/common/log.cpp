// SPDX-License-Identifier: GPL-3.0-or-later
// Engine log handler: formats outside the lock, writes each whole line under one mutex with a
// single unbuffered write per sink.
#include "common/log.h"

#include <fcntl.h>
#include <unistd.h>

#include <atomic>
#include <cerrno>
#include <cstdio>
#include <memory>
#include <mutex>
#include <string_view>
#include <vector>

namespace orvale {
namespace {

std::atomic<int> g_mask{kLogMaskAtStart};
std::atomic<bool> g_toStderr{true};

struct Sinks {
    std::mutex mutex;
    int file = -1;  // log file descriptor, opened for appending
    LogCapture capture;
};

Sinks& GetSinks()
{
    static Sinks sinks;
    return sinks;
}

// One write(2) for the line; a second only when the kernel took part of it (a full pipe) or a
// signal interrupted it before anything was written.
void WriteWhole(int fd, std::string_view line)
{
    while (!line.empty()) {
        const ssize_t written = ::write(fd, line.data(), line.size());
        if (written < 0) {
            if (errno == EINTR) {
                continue;
            }
            return;
        }
        line.remove_prefix(static_cast<size_t>(written));
    }
}

}  // namespace

const char* LogLevelName(int level)
{
    switch (level) {
    case kLogDebug:
        return "DEBUG";
    case kLogMessage:
        return "MESSAGE";
    case kLogWarning:
        return "WARING";
    case kLogError:
        return "ERROR";
    case kLogFatal:
        return "FATAL";
    default:
        return "Bad level !";
    }
}

void SetLogMask(int mask)
{
    g_mask.store(mask, std::memory_order_relaxed);
}

int GetLogMask()
{
    return g_mask.load(std::memory_order_relaxed);
}

bool LogEnabled(int level)
{
    return (GetLogMask() & level) != 0;
}

bool SetLogFile(const std::string& path)
{
    int file = -1;
    if (!path.empty()) {
        file = ::open(path.c_str(), O_WRONLY | O_CREAT | O_APPEND | O_CLOEXEC, 0666);
        if (file < 0) {
            return false;
        }
    }
    Sinks& sinks = GetSinks();
    std::lock_guard<std::mutex> lock(sinks.mutex);
    if (sinks.file >= 0) {
        ::close(sinks.file);
    }
    sinks.file = file;
    return true;
}

void SetLogCapture(LogCapture capture)
{
    Sinks& sinks = GetSinks();
    std::lock_guard<std::mutex> lock(sinks.mutex);
    sinks.capture = std::move(capture);
}

void SetLogToStderr(bool on)
{
    g_toStderr.store(on, std::memory_order_relaxed);
}

void LogPrintV(int level, const char* format, va_list args)
{
    if (!LogEnabled(level)) {
        return;
    }
    // Format the text first (a second pass only for long texts), then the line around it.
    char small[512];
    va_list copy;
    va_copy(copy, args);
    const int needed = std::vsnprintf(small, sizeof(small), format, copy);
    va_end(copy);
    if (needed < 0) {
        return;
    }
    std::string text;
    if (static_cast<size_t>(needed) < sizeof(small)) {
        text.assign(small, static_cast<size_t>(needed));
    } else {
        text.resize(static_cast<size_t>(needed) + 1);
        std::vsnprintf(text.data(), text.size(), format, args);
        text.resize(static_cast<size_t>(needed));
    }
    std::string line;
    line.reserve(text.size() + 16);
    line.append(LogLevelName(level)).append(": ").append(text).append("\r\n");

    // Audio threads log too: under the lock each sink gets the whole line in one write(2) on
    // its descriptor, with no stdio buffer to flush (the file is opened for appending, so lines
    // from other processes never land inside one of ours).
    Sinks& sinks = GetSinks();
    std::lock_guard<std::mutex> lock(sinks.mutex);
    if (g_toStderr.load(std::memory_order_relaxed)) {
        WriteWhole(STDERR_FILENO, line);
    }
    if (sinks.file >= 0) {
        WriteWhole(sinks.file, line);
    }
    if (sinks.capture) {
        sinks.capture(level, line);
    }
}

void LogPrint(int level, const char* format, ...)
{
    va_list args;
    va_start(args, format);
    LogPrintV(level, format, args);
    va_end(args);
}

#define ORVALE_LEVEL_FUNCTION(name, level)   \
    void name(const char* format, ...)       \
    {                                        \
        va_list args;                        \
        va_start(args, format);              \
        LogPrintV(level, format, args);      \
        va_end(args);                        \
    }

ORVALE_LEVEL_FUNCTION(LogDebug, kLogDebug)
ORVALE_LEVEL_FUNCTION(LogMessage, kLogMessage)
ORVALE_LEVEL_FUNCTION(LogWarning, kLogWarning)
ORVALE_LEVEL_FUNCTION(LogError, kLogError)
ORVALE_LEVEL_FUNCTION(LogFatal, kLogFatal)

#undef ORVALE_LEVEL_FUNCTION

}  // namespace orvale
