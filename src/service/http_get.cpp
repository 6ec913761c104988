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

// How often a cancellable request looks at its flag while it waits for the network.
constexpr int kCancelPollMs = 20;

// Runs the transfer of `c`. With a cancel flag it runs through a multi handle whose wait is cut
// into short slices, so that a request to a service that does not answer is given up within one
// slice of the flag being set (the progress callback of a plain transfer runs only about once a
// second while nothing arrives).
CURLcode Perform(CURL* c, const std::atomic<bool>* cancel)
{
    if (cancel == nullptr) {
        return curl_easy_perform(c);
    }
    std::unique_ptr<CURLM, decltype(&curl_multi_cleanup)> multi(curl_multi_init(),
                                                                &curl_multi_cleanup);
    if (!multi || curl_multi_add_handle(multi.get(), c) != CURLM_OK) {
        return CURLE_FAILED_INIT;
    }
    CURLcode result = CURLE_ABORTED_BY_CALLBACK;
    int running = 1;
    while (!cancel->load()) {
        if (curl_multi_perform(multi.get(), &running) != CURLM_OK) {
            result = CURLE_FAILED_INIT;
            break;
        }
        if (running == 0) {
            int left = 0;
            while (CURLMsg* message = curl_multi_info_read(multi.get(), &left)) {
                if (message->msg == CURLMSG_DONE && message->easy_handle == c) {
                    result = message->data.result;
                }
            }
            break;
        }
        if (curl_multi_poll(multi.get(), nullptr, 0, kCancelPollMs, nullptr) != CURLM_OK) {
            result = CURLE_FAILED_INIT;
            break;
        }
    }
    curl_multi_remove_handle(multi.get(), c);
    return result;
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
    const CURLcode code = Perform(c, cancel);
    if (code == CURLE_OK || (code == CURLE_WRITE_ERROR && text.size() == limit)) {
        return text;
    }
    return std::nullopt;
}

}  // namespace orvale
