// SPDX-License-Identifier: GPL-3.0-or-later
// SIP addresses parsed and printed by hand, so that no layer above the stack needs libosip2 for
// them.
#include "sipstack/sip_uri.h"

#include <algorithm>
#include <cctype>
#include <cstdlib>

namespace orvale::sip {
namespace {

bool IsSpace(char c)
{
    return c == ' ' || c == '\t' || c == '\r' || c == '\n';
}

std::string_view Trim(std::string_view text)
{
    while (!text.empty() && IsSpace(text.front())) {
        text.remove_prefix(1);
    }
    while (!text.empty() && IsSpace(text.back())) {
        text.remove_suffix(1);
    }
    return text;
}

// Copies the text and lowercases it byte by byte. Each byte goes through unsigned char, so bytes
// above 0x7F never reach tolower as negative values.
std::string Lower(std::string_view text)
{
    std::string out(text);
    for (char& c : out) {
        c = static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
    }
    return out;
}

// The size test comes first, so strings of different lengths never build the two lowercase copies.
bool EqualNoCase(std::string_view a, std::string_view b)
{
    return a.size() == b.size() && Lower(a) == Lower(b);
}

// Text that may not appear unescaped anywhere in a URI.
bool HasForbidden(std::string_view text)
{
    return std::any_of(text.begin(), text.end(), [](char c) {
        return IsSpace(c) || c == '<' || c == '>' || c == '"' ||
               static_cast<unsigned char>(c) < 0x20;
    });
}

// Gives -1 for any character that is not a hex digit. uri_unescape tests for that before decoding.
int HexValue(char c)
{
    if (c >= '0' && c <= '9')
        return c - '0';
    if (c >= 'a' && c <= 'f')
        return c - 'a' + 10;
    if (c >= 'A' && c <= 'F')
        return c - 'A' + 10;
    return -1;
}

// "a=b;c" into name/value pairs split at `separator`.
std::vector<std::pair<std::string, std::string>> SplitPairs(std::string_view text, char separator)
{
    // Items that are empty, as between ";;", are skipped. The value starts after the first '=',
    // and an item with no '=' gets an empty value. For example, "lr;maddr=a=b" becomes {lr,""} and
    // {maddr,"a=b"}.
    std::vector<std::pair<std::string, std::string>> out;
    while (!text.empty()) {
        size_t end = text.find(separator);
        std::string_view item = text.substr(0, end);
        if (!item.empty()) {
            size_t eq = item.find('=');
            out.emplace_back(
                std::string(item.substr(0, eq)),
                eq == std::string_view::npos ? std::string() : std::string(item.substr(eq + 1)));
        }
        if (end == std::string_view::npos)
            break;
        text.remove_prefix(end + 1);
    }
    return out;
}

// scheme ":" [ user [ ":" password ] "@" ] host [ ":" port ] *( ";" param ) [ "?" headers ]
bool ParseUri(std::string_view text, SipAddress& out)
{
    // Fields of `out` are written as parsing goes. When this returns false, `out` may hold part of
    // the failed URI.
    if (text.empty() || HasForbidden(text))
        return false;
    size_t colon = text.find(':');
    // A colon at position 0 would leave an empty scheme, so it is rejected like a missing colon.
    if (colon == 0 || colon == std::string_view::npos)
        return false;
    std::string_view scheme = text.substr(0, colon);
    if (!std::isalpha(static_cast<unsigned char>(scheme.front())) ||
        !std::all_of(scheme.begin(), scheme.end(), [](char c) {
            return std::isalnum(static_cast<unsigned char>(c)) || c == '+' || c == '-' || c == '.';
        })) {
        return false;
    }
    out.scheme = Lower(scheme);
    std::string_view rest = text.substr(colon + 1);

    // No '@' may stand unescaped in parameters or headers, so the first one ends the user part.
    size_t at = rest.find('@');
    if (at != std::string_view::npos) {
        std::string_view userinfo = rest.substr(0, at);
        // Only the first ':' splits user from password, so "a:b:c@h" gives user "a" and password
        // "b:c". An empty user, as in "sip:@h", is rejected.
        size_t pw = userinfo.find(':');
        out.user = std::string(userinfo.substr(0, pw));
        if (pw != std::string_view::npos)
            out.password = std::string(userinfo.substr(pw + 1));
        if (out.user.empty())
            return false;
        rest.remove_prefix(at + 1);
    }

    size_t host_end = 0;
    // A bracketed host is stored without its brackets. "[::1]:5070" gives host "::1", with
    // host_end 5 pointing at the port colon. "[]" fails the empty-host check below.
    if (!rest.empty() && rest.front() == '[') {
        size_t close = rest.find(']');
        if (close == std::string_view::npos)
            return false;
        out.host = std::string(rest.substr(1, close - 1));
        host_end = close + 1;
    } else {
        host_end = std::min(rest.find_first_of(":;?"), rest.size());
        out.host = std::string(rest.substr(0, host_end));
    }
    if (out.host.empty())
        return false;
    rest.remove_prefix(host_end);

    if (!rest.empty() && rest.front() == ':') {
        size_t port_end = std::min(rest.find_first_of(";?"), rest.size());
        std::string_view port = rest.substr(1, port_end - 1);
        // The port must be one to five digits. It is kept as text, so "05070" prints back
        // unchanged.
        if (port.empty() || port.size() > 5 || !std::all_of(port.begin(), port.end(), [](char c) {
                return std::isdigit(static_cast<unsigned char>(c));
            })) {
            return false;
        }
        out.port = std::string(port);
        rest.remove_prefix(port_end);
    }
    // After host and port, only parameters or headers may follow. "sip:[::1]x" fails here.
    if (!rest.empty() && rest.front() != ';' && rest.front() != '?')
        return false;

    size_t question = rest.find('?');
    std::string_view params = rest.substr(0, question);
    // substr(1) drops the leading ';'. For "sip:h;lr?a=b", params becomes {lr,""} and headers
    // becomes {a,"b"}.
    if (!params.empty())
        out.params = SplitPairs(params.substr(1), ';');
    if (question != std::string_view::npos)
        out.headers = SplitPairs(rest.substr(question + 1), '&');
    return true;
}

// Only the outer pair of quotes is removed. Backslash escapes inside are left as written.
std::string Unquote(std::string_view text)
{
    if (text.size() >= 2 && text.front() == '"' && text.back() == '"') {
        text = text.substr(1, text.size() - 2);
    }
    return std::string(text);
}

// A name with its address ("[display] <URI>") or a bare URI, which ends at the first ';'.
std::optional<SipAddress> ParseNameAddr(std::string_view text)
{
    text = Trim(text);
    if (text.empty())
        return std::nullopt;
    size_t search_from = 0;
    if (text.front() == '"') {
        // A quoted display name may hold '<'; skip it, honouring backslash escapes.
        size_t i = 1;
        while (i < text.size() && text[i] != '"') {
            // A backslash skips the next character, so \" does not end the display name. A
            // trailing backslash moves i past the end, and the text is rejected.
            i += text[i] == '\\' ? 2 : 1;
        }
        if (i >= text.size())
            return std::nullopt;
        search_from = i + 1;
    }
    SipAddress address;
    size_t open = text.find('<', search_from);
    if (open == std::string_view::npos) {
        if (search_from != 0)
            return std::nullopt;  // a display name with no <URI> after it
        // A bare URI ends at its first ';'. "sip:a@h;tag=1" parses as "sip:a@h", and "sip:a@h;lr"
        // loses lr as well.
        std::string_view uri = text.substr(0, text.find(';'));
        if (!ParseUri(Trim(uri), address))
            return std::nullopt;
        return address;
    }
    size_t close = text.find('>', open);
    if (close == std::string_view::npos)
        return std::nullopt;
    if (!ParseUri(text.substr(open + 1, close - open - 1), address))
        return std::nullopt;
    // The display name is everything before '<', trimmed and unquoted. An unquoted name such as
    // Bob <sip:b@h> is kept as "Bob".
    address.display_name = Unquote(Trim(text.substr(0, open)));
    return address;
}

}  // namespace

std::optional<SipAddress> SipAddress::ParseAnyScheme(std::string_view text)
{
    return ParseNameAddr(text);
}

std::optional<SipAddress> SipAddress::Parse(std::string_view text)
{
    auto address = ParseNameAddr(text);
    // ParseUri has already lowercased the scheme, so "SIP:..." passes this check.
    if (address && address->scheme != "sip" && address->scheme != "sips")
        return std::nullopt;
    return address;
}

void SipAddress::SetPort(int value)
{
    // 5060 and non-positive values are both stored as no port. UriText then omits the port, while
    // PortOr5060 still reports 5060.
    port = (value == 5060 || value <= 0) ? std::string() : std::to_string(value);
}

int SipAddress::PortOr5060() const
{
    if (port.empty()) {
        return 5060;
    }
    // ParseUri stores only digits here, so atoi reads the number directly. For example, "05070"
    // gives 5070.
    return std::atoi(port.c_str());
}

void SipAddress::SetParam(std::string_view name, std::string_view value)
{
    // Names match case-sensitively, unlike Header. The first match is overwritten in place, which
    // keeps parameter order. A new name is appended at the end.
    for (auto& [n, v] : params) {
        if (n == name) {
            v = std::string(value);
            return;
        }
    }
    params.emplace_back(std::string(name), std::string(value));
}

std::optional<std::string> SipAddress::Header(std::string_view name) const
{
    // The first header whose name matches wins, and its stored escaped value is decoded on return.
    for (const auto& [n, v] : headers) {
        if (EqualNoCase(n, name))
            return uri_unescape(v);
    }
    return std::nullopt;
}

std::string SipAddress::UriText() const
{
    std::string out = scheme + ":";
    if (!user.empty()) {
        out += user;
        if (!password.empty()) {
            out += ":" + password;
        }
        out += "@";
    }
    // A host containing ':' is taken as an IPv6 reference and gets its brackets back. The find
    // comes first, so an empty host never reaches front().
    const bool ipv6 = host.find(':') != std::string::npos && host.front() != '[';
    out += ipv6 ? "[" + host + "]" : host;
    if (!port.empty()) {
        out += ":" + port;
    }
    for (const auto& [name, value] : params) {
        out += ";" + name;
        // A parameter with an empty value prints as its bare name, so "lr" round-trips. "x="
        // prints as "x".
        if (!value.empty()) {
            out += "=" + value;
        }
    }
    for (size_t i = 0; i < headers.size(); ++i) {
        // The first header follows '?' and later ones follow '&'. Each is always written as
        // name=value.
        out += (i == 0 ? "?" : "&") + headers[i].first + "=" + headers[i].second;
    }
    return out;
}

std::string SipAddress::ToString() const
{
    if (display_name.empty()) {
        // Parameters of a bare URI would read as header parameters.
        return params.empty() && headers.empty() ? UriText() : "<" + UriText() + ">";
    }
    return "\"" + display_name + "\" <" + UriText() + ">";
}

bool sip_address_weak_equal(const SipAddress& a, const SipAddress& b)
{
    // Scheme, password, parameters and display name are ignored. The user is compared as escaped
    // text, case-sensitively. "sip:a@h" equals "sip:a@h:5060" because both ports resolve to 5060.
    return a.user == b.user && a.host == b.host && a.PortOr5060() == b.PortOr5060();
}

std::string sip_address_user(std::string_view text)
{
    // Goes through Parse, so a tel: address gives an empty user. The user comes back still
    // %-escaped.
    auto address = SipAddress::Parse(text);
    return address ? address->user : std::string();
}

std::string uri_escape(std::string_view text, std::string_view keep)
{
    static constexpr char kHex[] = "0123456789ABCDEF";
    static constexpr std::string_view kMark = "-_.!~*'()";
    std::string out;
    out.reserve(text.size());
    for (char c : text) {
        const auto byte = static_cast<unsigned char>(c);
        // A byte is kept when it is alphanumeric, a mark, or listed in `keep`. Any other byte
        // becomes '%' and two uppercase hex digits, so "a b@" gives "a%20b%40", or "a%20b@" with
        // keep "@".
        if (std::isalnum(byte) || kMark.find(c) != std::string_view::npos ||
            keep.find(c) != std::string_view::npos) {
            out += c;
        } else {
            out += '%';
            out += kHex[byte >> 4];
            out += kHex[byte & 0x0F];
        }
    }
    return out;
}

std::string uri_unescape(std::string_view text)
{
    std::string out;
    out.reserve(text.size());
    for (size_t i = 0; i < text.size(); ++i) {
        // A '%' is decoded only when two hex digits follow it. "%41" gives 'A', while "%4" and
        // "%zz" are copied as they are. Decoded output is not scanned again, so "%2541" gives
        // "%41".
        if (text[i] == '%' && i + 2 < text.size() && HexValue(text[i + 1]) >= 0 &&
            HexValue(text[i + 2]) >= 0) {
            out += static_cast<char>(HexValue(text[i + 1]) * 16 + HexValue(text[i + 2]));
            i += 2;
        } else {
            out += text[i];
        }
    }
    return out;
}

}  // namespace orvale::sip
