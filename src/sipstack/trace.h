// SPDX-License-Identifier: GPL-3.0-or-later
// Feeds libosip2's trace lines into the engine log.
#pragma once

namespace orvale::sip {

// Engine log level for a stack trace level: 0 fatal, 1-2 error, 3 warning, 4-7 message, else debug.
int TraceLevelToLogLevel(int trace_level);

// Hooks the stack's trace output to the engine log (once per process).
void InstallTraceHook();

// Logs one trace line at its mapped level, without its trailing line feed (and a carriage return
// before it). Exposed for tests.
void LogTraceLine(int trace_level, const char* text);

}  // namespace orvale::sip
