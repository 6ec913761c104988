// SPDX-License-Identifier: GPL-3.0-or-later
// Building requests (outside and inside dialogs) and answers.
#include "sipstack/message_build.h"

#include <strings.h>

#include <cstring>

#include "sipstack/sipstack.h"

namespace orvale::sip {
namespace {

constexpr const char* kBranchCookie = "z9hG4bK";  // RFC 3261 magic cookie

// True when the URI carries an lr parameter, which marks a loose router. A Route without one is
// handled as a strict router by the builders below.
bool HasLr(osip_uri_t* uri)
{
    osip_uri_param_t* lr = nullptr;
    osip_uri_uparam_get_byname(uri, const_cast<char*>("lr"), &lr);
    return lr != nullptr;
}

}  // namespace

// Sets the branch of the top Via to the magic cookie plus 16 random characters, overwriting any
// existing branch. A request with no Via is left as it is.
void MessageBuilder::NewBranch(osip_message_t* request)
{
    auto* via = static_cast<osip_via_t*>(osip_list_get(&request->vias, 0));
    if (via == nullptr)
        return;
    osip_generic_param_t* branch = nullptr;
    osip_via_param_get_byname(via, const_cast<char*>("branch"), &branch);
    std::string value = std::string(kBranchCookie) + RandomToken(16);
    if (branch != nullptr) {
        ReplaceOsipString(&branch->gvalue, value);
    } else {
        osip_via_param_add(via, osip_strdup("branch"), osip_strdup(value.c_str()));
    }
    osip_message_force_update(request);
}

// The next hop is the host of the first Route, else the host of the request URI. When neither is
// present, an empty destination is passed to LocalAddressFor.
std::string MessageBuilder::LocalHostFor(osip_message_t* request)
{
    std::string destination;
    auto* route = static_cast<osip_route_t*>(osip_list_get(&request->routes, 0));
    if (route != nullptr && route->url != nullptr && route->url->host != nullptr) {
        destination = route->url->host;
    } else if (request->req_uri != nullptr && request->req_uri->host != nullptr) {
        destination = request->req_uri->host;
    }
    return local_.LocalAddressFor(destination);
}

void MessageBuilder::AddVia(osip_message_t* request, const std::string& local_host)
{
    std::string host = local_host;
    // A host containing a colon, such as an IPv6 literal, is bracketed so that the port suffix
    // stays unambiguous. A host that already starts with '[' is kept as it is.
    if (host.find(':') != std::string::npos && host.front() != '[')
        host = "[" + host + "]";
    // Gives for example "SIP/2.0/UDP host:port;rport;branch=z9hG4bK" followed by 16 random
    // characters. rport asks the peer to record the source port it sees.
    std::string via = "SIP/2.0/" + local_.ViaProtocol() + " " + host + ":" +
                      std::to_string(local_.LocalPort()) + ";rport;branch=" + kBranchCookie +
                      RandomToken(16);
    osip_message_set_via(request, via.c_str());
}

// Builds "<sip:user@host:port>" from the From username, or "<sip:host:port>" when there is none.
// Brackets are added for any host containing a colon.
std::string MessageBuilder::DefaultContact(osip_message_t* request)
{
    std::string user;
    if (request->from != nullptr && request->from->url != nullptr &&
        request->from->url->username != nullptr) {
        user = request->from->url->username;
    }
    std::string host = LocalHostFor(request);
    if (host.find(':') != std::string::npos)
        host = "[" + host + "]";
    return "<sip:" + (user.empty() ? "" : user + "@") + host + ":" +
           std::to_string(local_.LocalPort()) + ">";
}

int MessageBuilder::BuildRequest(OsipMessagePtr* out, const std::string& method,
                                 const std::string& to, const std::string& from,
                                 const std::string& route)
{
    // `*out` is cleared first, so a caller sees null after any failure.
    out->reset();
    if (method.empty() || to.empty() || from.empty())
        return kSipBadParameter;
    osip_message_t* m = nullptr;
    if (osip_message_init(&m) != 0)
        return kSipNoMemory;
    OsipMessagePtr owner(m);  // freed on every early return
    osip_message_set_method(m, osip_strdup(method.c_str()));
    osip_message_set_version(m, osip_strdup("SIP/2.0"));
    osip_message_set_status_code(m, 0);
    // The To must parse and have a host, because its URI becomes the request URI below. The From
    // needs only a URI.
    if (osip_message_set_to(m, to.c_str()) != 0 || m->to == nullptr || m->to->url == nullptr ||
        m->to->url->host == nullptr) {
        return kSipSyntaxError;
    }
    if (osip_message_set_from(m, from.c_str()) != 0 || m->from == nullptr ||
        m->from->url == nullptr) {
        return kSipSyntaxError;
    }
    // A request outside any dialog carries no To tag (RFC 3261 8.1.1.2), even when the address
    // it goes to was taken from a header of a dialog (the From of a call we answered): with one,
    // proxies route it as a request inside a dialog they do not know.
    for (int i = osip_list_size(&m->to->gen_params) - 1; i >= 0; --i) {
        auto* p = static_cast<osip_generic_param_t*>(osip_list_get(&m->to->gen_params, i));
        if (p != nullptr && p->gname != nullptr && strcasecmp(p->gname, "tag") == 0) {
            osip_list_remove(&m->to->gen_params, i);
            osip_generic_param_free(p);
        }
    }
    osip_generic_param_t* tag = nullptr;
    osip_from_param_get_byname(m->from, const_cast<char*>("tag"), &tag);
    // An existing From tag is kept. Only a From without one gets a random 10-character tag.
    if (tag == nullptr)
        osip_from_set_tag(m->from, osip_strdup(RandomToken(10).c_str()));
    osip_uri_t* uri = nullptr;
    if (osip_uri_clone(m->to->url, &uri) != 0) {
        return kSipNoMemory;
    }
    osip_message_set_uri(m, uri);
    if (!route.empty()) {
        if (osip_message_set_route(m, route.c_str()) != 0) {
            return kSipSyntaxError;
        }
        auto* r = static_cast<osip_route_t*>(osip_list_get(&m->routes, 0));
        // Example: To sip:b with route "<sip:p1>" lacking lr. The route is taken out, sip:p1
        // becomes the request URI, and that same route object, now holding sip:b, is appended
        // after any other routes.
        if (r != nullptr && r->url != nullptr && !HasLr(r->url)) {
            // A strict router (RFC 3261 12.2.1.1): it becomes the request URI, and the target
            // goes last in the Route set.
            osip_list_remove(&m->routes, 0);
            osip_uri_t* target = m->req_uri;
            m->req_uri = r->url;
            r->url = target;
            osip_list_add(&m->routes, r, -1);
        }
    }
    std::string call_id = RandomToken(24);
    osip_message_set_call_id(m, call_id.c_str());
    // REGISTER starts at CSeq 1 and every other method at 20.
    std::string cseq = (method == "REGISTER" ? "1 " : "20 ") + method;
    osip_message_set_cseq(m, cseq.c_str());
    osip_message_set_max_forwards(m, "70");
    // The Via is added after the Route set is settled, because LocalHostFor reads the first Route
    // to pick the local address.
    AddVia(m, LocalHostFor(m));
    // Only these methods establish or carry a dialog that needs a Contact; other requests outside
    // a dialog get none.
    if (method == "INVITE" || method == "SUBSCRIBE" || method == "REFER" || method == "NOTIFY") {
        osip_message_set_contact(m, DefaultContact(m).c_str());
    }
    if (!user_agent_.empty())
        osip_message_set_user_agent(m, user_agent_.c_str());
    *out = std::move(owner);
    return kSipOk;
}

int MessageBuilder::BuildRequestInDialog(OsipMessagePtr* out, Dialog* d, const std::string& method)
{
    out->reset();
    if (d == nullptr || d->od == nullptr)
        return kSipNotFound;
    osip_dialog_t* od = d->od;
    osip_message_t* m = nullptr;
    if (osip_message_init(&m) != 0)
        return kSipNoMemory;
    OsipMessagePtr owner(m);  // freed on every early return
    osip_message_set_method(m, osip_strdup(method.c_str()));
    osip_message_set_version(m, osip_strdup("SIP/2.0"));
    osip_message_set_status_code(m, 0);
    osip_uri_t* target = nullptr;
    // The remote target is the dialog's Contact, else its remote URI. With neither, kSipError is
    // returned and `owner` frees the message.
    if (od->remote_contact_uri != nullptr && od->remote_contact_uri->url != nullptr) {
        osip_uri_clone(od->remote_contact_uri->url, &target);
    } else if (od->remote_uri != nullptr && od->remote_uri->url != nullptr) {
        osip_uri_clone(od->remote_uri->url, &target);
    }
    if (target == nullptr) {
        return kSipError;
    }
    // Route set (RFC 3261 12.2.1.1): loose routing keeps the remote target as request URI.
    int count = osip_list_size(&od->route_set);
    auto* first = static_cast<osip_route_t*>(osip_list_get(&od->route_set, 0));
    bool strict = first != nullptr && first->url != nullptr && !HasLr(first->url);
    // With a strict first route, that route is not copied; its URI becomes the request URI, and
    // the remote target is appended as the last Route. With a loose first route, all routes are
    // copied and the target stays the request URI.
    for (int i = strict ? 1 : 0; i < count; ++i) {
        osip_route_t* route = nullptr;
        osip_route_clone(static_cast<osip_route_t*>(osip_list_get(&od->route_set, i)), &route);
        if (route != nullptr)
            osip_list_add(&m->routes, route, -1);
    }
    if (strict) {
        osip_uri_t* first_uri = nullptr;
        osip_uri_clone(first->url, &first_uri);
        osip_route_t* last = nullptr;
        osip_route_init(&last);
        last->url = target;
        osip_list_add(&m->routes, last, -1);
        target = first_uri;
    }
    osip_message_set_uri(m, target);
    osip_from_clone(od->local_uri, &m->from);
    osip_to_clone(od->remote_uri, &m->to);
    osip_message_set_call_id(m, od->call_id);
    // ACK and CANCEL reuse the current CSeq of the request they belong to; every other method
    // advances it. With local_cseq at 3, a BYE goes out as 4 and an ACK as 3.
    if (method != "ACK" && method != "CANCEL") {
        od->local_cseq++;
    }
    std::string cseq = std::to_string(od->local_cseq) + " " + method;
    osip_message_set_cseq(m, cseq.c_str());
    osip_message_set_max_forwards(m, "70");
    AddVia(m, LocalHostFor(m));
    if (method == "INVITE" || method == "SUBSCRIBE" || method == "REFER" || method == "NOTIFY" ||
        method == "UPDATE") {
        osip_message_set_contact(m, DefaultContact(m).c_str());
    }
    if (!user_agent_.empty())
        osip_message_set_user_agent(m, user_agent_.c_str());
    // The INVITE's CSeq is recorded on the Dialog.
    if (method == "INVITE")
        d->invite_cseq = od->local_cseq;
    *out = std::move(owner);
    return kSipOk;
}

int MessageBuilder::BuildAnswer(OsipMessagePtr* out, osip_message_t* request, int status,
                                const std::string& to_tag)
{
    out->reset();
    // Only 100 to 699 are valid status codes; an unknown one still gets the reason phrase
    // "Unknown".
    if (request == nullptr || status < 100 || status > 699)
        return kSipBadParameter;
    osip_message_t* m = nullptr;
    if (osip_message_init(&m) != 0)
        return kSipNoMemory;
    OsipMessagePtr owner(m);  // freed on every early return
    osip_message_set_version(m, osip_strdup("SIP/2.0"));
    osip_message_set_status_code(m, status);
    const char* reason = osip_message_get_reason(status);
    osip_message_set_reason_phrase(m, osip_strdup(reason != nullptr ? reason : "Unknown"));
    // Every Via of the request is copied in order, so the answer retraces its path.
    int count = osip_list_size(&request->vias);
    for (int i = 0; i < count; ++i) {
        osip_via_t* via = nullptr;
        osip_via_clone(static_cast<osip_via_t*>(osip_list_get(&request->vias, i)), &via);
        if (via != nullptr)
            osip_list_add(&m->vias, via, -1);
    }
    osip_from_clone(request->from, &m->from);
    osip_to_clone(request->to, &m->to);
    osip_call_id_clone(request->call_id, &m->call_id);
    osip_cseq_clone(request->cseq, &m->cseq);
    // Any of these headers missing from the request makes the answer unusable, so it is dropped
    // with kSipSyntaxError.
    if (m->from == nullptr || m->to == nullptr || m->call_id == nullptr || m->cseq == nullptr) {
        return kSipSyntaxError;
    }
    std::string existing;
    // A To tag is added only for statuses above 100, when TagOf returns nonzero for the cloned To,
    // and when `to_tag` is non-empty. A 100 Trying never gets one.
    if (status > 100 && TagOf(m->to, &existing) != 0 && !to_tag.empty()) {
        osip_to_set_tag(m->to, osip_strdup(to_tag.c_str()));
    }
    const std::string method = MessageMethod(request);
    // Only 101 to 299 answers to INVITE or SUBSCRIBE get the Record-Route copy and a Contact,
    // since these answers can set up a dialog.
    if (status < 300 && status > 100 && (method == "INVITE" || method == "SUBSCRIBE")) {
        count = osip_list_size(&request->record_routes);
        for (int i = 0; i < count; ++i) {
            osip_record_route_t* rr = nullptr;
            osip_record_route_clone(
                static_cast<osip_record_route_t*>(osip_list_get(&request->record_routes, i)), &rr);
            if (rr != nullptr)
                osip_list_add(&m->record_routes, rr, -1);
        }
        std::string user;
        if (request->to != nullptr && request->to->url != nullptr &&
            request->to->url->username != nullptr) {
            user = request->to->url->username;
        }
        // Our address toward where the request came from: its top Via (the received address
        // when stamped), else the host of its From.
        std::string source;
        auto* via = static_cast<osip_via_t*>(osip_list_get(&request->vias, 0));
        // The source is the top Via's received parameter when present, else the Via host, else the
        // From host. LocalAddressFor turns it into the local address facing that peer.
        if (via != nullptr) {
            osip_generic_param_t* received = nullptr;
            osip_via_param_get_byname(via, const_cast<char*>("received"), &received);
            source =
                received != nullptr && received->gvalue != nullptr ? received->gvalue : via->host;
        } else if (request->from != nullptr && request->from->url != nullptr &&
                   request->from->url->host != nullptr) {
            source = request->from->url->host;
        }
        std::string host = local_.LocalAddressFor(source);
        if (host.find(':') != std::string::npos)
            host = "[" + host + "]";
        std::string contact = "<sip:" + (user.empty() ? "" : user + "@") + host + ":" +
                              std::to_string(local_.LocalPort()) + ">";
        osip_message_set_contact(m, contact.c_str());
    }
    if (!user_agent_.empty())
        osip_message_set_user_agent(m, user_agent_.c_str());
    *out = std::move(owner);
    return kSipOk;
}

// `invite` must carry a CSeq, since its number is read without a check. Only the top Via is
// copied; with INVITE CSeq "21 INVITE" the CANCEL carries "21 CANCEL".
int MessageBuilder::BuildCancel(osip_message_t* invite, OsipMessagePtr* out)
{
    // RFC 3261 9.1: same request URI, Call-ID, From, To, CSeq number and top Via as the INVITE.
    out->reset();
    osip_message_t* m = nullptr;
    if (osip_message_init(&m) != 0)
        return kSipNoMemory;
    OsipMessagePtr owner(m);  // freed on every early return
    osip_message_set_method(m, osip_strdup("CANCEL"));
    osip_message_set_version(m, osip_strdup("SIP/2.0"));
    osip_message_set_status_code(m, 0);
    osip_uri_t* uri = nullptr;
    osip_uri_clone(invite->req_uri, &uri);
    osip_message_set_uri(m, uri);
    osip_via_t* via = nullptr;
    osip_via_clone(static_cast<osip_via_t*>(osip_list_get(&invite->vias, 0)), &via);
    if (via != nullptr)
        osip_list_add(&m->vias, via, -1);
    osip_from_clone(invite->from, &m->from);
    osip_to_clone(invite->to, &m->to);
    osip_call_id_clone(invite->call_id, &m->call_id);
    std::string cseq = std::string(invite->cseq->number) + " CANCEL";
    osip_message_set_cseq(m, cseq.c_str());
    // The CANCEL copies the INVITE's Route headers.
    int count = osip_list_size(&invite->routes);
    for (int i = 0; i < count; ++i) {
        osip_route_t* route = nullptr;
        osip_route_clone(static_cast<osip_route_t*>(osip_list_get(&invite->routes, i)), &route);
        if (route != nullptr)
            osip_list_add(&m->routes, route, -1);
    }
    osip_message_set_max_forwards(m, "70");
    if (!user_agent_.empty())
        osip_message_set_user_agent(m, user_agent_.c_str());
    *out = std::move(owner);
    return kSipOk;
}

}  // namespace orvale::sip
