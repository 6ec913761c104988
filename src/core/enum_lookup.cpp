// SPDX-License-Identifier: GPL-3.0-or-later
// ENUM lookup through a real NAPTR query with c-ares; the query runs with a short time-out and
// never spawns a command.
#include "core/enum_lookup.h"

#include <ares.h>
#include <arpa/nameser.h>
#include <poll.h>

#include <algorithm>
#include <cctype>
#include <mutex>
#include <vector>

#include "common/log.h"

namespace orvale {
namespace {

// Per-try time-out in milliseconds, given with ARES_OPT_TIMEOUTMS; the query is tried twice.
constexpr int kEnumTimeoutMs = 1500;
constexpr int kEnumTries = 2;

// Function-local statics hold the server list that enum_set_dns_servers writes and enum_lookup
// reads, both under this mutex.
std::mutex& ServersMutex()
{
    static std::mutex mutex;
    return mutex;
}

std::string& Servers()
{
    static std::string servers;
    return servers;
}

// OnNaptr fills this in; done is what ends the poll loop in enum_lookup.
struct NaptrResult {
    bool done = false;
    int status = ARES_SUCCESS;
    std::vector<std::string> regexps;  // by order, then preference
};

void OnNaptr(void* arg, int status, int /*timeouts*/, unsigned char* abuf, int alen)
{
    auto* result = static_cast<NaptrResult*>(arg);
    // done is set before any check, so failures and cancellation also end the wait.
    result->done = true;
    result->status = status;
    if (status != ARES_SUCCESS) {
        return;
    }
    ares_naptr_reply* reply = nullptr;
    // The parse result replaces the query status, so a malformed answer counts as a failure.
    result->status = ares_parse_naptr_reply(abuf, alen, &reply);
    if (result->status != ARES_SUCCESS) {
        return;
    }
    std::vector<ares_naptr_reply*> records;
    for (ares_naptr_reply* it = reply; it != nullptr; it = it->next) {
        records.push_back(it);
    }
    // A stable sort keeps the answer's own order among records with equal order and preference.
    std::stable_sort(records.begin(), records.end(), [](auto* a, auto* b) {
        return a->order != b->order ? a->order < b->order : a->preference < b->preference;
    });
    for (auto* record : records) {
        if (record->regexp != nullptr) {
            result->regexps.emplace_back(reinterpret_cast<const char*>(record->regexp));
        }
    }
    // The regexps are already copied into std::string, so the reply can be freed.
    ares_free_data(reply);
}

void EnsureLibrary()
{
    static std::once_flag once;
    // ares_library_init runs once per process, however many lookups are made.
    std::call_once(once, [] { ares_library_init(ARES_LIB_INIT_ALL); });
}

}  // namespace

bool is_enum_address(std::string_view text)
{
    // Text before "sip:" is ignored. "sip:4930 " passes, while "<sip:123>" fails on the '>'.
    const size_t at = text.find("sip:");
    if (at == std::string_view::npos) {
        return false;
    }
    std::string_view rest = text.substr(at + 4);
    size_t i = 0;
    while (i < rest.size() && std::isdigit(static_cast<unsigned char>(rest[i])) != 0) {
        ++i;
    }
    if (i == 0) {
        return false;
    }
    while (i < rest.size() && rest[i] == ' ') {
        ++i;
    }
    return i == rest.size();
}

std::string enum_domain(std::string_view text)
{
    const size_t at = text.find("sip:");
    // Without "sip:", the whole text is read. Digits are reversed and each is followed by a dot,
    // and other characters are dropped: "sip:12-3" gives "3.2.1.e164.arpa".
    std::string_view digits = at == std::string_view::npos ? text : text.substr(at + 4);
    std::string domain;
    for (auto it = digits.rbegin(); it != digits.rend(); ++it) {
        if (std::isdigit(static_cast<unsigned char>(*it)) != 0) {
            domain.push_back(*it);
            domain.push_back('.');
        }
    }
    return domain + "e164.arpa";
}

std::optional<std::string> enum_sip_from_regexp(std::string_view regexp)
{
    size_t start = 0;
    // Splits at '!'. Allowing start to equal the size lets the last, possibly empty, part be
    // tested. "!^.*$!sip:u@h!" yields "", "^.*$" and then "sip:u@h", which is returned. A bare
    // "sip:" is rejected by the size test.
    while (start <= regexp.size()) {
        size_t end = regexp.find('!', start);
        if (end == std::string_view::npos) {
            end = regexp.size();
        }
        std::string_view part = regexp.substr(start, end - start);
        if (part.substr(0, 4) == "sip:" && part.size() > 4) {
            return std::string(part);
        }
        start = end + 1;
    }
    return std::nullopt;
}

void enum_set_dns_servers(std::string servers)
{
    std::lock_guard<std::mutex> lock(ServersMutex());
    Servers() = std::move(servers);
}

std::optional<std::string> enum_lookup(std::string_view text)
{
    EnsureLibrary();
    const std::string domain = enum_domain(text);
    LogMessage("enum domain for %s is %s", std::string(text).c_str(), domain.c_str());

    ares_options options{};
    options.timeout = kEnumTimeoutMs;
    options.tries = kEnumTries;
    ares_channel channel = nullptr;
    if (ares_init_options(&channel, &options, ARES_OPT_TIMEOUTMS | ARES_OPT_TRIES) !=
        ARES_SUCCESS) {
        LogError("Could not start the enum lookup.");
        return std::nullopt;
    }
    {
        std::lock_guard<std::mutex> lock(ServersMutex());
        // An empty list leaves the channel on the resolver settings that c-ares loaded itself.
        if (!Servers().empty()) {
            ares_set_servers_ports_csv(channel, Servers().c_str());
        }
    }
    NaptrResult result;
    ares_query(channel, domain.c_str(), ns_c_in, ns_t_naptr, OnNaptr, &result);
    // Manual event loop: ares_getsock lists the sockets to wait on, poll waits up to c-ares's next
    // time-out, and ares_process_fd handles whatever became ready.
    while (!result.done) {
        ares_socket_t sockets[ARES_GETSOCK_MAXNUM];
        const int bits = ares_getsock(channel, sockets, ARES_GETSOCK_MAXNUM);
        std::vector<pollfd> fds;
        for (int i = 0; i < ARES_GETSOCK_MAXNUM; ++i) {
            short events = 0;
            if (ARES_GETSOCK_READABLE(bits, i)) {
                events |= POLLIN;
            }
            if (ARES_GETSOCK_WRITABLE(bits, i)) {
                events |= POLLOUT;
            }
            if (events != 0) {
                fds.push_back({sockets[i], events, 0});
            }
        }
        // No sockets means nothing is in flight. If the callback has not run, ares_destroy below
        // runs it.
        if (fds.empty()) {
            break;
        }
        timeval tv{};
        timeval* wait = ares_timeout(channel, nullptr, &tv);
        // Without a pending time-out from c-ares, poll waits kEnumTimeoutMs. Otherwise, a timeval
        // of 1 s 250000 µs gives 1250 ms.
        const int ms = wait != nullptr
                           ? static_cast<int>(wait->tv_sec * 1000 + wait->tv_usec / 1000)
                           : kEnumTimeoutMs;
        poll(fds.data(), fds.size(), ms);
        for (const auto& fd : fds) {
            ares_process_fd(channel, (fd.revents & POLLIN) != 0 ? fd.fd : ARES_SOCKET_BAD,
                            (fd.revents & POLLOUT) != 0 ? fd.fd : ARES_SOCKET_BAD);
        }
        // When poll returned with no events, c-ares is still called so it can expire time-outs and
        // send retries.
        if (fds.empty() ||
            std::all_of(fds.begin(), fds.end(), [](const pollfd& f) { return f.revents == 0; })) {
            ares_process_fd(channel, ARES_SOCKET_BAD, ARES_SOCKET_BAD);
        }
    }
    ares_destroy(channel);  // runs the callback with ARES_EDESTRUCTION when still pending

    if (result.status != ARES_SUCCESS) {
        LogMessage("NAPTR lookup of %s failed: %s", domain.c_str(), ares_strerror(result.status));
        return std::nullopt;
    }
    // Only the first regexp that contains "sip:" is tried. If that regexp does not parse, the
    // lookup ends there without looking at later records.
    for (const auto& regexp : result.regexps) {
        if (regexp.find("sip:") == std::string::npos) {
            continue;
        }
        auto address = enum_sip_from_regexp(regexp);
        if (address) {
            return address;
        }
        LogMessage("Parse error in enum_lookup().");
        return std::nullopt;
    }
    LogMessage("No sip address found in dns naptr answer.");
    return std::nullopt;
}

}  // namespace orvale
