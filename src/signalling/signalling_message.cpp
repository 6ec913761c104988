// SPDX-License-Identifier: GPL-3.0-or-later
// Message helpers of the signalling layer: SDP bodies in and out, RFC 3581 reading of the top
// Via, route normalisation and contact rewriting.
#include <strings.h>
#include <sys/time.h>

#include <ctime>

#include <osipparser2/osip_parser.h>

#include "common/log.h"
#include "signalling/sdp_conversion.h"
#include "signalling/signalling_internal.h"

namespace orvale::signalling_detail {

bool has_sdp(const sip::SipMessage& msg)
{
    // A null message, or one without a body, has no SDP. The content type is compared without
    // regard to case.
    return msg && msg.HasBody() && strcasecmp(msg.ContentType().c_str(), "application/sdp") == 0;
}

void set_sdp_body(sip::SipMessage& msg, sdp_message_t* sdp)
{
    char* text = nullptr;
    // If printing fails, the message body is left as it was.
    if (sdp == nullptr || sdp_message_to_str(sdp, &text) != 0 || text == nullptr) {
        LogError("Fail to print sdp message !");
        osip_free(text);
        return;
    }
    msg.SetBody(text, "application/sdp");
    osip_free(text);
}

// The caller owns the returned message and frees it with sdp_message_free, as Reinvite does.
sdp_message_t* build_local_sdp(SignallingOp* op, bool hooked)
{
    if (op->local_media == nullptr) {
        return nullptr;
    }
    sdp_message_t* sdp = media_description_to_sdp(op->local_media);
    if (hooked) {
        sdp_run_hook(op->outgoing_sdp_hook, op, sdp);
    }
    return sdp;
}

bool read_remote_sdp(SignallingOp* op, const sip::SipMessage& msg, bool incoming_hook,
                     SdpRefusal* refusal)
{
    if (!has_sdp(msg)) {
        return false;
    }
    // Parse failure of an offer is refused with warning code 399. Without `refusal`, it is only
    // logged.
    sdp_message_t* sdp = sdp_parse_text(msg.Body());
    if (sdp == nullptr) {
        LogWarning("Could not parse the SDP of the peer.");
        if (refusal != nullptr) {
            *refusal = {399, "Session description not understood"};
        }
        return false;
    }
    if (refusal != nullptr) {
        *refusal = sdp_check_offer(sdp);
        if (refusal->code != 0) {
            LogWarning("Unusable SDP offer: %s", refusal->text.c_str());
            sdp_message_free(sdp);
            return false;
        }
    }
    // The raw body text is kept before the hook runs, so op->remote_sdp holds the text as
    // received.
    op->remote_sdp = msg.Body();
    if (incoming_hook) {
        sdp_run_hook(op->incoming_sdp_hook, op, sdp);
    }
    media_description_unref(op->remote_media);
    op->remote_media = media_description_new();
    sdp_to_media_description(sdp, op->remote_media, op->ctx->payload_profile);
    sdp_message_free(sdp);
    return true;
}

void send_not_acceptable(SignallingContext* ctx, int tid, const SdpRefusal& refusal)
{
    sip::SipStackLock lock(ctx->stack);
    sip::SipMessage answer;
    // If the 488 cannot be built, no answer is sent on `tid`.
    if (ctx->stack.CallBuildAnswer(tid, 488, &answer) != sip::kSipOk) {
        return;
    }
    // warn-agent is a pseudonym: the address of this side is not the peer's business here.
    answer.AddHeader("Warning", std::to_string(refusal.code) + " orvale \"" + refusal.text + "\"");
    ctx->stack.CallSendAnswer(tid, 488, std::move(answer));
}

void free_sdp_answer(SignallingOp* op)
{
    op->sdp_answer.reset();
}

std::optional<ReceivedAddress> received_and_rport(const sip::SipMessage& msg)
{
    if (!msg)
        return std::nullopt;
    std::optional<sip::ViaInfo> via = msg.TopVia();
    // TCP Vias yield nothing. Example: a Via with port 5070, a bare rport and received=H gives
    // host H, port 5070. An rport of 40000 without received gives the Via host with port 40000.
    // Neither gives nullopt.
    if (!via || strcasecmp(via->protocol.c_str(), "tcp") == 0)
        return std::nullopt;
    ReceivedAddress out;
    out.port = via->port > 0 ? via->port : 5060;
    bool rport_value = false;
    std::string received;
    if (via->has_rport) {
        // RFC 3581: only an rport with a value tells the port the peer saw. A bare one (a peer
        // that echoes our Via without filling it) says nothing, so the Via's own port (ours)
        // stands; taking 5060 for it would send the peer's requests to a port we do not use.
        if (via->rport && !via->rport->empty()) {
            out.port = std::atoi(via->rport->c_str());
            rport_value = true;
        }
        received = via->host;
    }
    if (via->received && !via->received->empty())
        received = *via->received;
    if (!rport_value && received.empty())
        return std::nullopt;
    out.host = received;
    return out;
}

namespace {

// Parses a name-addr or URI; nullptr when it does not parse.
osip_from_t* ParseAddress(const std::string& text)
{
    osip_from_t* addr = nullptr;
    if (text.empty() || osip_from_init(&addr) != 0)
        return nullptr;
    if (osip_from_parse(addr, text.c_str()) != 0 || addr->url == nullptr) {
        osip_from_free(addr);
        return nullptr;
    }
    return addr;
}

std::string Render(osip_from_t* addr)
{
    char* text = nullptr;
    std::string out;
    if (osip_from_to_str(addr, &text) == 0 && text != nullptr)
        out = text;
    osip_free(text);
    return out;
}

}  // namespace

// A route whose URI lacks an `lr` parameter gains one; an existing `lr` is kept. Empty or
// unparsable input gives an empty string.
std::string normalize_route(const std::string& route)
{
    if (route.empty())
        return {};
    osip_route_t* r = nullptr;
    if (osip_route_init(&r) != 0)
        return {};
    if (osip_route_parse(r, route.c_str()) != 0 || r->url == nullptr) {
        LogError("Bad route  %s!", route.c_str());
        osip_route_free(r);
        return {};
    }
    osip_uri_param_t* lr = nullptr;
    osip_uri_uparam_get_byname(r->url, const_cast<char*>("lr"), &lr);
    if (lr == nullptr) {
        osip_uri_uparam_add(r->url, osip_strdup("lr"), nullptr);
    }
    char* text = nullptr;
    std::string out;
    if (osip_route_to_str(r, &text) == 0 && text != nullptr)
        out = text;
    osip_free(text);
    osip_route_free(r);
    return out;
}

std::string contact_with_host_port(const std::string& contact, const std::string& host, int port,
                                   bool strip_params)
{
    osip_from_t* addr = ParseAddress(contact);
    if (addr == nullptr)
        return {};
    if (strip_params) {
        osip_uri_param_freelist(&addr->url->url_params);
        osip_uri_header_freelist(&addr->url->url_headers);
        osip_generic_param_freelist(&addr->gen_params);
    }
    osip_free(addr->url->host);
    addr->url->host = osip_strdup(host.c_str());
    osip_free(addr->url->port);
    // Example: port 5070 is written out, while 5060, 0 or a negative port removes the port from
    // the URI.
    addr->url->port =
        port != 5060 && port > 0 ? osip_strdup(std::to_string(port).c_str()) : nullptr;
    std::string out = Render(addr);
    osip_from_free(addr);
    return out;
}

void update_dialog_contact(SignallingOp* op, const sip::SipMessage& msg)
{
    std::optional<ReceivedAddress> received = received_and_rport(msg);
    if (!received)
        return;
    // The dialog's contact is rewritten when set; otherwise the From address is used. An
    // unparsable base leaves op->contact unchanged.
    const std::string& base = !op->contact.empty() ? op->contact : op->from;
    std::string updated = contact_with_host_port(base, received->host, received->port);
    if (updated.empty())
        return;
    op->contact = updated;
    LogMessage("Contact address updated to %s for this dialog", op->contact.c_str());
}

}  // namespace orvale::signalling_detail
