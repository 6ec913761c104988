// SPDX-License-Identifier: GPL-3.0-or-later
// Helpers on osip messages and transactions shared by the stack's objects.
#include "sipstack/transaction_layer.h"

#include <arpa/inet.h>

#include <cctype>
#include <mutex>
#include <random>
#include <string_view>

#include "sipstack/sipstack.h"

namespace orvale::sip {

// Each character is one hex digit taken from the low four bits of a 64-bit draw. The engine is
// seeded once and shared by all callers, so the mutex serialises concurrent calls. A length of 0
// gives an empty string.
std::string RandomToken(size_t length)
{
    static std::mutex mutex;
    static std::mt19937_64 engine{std::random_device{}()};
    static const char kHex[] = "0123456789abcdef";
    std::string out(length, '0');
    std::lock_guard<std::mutex> guard(mutex);
    for (auto& c : out)
        c = kHex[engine() & 15];
    return out;
}

// A request gives the method of its request line. An answer has none there, so the method of its
// CSeq is used. Missing fields and a null message give an empty string.
std::string MessageMethod(osip_message_t* message)
{
    if (message == nullptr)
        return {};
    if (MSG_IS_REQUEST(message))
        return message->sip_method != nullptr ? message->sip_method : "";
    return message->cseq != nullptr && message->cseq->method != nullptr ? message->cseq->method
                                                                        : "";
}

int TagOf(osip_from_t* header, std::string* out)
{
    // out is cleared first, so on the -1 paths (no header, no tag, tag without value) it is left
    // empty. 0 means the tag value was copied.
    out->clear();
    if (header == nullptr)
        return -1;
    osip_generic_param_t* tag = nullptr;
    osip_from_param_get_byname(header, const_cast<char*>("tag"), &tag);
    if (tag == nullptr || tag->gvalue == nullptr)
        return -1;
    *out = tag->gvalue;
    return 0;
}

// Only literal IPv4 or IPv6 addresses count. A bracketed form such as "[::1]" does not parse with
// inet_pton and is treated as a name.
bool IsNumericHost(const std::string& host)
{
    in6_addr a6{};
    in_addr a4{};
    return inet_pton(AF_INET, host.c_str(), &a4) == 1 ||
           inet_pton(AF_INET6, host.c_str(), &a6) == 1;
}

OsipMessagePtr CloneMessage(const osip_message_t* message)
{
    osip_message_t* copy = nullptr;
    if (message == nullptr || osip_message_clone(message, &copy) != 0)
        return nullptr;
    return OsipMessagePtr(copy);
}

// A default SipMessage results when message is null or osip_message_clone fails.
SipMessage CloneToSipMessage(const osip_message_t* message)
{
    osip_message_t* copy = nullptr;
    if (message == nullptr || osip_message_clone(message, &copy) != 0)
        return {};
    return SipMessage(copy);
}

TxContext* ContextOf(osip_transaction_t* tr)
{
    // The TxContext is stored as the transaction's instance pointer, so it is read back from
    // there; a null transaction gives null.
    return tr != nullptr ? static_cast<TxContext*>(osip_transaction_get_your_instance(tr))
                         : nullptr;
}

bool NonInviteServerOpen(const osip_transaction_t* tr)
{
    // tr must not be null. Only TRYING and PROCEEDING count as open, so a completed or terminated
    // transaction is closed.
    return tr->state == NIST_TRYING || tr->state == NIST_PROCEEDING;
}

void SetHeaderValue(osip_message_t* message, const char* name, const std::string& value)
{
    // Every header of that name is removed first, so the message ends up with exactly one value.
    // force_update then marks the message as changed so its text is rebuilt when it is next
    // printed.
    RemoveHeaders(message, name);
    osip_message_set_header(message, name, value.c_str());
    osip_message_force_update(message);
}

std::string HeaderValue(osip_message_t* message, const char* name)
{
    // Only the first header of that name (index 0) is read. A null message, an absent header or
    // one without a value gives an empty string.
    osip_header_t* header = nullptr;
    if (message == nullptr || osip_message_header_get_byname(message, name, 0, &header) < 0 ||
        header == nullptr || header->hvalue == nullptr) {
        return {};
    }
    return header->hvalue;
}

SipEventType ByClass(int status, SipEventType proceeding, SipEventType answered,
                     SipEventType redirected, SipEventType request_failure,
                     SipEventType server_failure, SipEventType global_failure)
{
    // Classes split at each hundred. For example, 180 is proceeding, 302 redirected, 486
    // request_failure and 503 server_failure. Anything from 600 up is global_failure, and anything
    // below 200, including values under 100, is proceeding.
    if (status < 200)
        return proceeding;
    if (status < 300)
        return answered;
    if (status < 400)
        return redirected;
    if (status < 500)
        return request_failure;
    if (status < 600)
        return server_failure;
    return global_failure;
}

namespace {

bool SameText(const char* a, const char* b, bool fold_case)
{
    // A null pointer compares as empty text. Folding lowercases byte by byte, so only single-byte
    // case differences are ignored.
    const std::string_view x = a != nullptr ? a : "";
    const std::string_view y = b != nullptr ? b : "";
    if (x.size() != y.size())
        return false;
    for (size_t i = 0; i < x.size(); ++i) {
        const char c =
            fold_case ? static_cast<char>(std::tolower(static_cast<unsigned char>(x[i]))) : x[i];
        const char d =
            fold_case ? static_cast<char>(std::tolower(static_cast<unsigned char>(y[i]))) : y[i];
        if (c != d)
            return false;
    }
    return true;
}

// Whether two Contact URIs name the same binding: user, host (any case) and port (5060 when
// absent).
bool SameBinding(const osip_uri_t* a, const osip_uri_t* b)
{
    if (a == nullptr || b == nullptr)
        return false;
    const char* port_a = a->port != nullptr && a->port[0] != '\0' ? a->port : "5060";
    const char* port_b = b->port != nullptr && b->port[0] != '\0' ? b->port : "5060";
    return SameText(a->username, b->username, false) && SameText(a->host, b->host, true) &&
           SameText(port_a, port_b, false);
}

}  // namespace

int GrantedExpires(osip_message_t* request, osip_message_t* answer)
{
    // -1 survives only when neither the request nor the answer carries Expires. Non-numeric text
    // becomes 0 through atoi.
    int expires = -1;
    std::string value = HeaderValue(request, "expires");
    if (!value.empty())
        expires = std::atoi(value.c_str());
    if (answer == nullptr)
        return expires;
    // A registrar answers with every binding of the address of record, each with its own expires
    // (RFC 3261 10.2.4): the time granted to us is the one of our own Contact, not of whichever
    // binding comes first. Without our Contact among them, an Expires header of the answer
    // counts, else the time asked for.
    const auto* ours = static_cast<osip_contact_t*>(osip_list_get(&request->contacts, 0));
    // Only the request's first Contact counts as ours. A request without a Contact skips the loop
    // and falls through to the answer's Expires header.
    const int count = osip_list_size(&answer->contacts);
    for (int i = 0; i < count && ours != nullptr; ++i) {
        auto* contact = static_cast<osip_contact_t*>(osip_list_get(&answer->contacts, i));
        if (contact == nullptr || !SameBinding(contact->url, ours->url))
            continue;
        osip_generic_param_t* param = nullptr;
        osip_contact_param_get_byname(contact, const_cast<char*>("expires"), &param);
        if (param != nullptr && param->gvalue != nullptr)
            return std::atoi(param->gvalue);
        // A matching Contact without an expires parameter ends the search, and the answer's
        // Expires header (or else the request's value) decides.
        break;
    }
    std::string answered = HeaderValue(answer, "expires");
    if (!answered.empty())
        expires = std::atoi(answered.c_str());
    return expires;
}

Clock::time_point RefreshTime(int expires)
{
    // Refresh shortly before expiry: 15 s early, or at half time for short expiries.
    int margin = expires > 30 ? 15 : expires / 2;
    // For example, 3600 refreshes after 3585 s, 20 after 10 s, and 1 after 1 s (margin 0). -1
    // gives margin 0 and a time one second in the past.
    return Clock::now() + std::chrono::seconds(expires - margin);
}

std::string TopBranch(osip_message_t* message)
{
    // message must not be null. The result is empty when there is no Via or its branch has no
    // value.
    auto* via = static_cast<osip_via_t*>(osip_list_get(&message->vias, 0));
    if (via == nullptr)
        return {};
    osip_generic_param_t* branch = nullptr;
    osip_via_param_get_byname(via, const_cast<char*>("branch"), &branch);
    return branch != nullptr && branch->gvalue != nullptr ? branch->gvalue : "";
}

}  // namespace orvale::sip
