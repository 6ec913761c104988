// SPDX-License-Identifier: GPL-3.0-or-later
// SipMessage over osip_message_t: parsing, printing and header access.
#include "sipstack/sip_message.h"

#include <strings.h>

#include <cstring>
#include <mutex>

#include "sipstack/osip_includes.h"
#include "sipstack/osip_ptr.h"

namespace orvale::sip {
namespace {

// Takes ownership of a string that osip allocated and frees it when the copy is made; a null
// result from a printer becomes "".
std::string TakeText(char* text)
{
    OsipString owned(text);
    return owned != nullptr ? owned.get() : "";
}

bool NameIs(std::string_view name, const char* full, const char* compact = nullptr)
{
    // The length is compared first because `strncasecmp` over `name.size()` alone would accept a
    // name that is only a prefix of `full`. Matching ignores case, so "VIA" and "v" both match
    // Via.
    if (name.size() == std::strlen(full) && strncasecmp(name.data(), full, name.size()) == 0) {
        return true;
    }
    return compact != nullptr && name.size() == std::strlen(compact) &&
           strncasecmp(name.data(), compact, name.size()) == 0;
}

// Renders the index-th element of a structured header list with its printer.
template <typename T>
std::optional<std::string> RenderAt(const osip_list_t* list, int index,
                                    int (*print)(const T*, char**))
{
    // An index past the end of the list gives a null item and so nullopt, as does a printer that
    // fails.
    auto* item = static_cast<T*>(osip_list_get(list, index));
    if (item == nullptr) {
        return std::nullopt;
    }
    char* text = nullptr;
    if (print(item, &text) != 0) {
        return std::nullopt;
    }
    return TakeText(text);
}

std::string Tag(osip_from_t* header)
{
    if (header == nullptr) {
        return {};
    }
    osip_generic_param_t* tag = nullptr;
    osip_from_param_get_byname(header, const_cast<char*>("tag"), &tag);
    // A From or To without a tag, or a tag with no value, gives an empty string.
    return tag != nullptr && tag->gvalue != nullptr ? tag->gvalue : "";
}

// The list that holds a structured header of this name, when the parser keeps one.
osip_list_t* StructuredList(osip_message_t* m, std::string_view name)
{
    // Names listed here are kept by the parser in dedicated lists. A nullptr result means the name
    // lives among the generic headers and is looked up by name instead.
    if (NameIs(name, "Via", "v"))
        return &m->vias;
    if (NameIs(name, "Contact", "m"))
        return &m->contacts;
    if (NameIs(name, "Route"))
        return &m->routes;
    if (NameIs(name, "Record-Route"))
        return &m->record_routes;
    if (NameIs(name, "Call-Info"))
        return &m->call_infos;
    if (NameIs(name, "Allow"))
        return &m->allows;
    if (NameIs(name, "Accept"))
        return &m->accepts;
    if (NameIs(name, "WWW-Authenticate"))
        return &m->www_authenticates;
    if (NameIs(name, "Proxy-Authenticate"))
        return &m->proxy_authenticates;
    if (NameIs(name, "Authorization"))
        return &m->authorizations;
    if (NameIs(name, "Proxy-Authorization"))
        return &m->proxy_authorizations;
    if (NameIs(name, "Alert-Info"))
        return &m->alert_infos;
    if (NameIs(name, "Error-Info"))
        return &m->error_infos;
    if (NameIs(name, "Accept-Encoding"))
        return &m->accept_encodings;
    if (NameIs(name, "Accept-Language"))
        return &m->accept_languages;
    if (NameIs(name, "Content-Encoding"))
        return &m->content_encodings;
    if (NameIs(name, "Authentication-Info"))
        return &m->authentication_infos;
    if (NameIs(name, "Proxy-Authentication-Info"))
        return &m->proxy_authentication_infos;
    return nullptr;
}

void FreeStructuredList(osip_list_t* list, std::string_view name)
{
    void (*free_fn)(void*) = nullptr;
    if (NameIs(name, "Via", "v"))
        free_fn = reinterpret_cast<void (*)(void*)>(&osip_via_free);
    else if (NameIs(name, "Contact", "m"))
        free_fn = reinterpret_cast<void (*)(void*)>(&osip_contact_free);
    else if (NameIs(name, "Route"))
        free_fn = reinterpret_cast<void (*)(void*)>(&osip_route_free);
    else if (NameIs(name, "Record-Route"))
        free_fn = reinterpret_cast<void (*)(void*)>(&osip_record_route_free);
    else if (NameIs(name, "Call-Info"))
        free_fn = reinterpret_cast<void (*)(void*)>(&osip_call_info_free);
    else if (NameIs(name, "Allow") || NameIs(name, "Content-Encoding"))
        free_fn = reinterpret_cast<void (*)(void*)>(&osip_content_length_free);
    else if (NameIs(name, "Accept"))
        free_fn = reinterpret_cast<void (*)(void*)>(&osip_accept_free);
    else if (NameIs(name, "WWW-Authenticate"))
        free_fn = reinterpret_cast<void (*)(void*)>(&osip_www_authenticate_free);
    else if (NameIs(name, "Proxy-Authenticate"))
        free_fn = reinterpret_cast<void (*)(void*)>(&osip_proxy_authenticate_free);
    else if (NameIs(name, "Authorization"))
        free_fn = reinterpret_cast<void (*)(void*)>(&osip_authorization_free);
    else if (NameIs(name, "Proxy-Authorization"))
        free_fn = reinterpret_cast<void (*)(void*)>(&osip_proxy_authorization_free);
    else if (NameIs(name, "Alert-Info") || NameIs(name, "Error-Info"))
        free_fn = reinterpret_cast<void (*)(void*)>(&osip_call_info_free);
    else if (NameIs(name, "Accept-Encoding") || NameIs(name, "Accept-Language"))
        free_fn = reinterpret_cast<void (*)(void*)>(&osip_accept_encoding_free);
    else if (NameIs(name, "Authentication-Info") || NameIs(name, "Proxy-Authentication-Info"))
        free_fn = reinterpret_cast<void (*)(void*)>(&osip_authentication_info_free);
    if (free_fn != nullptr) {
        // Frees every element with the chosen function and leaves the list empty. A name with no
        // match leaves the list as it is.
        osip_list_special_free(list, free_fn);
    }
}

std::optional<std::string> RenderStructured(osip_message_t* m, std::string_view name, int index)
{
    osip_list_t* list = StructuredList(m, name);
    if (NameIs(name, "Via", "v"))
        return RenderAt<osip_via_t>(list, index, &osip_via_to_str);
    if (NameIs(name, "Contact", "m"))
        return RenderAt<osip_contact_t>(list, index, &osip_contact_to_str);
    if (NameIs(name, "Route") || NameIs(name, "Record-Route"))
        return RenderAt<osip_from_t>(list, index, &osip_from_to_str);
    if (NameIs(name, "Call-Info") || NameIs(name, "Alert-Info") || NameIs(name, "Error-Info")) {
        return RenderAt<osip_call_info_t>(list, index, &osip_call_info_to_str);
    }
    if (NameIs(name, "Allow") || NameIs(name, "Content-Encoding")) {
        return RenderAt<osip_content_length_t>(list, index, &osip_content_length_to_str);
    }
    if (NameIs(name, "Accept"))
        return RenderAt<osip_accept_t>(list, index, &osip_content_type_to_str);
    if (NameIs(name, "WWW-Authenticate"))
        return RenderAt<osip_www_authenticate_t>(list, index, &osip_www_authenticate_to_str);
    if (NameIs(name, "Proxy-Authenticate"))
        return RenderAt<osip_proxy_authenticate_t>(list, index, &osip_www_authenticate_to_str);
    if (NameIs(name, "Authorization") || NameIs(name, "Proxy-Authorization")) {
        return RenderAt<osip_authorization_t>(list, index, &osip_authorization_to_str);
    }
    if (NameIs(name, "Accept-Encoding") || NameIs(name, "Accept-Language")) {
        return RenderAt<osip_accept_encoding_t>(list, index, &osip_accept_encoding_to_str);
    }
    // Names that reach this line are Authentication-Info and Proxy-Authentication-Info, the only
    // structured names not handled above.
    return RenderAt<osip_authentication_info_t>(list, index, &osip_authentication_info_to_str);
}

}  // namespace

bool DeclaredBodyFits(const osip_message* message, std::string_view text)
{
    // RFC 3261 18.3: a datagram whose Content-Length exceeds the bytes after the headers is
    // discarded.
    if (message == nullptr || message->content_length == nullptr ||
        message->content_length->value == nullptr) {
        // With no Content-Length there is nothing to check, so the message passes.
        return true;
    }
    size_t end = text.find("\r\n\r\n");
    size_t skip = 4;
    if (end == std::string_view::npos) {
        end = text.find("\n\n");
        skip = 2;
    }
    // Headers ending at offset 100 in a 110-byte datagram with CRLF separators leave 110 - 100 - 4
    // = 6 body bytes. A declared length of 10 then fails, and one of 6 passes. Text with no blank
    // line at all counts as 0 available bytes.
    const size_t available = end == std::string_view::npos ? 0 : text.size() - end - skip;
    char* stop = nullptr;
    const unsigned long declared = std::strtoul(message->content_length->value, &stop, 10);
    return declared <= available;
}

std::string Unquote(std::string_view text)
{
    if (text.size() >= 2 && text.front() == '"' && text.back() == '"') {
        return std::string(text.substr(1, text.size() - 2));
    }
    return std::string(text);
}

void OsipMessageDeleter::operator()(osip_message* message) const
{
    osip_message_free(message);
}

void InitOsipParserOnce()
{
    // osip_init sets up the parser's header tables the first time it runs and never again, but
    // that first run is not thread-safe, and calling parser_init a second time would clear the
    // tables under a stack thread that is parsing: every first use goes through this one flag.
    static std::once_flag once;
    std::call_once(once, [] {
        osip_t* osip = nullptr;
        if (osip_init(&osip) == 0) {
            osip_release(osip);
        }
    });
}

SipMessage SipMessage::Parse(std::string_view text)
{
    InitOsipParserOnce();
    osip_message_t* m = nullptr;
    if (osip_message_init(&m) != 0) {
        return {};
    }
    // Owning the message before parsing makes every early return below free it.
    OsipMessagePtr owned(m);
    // A message whose declared body is longer than the bytes received is rejected as a whole, the
    // same as a parse error.
    if (osip_message_parse(m, text.data(), text.size()) != 0 || !DeclaredBodyFits(m, text)) {
        return {};
    }
    return SipMessage(std::move(owned));
}

SipMessage SipMessage::Clone() const
{
    osip_message_t* copy = nullptr;
    // Cloning an empty SipMessage, or a failed clone, gives an empty SipMessage rather than an
    // error.
    if (raw() == nullptr || osip_message_clone(raw(), &copy) != 0) {
        return {};
    }
    return SipMessage(copy);
}

bool SipMessage::IsRequest() const
{
    return raw() != nullptr && MSG_IS_REQUEST(raw());
}

std::string SipMessage::Method() const
{
    if (raw() == nullptr)
        return {};
    if (MSG_IS_REQUEST(raw()))
        return raw()->sip_method != nullptr ? raw()->sip_method : "";
    // A response has no method of its own, so the method is taken from its CSeq: a 200 to an
    // INVITE gives "INVITE".
    return raw()->cseq != nullptr && raw()->cseq->method != nullptr ? raw()->cseq->method : "";
}

int SipMessage::StatusCode() const
{
    return raw() != nullptr ? raw()->status_code : 0;
}

std::string SipMessage::ReasonPhrase() const
{
    return raw() != nullptr && raw()->reason_phrase != nullptr ? raw()->reason_phrase : "";
}

std::string SipMessage::RequestUri() const
{
    // `UriText` is given `req_uri` as it stands, which for a response is the message's empty
    // request URI.
    return raw() != nullptr ? UriText(raw()->req_uri) : "";
}

std::string SipMessage::CallId() const
{
    if (raw() == nullptr || raw()->call_id == nullptr)
        return {};
    char* text = nullptr;
    if (osip_call_id_to_str(raw()->call_id, &text) != 0)
        return {};
    return TakeText(text);
}

std::string SipMessage::From() const
{
    char* text = nullptr;
    if (raw() == nullptr || raw()->from == nullptr || osip_from_to_str(raw()->from, &text) != 0)
        return {};
    return TakeText(text);
}

std::string SipMessage::To() const
{
    char* text = nullptr;
    if (raw() == nullptr || raw()->to == nullptr || osip_to_to_str(raw()->to, &text) != 0)
        return {};
    return TakeText(text);
}

std::string SipMessage::FromUri() const
{
    return raw() != nullptr && raw()->from != nullptr ? UriText(raw()->from->url) : "";
}

std::string SipMessage::ToUri() const
{
    return raw() != nullptr && raw()->to != nullptr ? UriText(raw()->to->url) : "";
}

std::string SipMessage::FromTag() const
{
    return raw() != nullptr ? Tag(raw()->from) : "";
}
std::string SipMessage::ToTag() const
{
    return raw() != nullptr ? Tag(raw()->to) : "";
}

int SipMessage::CSeqNumber() const
{
    if (raw() == nullptr || raw()->cseq == nullptr || raw()->cseq->number == nullptr)
        return 0;
    // `strtol` reads leading digits only; a CSeq number that is not numeric gives 0.
    return static_cast<int>(std::strtol(raw()->cseq->number, nullptr, 10));
}

std::optional<std::string> SipMessage::Header(std::string_view name, int index) const
{
    if (raw() == nullptr)
        return std::nullopt;
    // From, To, Call-ID, CSeq, Content-Type and Content-Length occur once, so they are served only
    // at index 0. A higher index falls through to the lookups below.
    if (index == 0) {
        if (NameIs(name, "From", "f"))
            return raw()->from ? std::optional(From()) : std::nullopt;
        if (NameIs(name, "To", "t"))
            return raw()->to ? std::optional(To()) : std::nullopt;
        if (NameIs(name, "Call-ID", "i"))
            return raw()->call_id ? std::optional(CallId()) : std::nullopt;
        if (NameIs(name, "CSeq")) {
            char* text = nullptr;
            if (raw()->cseq == nullptr || osip_cseq_to_str(raw()->cseq, &text) != 0)
                return std::nullopt;
            return TakeText(text);
        }
        if (NameIs(name, "Content-Type", "c")) {
            char* text = nullptr;
            if (raw()->content_type == nullptr ||
                osip_content_type_to_str(raw()->content_type, &text) != 0) {
                return std::nullopt;
            }
            return TakeText(text);
        }
        if (NameIs(name, "Content-Length", "l")) {
            if (raw()->content_length == nullptr || raw()->content_length->value == nullptr)
                return std::nullopt;
            return std::string(raw()->content_length->value);
        }
    }
    // Structured headers are printed from their parsed form, so the text is osip's rendering, not
    // the bytes received.
    if (StructuredList(raw(), name) != nullptr) {
        return RenderStructured(raw(), name, index);
    }
    std::string lower(name);
    osip_header_t* header = nullptr;
    int pos = 0;
    // `found` counts matches and `pos` resumes after each one. Index 2 returns the third generic
    // header of that name, and running out of headers first gives nullopt.
    for (int found = 0;; ++found, ++pos) {
        pos = osip_message_header_get_byname(raw(), lower.c_str(), pos, &header);
        if (pos < 0 || header == nullptr)
            return std::nullopt;
        if (found == index)
            break;
    }
    // A header present with no value gives "" rather than nullopt.
    return std::string(header->hvalue != nullptr ? header->hvalue : "");
}

bool SipMessage::AddHeader(std::string_view name, std::string_view value)
{
    if (raw() == nullptr || name.empty())
        return false;
    // Copies into std::string because string_view data need not be NUL-terminated, and the osip
    // setter reads C strings.
    std::string n(name);
    std::string v(value);
    int rc = osip_message_set_multiple_header(raw(), n.data(), v.data());
    // The message is marked for rebuild even if the setter failed, since it may have changed part
    // of the message first.
    osip_message_force_update(raw());
    return rc == 0;
}

void SipMessage::RemoveHeader(std::string_view name)
{
    if (raw() == nullptr)
        return;
    // Structured headers are cleared from their own list, Content-Type from its single field, and
    // every other name by the generic removal.
    if (osip_list_t* list = StructuredList(raw(), name)) {
        FreeStructuredList(list, name);
    } else if (NameIs(name, "Content-Type", "c")) {
        ReplaceOsipPart<osip_content_type_t, &osip_content_type_free>(&raw()->content_type,
                                                                      nullptr);
    } else {
        RemoveHeaders(raw(), std::string(name).c_str());
    }
    osip_message_force_update(raw());
}

bool SipMessage::SetHeader(std::string_view name, std::string_view value)
{
    // Every existing header of the name is removed first, so the result holds only `value`. If
    // adding then fails, the old headers stay removed.
    RemoveHeader(name);
    return AddHeader(name, value);
}

std::optional<std::string> SipMessage::Contact() const
{
    if (raw() == nullptr)
        return std::nullopt;
    // Only the first Contact is read; later ones are ignored here.
    auto* contact = static_cast<osip_contact_t*>(osip_list_get(&raw()->contacts, 0));
    if (contact == nullptr)
        return std::nullopt;
    char* text = nullptr;
    if (osip_contact_to_str(contact, &text) != 0)
        return std::nullopt;
    return TakeText(text);
}

std::optional<HostPort> SipMessage::ContactHostPort() const
{
    if (raw() == nullptr)
        return std::nullopt;
    auto* contact = static_cast<osip_contact_t*>(osip_list_get(&raw()->contacts, 0));
    if (contact == nullptr || contact->url == nullptr || contact->url->host == nullptr)
        return std::nullopt;
    HostPort hp{contact->url->host, 0};
    if (contact->url->port != nullptr)
        hp.port = std::atoi(contact->url->port);
    return hp;
}

bool SipMessage::SetContact(std::string_view contact)
{
    if (raw() == nullptr)
        return false;
    osip_contact_t* parsed = nullptr;
    std::string text(contact);
    if (osip_contact_init(&parsed) != 0)
        return false;
    OsipContactPtr owned(parsed);
    // The new Contact is parsed before the old ones are cleared, so text that fails to parse
    // leaves the message unchanged.
    if (osip_contact_parse(parsed, text.c_str()) != 0)
        return false;
    ClearOsipList<osip_contact_t, &osip_contact_free>(&raw()->contacts);
    // `release` hands the parsed Contact to the message's list, which frees it from then on. It
    // becomes the only Contact.
    osip_list_add(&raw()->contacts, owned.release(), 0);
    osip_message_force_update(raw());
    return true;
}

bool SipMessage::SetContactHostPort(std::string_view host, int port)
{
    if (raw() == nullptr)
        return false;
    auto* contact = static_cast<osip_contact_t*>(osip_list_get(&raw()->contacts, 0));
    if (contact == nullptr || contact->url == nullptr)
        return false;
    ReplaceOsipString(&contact->url->host, std::string(host));
    // A port of 0 or less removes the port from the URI rather than writing "0".
    ReplaceOsipString(&contact->url->port, port > 0 ? std::to_string(port).c_str() : nullptr);
    osip_message_force_update(raw());
    // Changes the first Contact only; other Contacts keep their old host and port.
    return true;
}

std::optional<ViaInfo> SipMessage::TopVia() const
{
    if (raw() == nullptr)
        return std::nullopt;
    auto* via = static_cast<osip_via_t*>(osip_list_get(&raw()->vias, 0));
    if (via == nullptr || via->host == nullptr)
        return std::nullopt;
    ViaInfo info;
    info.protocol = via->protocol != nullptr ? via->protocol : "";
    info.host = via->host;
    info.port = via->port != nullptr ? std::atoi(via->port) : 0;
    osip_generic_param_t* param = nullptr;
    osip_via_param_get_byname(via, const_cast<char*>("received"), &param);
    if (param != nullptr && param->gvalue != nullptr)
        info.received = param->gvalue;
    param = nullptr;
    osip_via_param_get_byname(via, const_cast<char*>("rport"), &param);
    // A bare ";rport" without a value still sets `has_rport` and leaves `rport` empty. This
    // matches a request asking for its source port to be filled in.
    if (param != nullptr) {
        info.has_rport = true;
        if (param->gvalue != nullptr)
            info.rport = param->gvalue;
    }
    param = nullptr;
    osip_via_param_get_byname(via, const_cast<char*>("branch"), &param);
    if (param != nullptr && param->gvalue != nullptr)
        info.branch = param->gvalue;
    return info;
}

bool SipMessage::SetTopViaHostPort(std::string_view host, int port)
{
    if (raw() == nullptr)
        return false;
    auto* via = static_cast<osip_via_t*>(osip_list_get(&raw()->vias, 0));
    if (via == nullptr)
        return false;
    ReplaceOsipString(&via->host, std::string(host));
    ReplaceOsipString(&via->port, port > 0 ? std::to_string(port).c_str() : nullptr);
    osip_message_force_update(raw());
    return true;
}

bool SipMessage::HasBody() const
{
    return raw() != nullptr && osip_list_size(&raw()->bodies) > 0;
}

std::string SipMessage::Body() const
{
    if (raw() == nullptr)
        return {};
    auto* body = static_cast<osip_body_t*>(osip_list_get(&raw()->bodies, 0));
    if (body == nullptr || body->body == nullptr)
        return {};
    // Copies `length` bytes, so a body with embedded NUL bytes is kept whole; only the first body
    // part is returned.
    return std::string(body->body, body->length);
}

std::string SipMessage::ContentType() const
{
    if (raw() == nullptr || raw()->content_type == nullptr || raw()->content_type->type == nullptr)
        return {};
    // Gives "application/sdp" for that media type, or only the type when there is no subtype.
    std::string out = raw()->content_type->type;
    if (raw()->content_type->subtype != nullptr) {
        out += "/";
        out += raw()->content_type->subtype;
    }
    return out;
}

std::string SipMessage::ContentSubtype() const
{
    if (raw() == nullptr || raw()->content_type == nullptr ||
        raw()->content_type->subtype == nullptr)
        return {};
    return raw()->content_type->subtype;
}

bool SipMessage::SetBody(std::string_view body, std::string_view content_type)
{
    if (raw() == nullptr)
        return false;
    // Body, Content-Type and Content-Length are all dropped first, so an empty `body` leaves a
    // message with none of the three.
    ClearOsipList<osip_body_t, &osip_body_free>(&raw()->bodies);
    ReplaceOsipPart<osip_content_type_t, &osip_content_type_free>(&raw()->content_type, nullptr);
    ReplaceOsipPart<osip_content_length_t, &osip_content_length_free>(&raw()->content_length,
                                                                      nullptr);
    osip_message_force_update(raw());
    if (body.empty()) {
        return true;
    }
    if (osip_message_set_body(raw(), body.data(), body.size()) != 0)
        return false;
    // With an empty `content_type` the body is set without a Content-Type header.
    if (!content_type.empty()) {
        std::string ct(content_type);
        if (osip_message_set_content_type(raw(), ct.c_str()) != 0)
            return false;
    }
    return true;
}

std::optional<std::string> SipMessage::ChallengeRealm() const
{
    if (raw() == nullptr)
        return std::nullopt;
    // A proxy challenge is checked before a server one, so a response with both reports the
    // proxy's realm.
    auto* proxy =
        static_cast<osip_proxy_authenticate_t*>(osip_list_get(&raw()->proxy_authenticates, 0));
    if (proxy != nullptr && proxy->realm != nullptr)
        return Unquote(proxy->realm);
    auto* www = static_cast<osip_www_authenticate_t*>(osip_list_get(&raw()->www_authenticates, 0));
    if (www != nullptr && www->realm != nullptr)
        return Unquote(www->realm);
    return std::nullopt;
}

std::optional<std::string> SipMessage::CredentialsRealm() const
{
    if (raw() == nullptr)
        return std::nullopt;
    // Authorization is checked before Proxy-Authorization, the reverse of the challenge order
    // above.
    auto* auth = static_cast<osip_authorization_t*>(osip_list_get(&raw()->authorizations, 0));
    if (auth != nullptr && auth->realm != nullptr)
        return Unquote(auth->realm);
    auto* proxy =
        static_cast<osip_proxy_authorization_t*>(osip_list_get(&raw()->proxy_authorizations, 0));
    if (proxy != nullptr && proxy->realm != nullptr)
        return Unquote(proxy->realm);
    return std::nullopt;
}

std::string SipMessage::ToString() const
{
    if (raw() == nullptr)
        return {};
    char* text = nullptr;
    size_t length = 0;
    // The message is marked for rebuild first, so edits made through the raw osip structures show
    // up in the printed text.
    osip_message_force_update(raw());
    if (osip_message_to_str(raw(), &text, &length) != 0)
        return {};
    OsipString owned(text);
    // The string copy is built before `owned` is destroyed, so osip's buffer is freed only after
    // its bytes have been copied.
    return std::string(text, length);
}

}  // namespace orvale::sip
