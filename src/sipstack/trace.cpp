// SPDX-License-Identifier: GPL-3.0-or-later
// libosip2 trace lines into the engine log, with the level mapping of the signalling layer.
#include "sipstack/trace.h"

#include <cstdarg>
#include <cstdio>
#include <mutex>
#include <string>

#include "common/log.h"
#include "sipstack/osip_includes.h"

namespace orvale::sip {
namespace {

// Installed as libosip2's trace callback; the file and line it passes are dropped, and only the
// level and the formatted text reach the log.
__attribute__((format(printf, 4, 0))) void TraceFunction(const char* /*file*/, int /*line*/,
                                                         osip_trace_level_t level,
                                                         const char* format, va_list args)
{
    const int log_level = TraceLevelToLogLevel(static_cast<int>(level));
    // The mapped level is checked before formatting, so lines the log would discard cost no
    // vsnprintf.
    if (!LogEnabled(log_level))
        return;
    char buffer[2048];
    // Text longer than the 2047 characters the buffer holds is cut off by vsnprintf, which still
    // ends it with a NUL.
    vsnprintf(buffer, sizeof buffer, format, args);
    LogTraceLine(static_cast<int>(level), buffer);
}

}  // namespace

// Negative trace levels also map to fatal. Every level above 7 maps to debug, so 8 and 100 both
// log as debug.
int TraceLevelToLogLevel(int trace_level)
{
    if (trace_level <= 0)
        return kLogFatal;
    if (trace_level <= 2)
        return kLogError;
    if (trace_level == 3)
        return kLogWarning;
    if (trace_level <= 7)
        return kLogMessage;
    return kLogDebug;
}

void LogTraceLine(int trace_level, const char* text)
{
    const int log_level = TraceLevelToLogLevel(trace_level);
    if (!LogEnabled(log_level))
        return;
    // A null text logs an empty line. Only one trailing "\n" is removed, and then one "\r" before
    // it, so "ok\r\n" logs "ok" while "ok\n\n" logs "ok\n".
    std::string line = text != nullptr ? text : "";
    if (!line.empty() && line.back() == '\n') {
        line.pop_back();
        if (!line.empty() && line.back() == '\r')
            line.pop_back();
    }
    LogPrint(log_level, "%s", line.c_str());
}

void InstallTraceHook()
{
    static std::once_flag once;
    // call_once makes repeated or concurrent calls register the callback a single time.
    // TRACE_LEVEL7 is the level handed to the stack along with it.
    std::call_once(once, [] { osip_trace_initialize_func(TRACE_LEVEL7, &TraceFunction); });
}

}  // namespace orvale::sip
