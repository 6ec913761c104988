// SPDX-License-Identifier: GPL-3.0-or-later
// SipMessage: an owned SIP request or answer, with the accessors the signalling layer needs.
#pragma once

#include <memory>
#include <optional>
#include <string>
#include <string_view>

struct osip_message;

namespace orvale::sip {

// The top Via of a message, as parsed.
struct ViaInfo {
    std::string protocol;  // "UDP", "TCP", ...
    std::string host;
    int port = 0;  // 0 when the Via names no port
    std::optional<std::string> received;
    bool has_rport = false;
    std::optional<std::string> rport;  // the value, when the parameter has one
    std::string branch;
};

// Host and port of a URI (the first Contact, for example); port 0 when absent.
struct HostPort {
    std::string host;
    int port = 0;
};

// Sets up libosip2's parser tables once per process; the stack and every parse call it first.
void InitOsipParserOnce();

// Frees an osip message (the stack's messages are held by unique_ptr with this deleter).
struct OsipMessageDeleter {
    void operator()(osip_message* message) const;
};

class SipMessage {
public:
    SipMessage() = default;
    // Takes ownership of `message`.
    explicit SipMessage(osip_message* message) : msg_(message) {}
    explicit SipMessage(std::unique_ptr<osip_message, OsipMessageDeleter> message)
        : msg_(std::move(message))
    {
    }

    // Parses one message; an empty SipMessage when the text is not SIP.
    static SipMessage Parse(std::string_view text);
    SipMessage Clone() const;

    explicit operator bool() const { return msg_ != nullptr; }
    bool IsRequest() const;
    bool IsAnswer() const { return msg_ != nullptr && !IsRequest(); }
    std::string Method() const;  // request method, or the CSeq method of an answer
    int StatusCode() const;      // 0 for a request
    std::string ReasonPhrase() const;
    std::string RequestUri() const;

    std::string CallId() const;
    std::string From() const;  // rendered From header
    std::string To() const;
    std::string FromUri() const;  // URI of the From header, without parameters of the header
    std::string ToUri() const;
    std::string FromTag() const;
    std::string ToTag() const;
    int CSeqNumber() const;

    // Value of the index-th header of that name (case-insensitive), rendered; nullopt when absent.
    std::optional<std::string> Header(std::string_view name, int index = 0) const;
    // Appends a header; the value is parsed for the headers the parser knows.
    bool AddHeader(std::string_view name, std::string_view value);
    // Removes every header of that name, then adds one with `value`.
    bool SetHeader(std::string_view name, std::string_view value);
    void RemoveHeader(std::string_view name);

    // The first Contact's address, rendered; and its host and port.
    std::optional<std::string> Contact() const;
    std::optional<HostPort> ContactHostPort() const;
    // Replaces every Contact with one parsed from `contact`. False when it does not parse.
    bool SetContact(std::string_view contact);
    // Sets host and port of the first Contact's URI (port 0 removes the port).
    bool SetContactHostPort(std::string_view host, int port);

    std::optional<ViaInfo> TopVia() const;
    bool SetTopViaHostPort(std::string_view host, int port);

    bool HasBody() const;
    std::string Body() const;
    std::string ContentType() const;  // "type/subtype", empty when absent
    std::string ContentSubtype() const;
    // Replaces the body (and Content-Type); an empty body removes both.
    bool SetBody(std::string_view body, std::string_view content_type);

    // Realm of the first Proxy-Authenticate, else of the first WWW-Authenticate header.
    std::optional<std::string> ChallengeRealm() const;
    // Realm of the first Authorization, else of the first Proxy-Authorization header.
    std::optional<std::string> CredentialsRealm() const;

    std::string ToString() const;

    osip_message* raw() const { return msg_.get(); }
    osip_message* release() { return msg_.release(); }
    // Hands the message over to an owner inside the stack.
    std::unique_ptr<osip_message, OsipMessageDeleter> Take() { return std::move(msg_); }

private:
    std::unique_ptr<osip_message, OsipMessageDeleter> msg_;
};

// Unquotes a quoted-string value ("abc" -> abc); other text is returned as it is.
std::string Unquote(std::string_view text);

}  // namespace orvale::sip
