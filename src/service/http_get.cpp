// SPDX-License-Identifier: GPL-3.0-or-later
// HTTP GET over libcurl.
#include "service/http_get.h"

#include <curl/curl.h>

#include <atomic>
#include <memory>
#include <mutex>

namespace orvale {
namespace {

std::atomic<int> g_timeout_ms{kDefaultHttpTimeoutMs};

struct Sink {
    std::string* text;
    size_t limit;
};

size_t Write(char* data, size_t size, size_t count, void* user)
{
    auto* sink = static_cast<Sink*>(user);
    const size_t bytes = size * count;
    const size_t room = sink->limit - sink->text->size();
    if (bytes > room) {
        // Keep what fits and end the transfer: the rest of a long answer is not wanted.
        sink->text->append(data, room);
        return 0;
    }
    sink->text->append(data, bytes);
    return bytes;
}

// Progress callback: a non-zero result aborts the transfer.
int Progress(void* user, curl_off_t, curl_off_t, curl_off_t, curl_off_t)
{
    const auto* cancel = static_cast<const std::atomic<bool>*>(user);
    return cancel->load() ? 1 : 0;
}

void GlobalInit()
{
    static std::once_flag once;
    std::call_once(once, [] { curl_global_init(CURL_GLOBAL_DEFAULT); });
}

}  // namespace

void SetHttpTimeoutMs(int ms)
{
    g_timeout_ms = ms > 0 ? ms : kDefaultHttpTimeoutMs;
}

int HttpTimeoutMs()
{
    return g_timeout_ms;
}

std::optional<std::string> HttpGet(const std::string& url, size_t limit,
                                   const std::atomic<bool>* cancel)
{
    GlobalInit();
    std::unique_ptr<CURL, decltype(&curl_easy_cleanup)> curl(curl_easy_init(), &curl_easy_cleanup);
    if (!curl) {
        return std::nullopt;
    }
    std::string text;
    Sink sink{&text, limit};
    const long timeout = g_timeout_ms;
    CURL* c = curl.get();
    curl_easy_setopt(c, CURLOPT_URL, url.c_str());
    curl_easy_setopt(c, CURLOPT_USERAGENT, kServiceUserAgent);
    curl_easy_setopt(c, CURLOPT_PROTOCOLS_STR, "http,https");
    curl_easy_setopt(c, CURLOPT_TIMEOUT_MS, timeout);
    curl_easy_setopt(c, CURLOPT_CONNECTTIMEOUT_MS, timeout);
    // Worker threads must not take signals for the resolver's time-out.
    curl_easy_setopt(c, CURLOPT_NOSIGNAL, 1L);
    curl_easy_setopt(c, CURLOPT_WRITEFUNCTION, &Write);
    curl_easy_setopt(c, CURLOPT_WRITEDATA, &sink);
    if (cancel != nullptr) {
        curl_easy_setopt(c, CURLOPT_NOPROGRESS, 0L);
        curl_easy_setopt(c, CURLOPT_XFERINFOFUNCTION, &Progress);
        curl_easy_setopt(c, CURLOPT_XFERINFODATA, const_cast<std::atomic<bool>*>(cancel));
    }
    const CURLcode code = curl_easy_perform(c);
    if (code == CURLE_OK || (code == CURLE_WRITE_ERROR && text.size() == limit)) {
        return text;
    }
    return std::nullopt;
}

}  // namespace orvale
