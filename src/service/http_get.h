// SPDX-License-Identifier: GPL-3.0-or-later
// Blocking HTTP GET of the service's web scripts, on the caller's thread.
#pragma once

#include <atomic>
#include <cstddef>
#include <optional>
#include <string>

namespace orvale {

// Agent text of every request to the service.
inline constexpr const char* kServiceUserAgent = "Google page";

// Default limit of a whole request, so that a dead service never holds a worker for long.
inline constexpr int kDefaultHttpTimeoutMs = 5000;

// The time limit of every later request (connection included); values below 1 restore the default.
void SetHttpTimeoutMs(int ms);
int HttpTimeoutMs();

// Fetches `url` with the service's agent text, always from the server (nothing is cached) and
// with the system's proxy variables. The answer is read up to `limit` bytes; a longer answer is
// cut there. The status code is not examined: an error page comes back as text. No answer at all
// (no connection, time-out, a bad address) gives nullopt.
// A request is also given up, as no answer, once `cancel` (when given) becomes true; it returns
// within a few tens of milliseconds of that, whatever the service does.
std::optional<std::string> HttpGet(const std::string& url, size_t limit,
                                   const std::atomic<bool>* cancel = nullptr);

}  // namespace orvale
