// SPDX-License-Identifier: GPL-3.0-or-later
// Registrations and authentication: REGISTER and un-REGISTER, answers to them (with the contact
// correction from the registrar's Via), digest challenges of any request and their success.
#include <cstdlib>

#include "common/log.h"
#include "signalling/signalling_internal.h"

namespace orvale {

using namespace signalling_detail;

namespace {

// User part of a SIP URI ("sip:alice@host" -> "alice").
std::string UriUsername(const std::string& uri)
{
    const size_t colon = uri.find(':');
    const size_t at = uri.find('@');
    // A missing ':' or '@', or an '@' before the first ':', yields an empty name. For example,
    // "bob@sip:x" has '@' at 3 and ':' at 7.
    if (colon == std::string::npos || at == std::string::npos || at < colon)
        return {};
    // The result is the text between the first ':' and the first '@', so "sip:a:b@h" gives "a:b".
    return uri.substr(colon + 1, at - colon - 1);
}

// Realm from the answer's challenge, else from the request's credentials; username from the
// request's From URI.
bool AuthData(const sip::SipEvent& ev, std::string* realm, std::string* username)
{
    std::optional<std::string> found;
    if (ev.response)
        found = ev.response.ChallengeRealm();
    if (!found && ev.request)
        found = ev.request.CredentialsRealm();
    // With no realm found, the outputs are left untouched and the caller gets false, so no auth
    // callback fires.
    if (!found)
        return false;
    *realm = *found;
    *username = ev.request ? UriUsername(ev.request.FromUri()) : std::string();
    // The username is empty when the event carries no request.
    return true;
}

// Contact update of a registration: when the registrar saw another address or port than our
// Contact, re-register with the corrected Contact. Returns whether a REGISTER went out.
bool RegisterContactUpdate(SignallingOp* op, const sip::SipEvent& ev)
{
    // Both the address the registrar saw and our own Contact are needed; without either, nothing
    // is sent and false comes back.
    std::optional<ReceivedAddress> received = received_and_rport(ev.response);
    std::optional<sip::HostPort> contact = ev.request ? ev.request.ContactHostPort() : std::nullopt;
    if (!received || !contact)
        return false;
    const int contact_port = contact->port > 0 ? contact->port : 5060;
    // Same host and same port: nothing to do. Same host but another port, for example 5060 against
    // 4321: log it and re-register. Another host: re-register without that log.
    if (contact->host == received->host) {
        if (contact_port == received->port) {
            LogMessage("Register has up to date contact, doing nothing.");
            return false;
        }
        LogMessage("ports do not match, need to update the register (%s <> %i)",
                   std::to_string(contact_port).c_str(), received->port);
    }
    SignallingContext* ctx = op->ctx;
    sip::SipStackLock lock(ctx->stack);
    sip::SipMessage reg;
    // The REGISTER is built with op->expires as stored by signalling_register, so the corrected
    // registration keeps the interval the caller asked for.
    if (ctx->stack.RegisterBuild(op->rid, op->expires, &reg) != sip::kSipOk) {
        LogError("Fail to create a contact updated register.");
        return false;
    }
    // After a 2xx the registrar holds a binding for the Contact it has just seen corrected: the
    // same REGISTER removes it (RFC 3261 10.2.2), or it would outlive us at an address that is not
    // ours for as long as it was granted and draw calls there.
    const int status = ev.response ? ev.response.StatusCode() : 0;
    // stale is the Contact as built, read before it is rewritten to the received address.
    std::optional<std::string> stale;
    if (status >= 200 && status < 300)
        stale = reg.Contact();
    reg.SetContactHostPort(received->host, received->port);
    // After a non-2xx answer no removal Contact is added, since no binding was made for the old
    // Contact.
    if (stale && !reg.AddHeader("Contact", *stale + ";expires=0"))
        LogWarning("Could not remove the registration of the previous contact %s", stale->c_str());
    // This flag is set after a 606 in handle_registration_event; from then on every contact update
    // also rewrites the top Via.
    if (op->rewrite_via_on_reregister) {
        reg.SetTopViaHostPort(received->host, received->port);
    }
    std::string stored;
    if (std::optional<std::string> rendered = reg.Contact()) {
        stored = contact_with_host_port(*rendered, received->host, received->port, true);
    }
    // The send result is not checked: true means the corrected REGISTER was built and handed over,
    // and callers then skip their own callbacks.
    ctx->stack.RegisterSend(op->rid, std::move(reg));
    // op->contact changes only when a Contact could be rendered. signalling_register_move later
    // adds it as the binding to remove.
    if (!stored.empty())
        op->contact = stored;
    LogMessage("Resending new register with updated contact %s", op->contact.c_str());
    return true;
}

}  // namespace

// The first call creates a registration id in the stack and adds op to registrations. Later calls
// reuse op->rid, refreshing the binding or, with expires 0, removing it. op->expires is stored
// even when the send fails, and contact updates and moves reuse it.
int signalling_register(SignallingOp* op, const char* proxy, const char* from, int expires)
{
    SignallingContext* ctx = op->ctx;
    // The route is always replaced with proxy. The From is replaced only when one is given, so a
    // refresh keeps the earlier From.
    signalling_op_set_route(op, proxy);
    if (from != nullptr)
        signalling_op_set_from(op, from);
    sip::SipStackLock lock(ctx->stack);
    sip::SipMessage reg;
    if (op->rid == -1) {
        const int rid =
            ctx->stack.RegisterBuildInitial(&reg, op->from, op->route, op->contact, expires);
        // A registration id of zero or below is failure. op->rid stays -1, so the next call again
        // tries an initial build.
        if (rid <= 0) {
            LogError("Could not build REGISTER.");
            return -1;
        }
        op->rid = rid;
        list_add(ctx->registrations, op);
    } else if (ctx->stack.RegisterBuild(op->rid, expires, &reg) != sip::kSipOk) {
        LogError("Could not build REGISTER.");
        return -1;
    }
    const int rc = ctx->stack.RegisterSend(op->rid, std::move(reg));
    op->expires = expires;
    return rc < 0 ? -1 : 0;
}

// Re-registers the existing registration with a new Contact and the stored expiry. It returns -2
// when the stack answers kSipWrongState, -1 for no registration or any other failure, and 0 on
// success.
int signalling_register_move(SignallingOp* op, const char* contact, const char* local_host)
{
    SignallingContext* ctx = op->ctx;
    sip::SipStackLock lock(ctx->stack);
    sip::SipMessage reg;
    if (op->rid == -1) {
        return -1;
    }
    const int rc = ctx->stack.RegisterBuild(op->rid, op->expires, &reg);
    if (rc == sip::kSipWrongState) {
        return -2;
    }
    if (rc != sip::kSipOk || !reg.SetContact(contact)) {
        LogError("Could not build the REGISTER for the new address.");
        return -1;
    }
    // The binding the registrar holds (as it corrected it, when it did) goes in the same request.
    if (!op->contact.empty() && op->contact != contact &&
        !reg.AddHeader("Contact", op->contact + ";expires=0")) {
        LogWarning("Could not remove the registration of the previous contact %s",
                   op->contact.c_str());
    }
    // A non-empty local_host goes into the top Via, together with the port the stack listens on.
    if (local_host != nullptr && *local_host != '\0') {
        reg.SetTopViaHostPort(local_host, ctx->stack.ListenPort());
    }
    if (ctx->stack.RegisterSend(op->rid, std::move(reg)) < 0) {
        return -1;
    }
    LogMessage("Moving the registration from %s to %s", op->contact.c_str(), contact);
    // op->contact changes only after a successful send, so after a failure the old binding is
    // still the recorded one.
    op->contact = contact;
    return 0;
}

// Sends a REGISTER with expiry 0 on the existing registration. The op stays on registrations and
// op->expires is left as it was. Without a registration id the call fails with -1.
int signalling_unregister(SignallingOp* op)
{
    SignallingContext* ctx = op->ctx;
    sip::SipStackLock lock(ctx->stack);
    sip::SipMessage reg;
    if (op->rid == -1 || ctx->stack.RegisterBuild(op->rid, 0, &reg) != sip::kSipOk) {
        LogError("Could not build unREGISTER !");
        return -1;
    }
    // The caller learns whether the un-REGISTER really went out.
    return ctx->stack.RegisterSend(op->rid, std::move(reg)) < 0 ? -1 : 0;
}

// Completes a challenge that handle_authentication stored. The credentials are added to the stack,
// the stack's default action replays the challenged request, and the credentials are cleared
// again, all within one lock. An op without a pending challenge is left alone.
void signalling_authenticate(SignallingOp* op, const SignallingAuthInfo& info)
{
    if (!op->pending_auth)
        return;
    SignallingContext* ctx = op->ctx;
    LogMessage("Authentication info for %s %s added to eXosip", info.username.c_str(),
               info.realm.c_str());
    {
        sip::SipStackLock lock(ctx->stack);
        ctx->stack.AddAuthenticationInfo(info.username, info.userid, info.password, info.realm);
        ctx->stack.DefaultAction(*op->pending_auth);
        LogMessage("eXosip_default_action() done");
        ctx->stack.ClearAuthenticationInfo();
    }
    // The stored event is released and the op leaves pending_auths, so a second call does nothing.
    op->pending_auth.reset();
    list_remove(ctx->pending_auths, op);
}

namespace signalling_detail {

// Returns whether ev still belongs to the caller: false means it was moved into op->pending_auth.
// For a registration whose registrar saw another host, a contact update replaces the request for
// credentials. Otherwise realm and username go to auth_requested, and the core answers through
// signalling_authenticate.
bool handle_authentication(SignallingContext* ctx, std::unique_ptr<sip::SipEvent>& ev,
                           bool registration)
{
    SignallingOp* op = find_op(ctx, *ev);
    if (op == nullptr) {
        LogWarning("No operation associated with this authentication !");
        return true;
    }
    if (registration) {
        // The registrar saw another address than our Contact: correct it before any credentials.
        std::optional<ReceivedAddress> received = received_and_rport(ev->response);
        std::optional<sip::HostPort> contact = ev->request.ContactHostPort();
        // Only hosts are compared here; a challenge with a port-only difference still goes on to
        // ask for credentials.
        if (received && contact && contact->host != received->host) {
            // The op leaves pending_auths because this challenge is answered by the corrected
            // REGISTER, not by credentials.
            list_remove(ctx->pending_auths, op);
            RegisterContactUpdate(op, *ev);
            return true;
        }
    }
    std::string realm;
    std::string username;
    // Without a realm the event stays with the caller and the core is not asked.
    if (!AuthData(*ev, &realm, &username))
        return true;
    op->pending_auth = std::move(ev);  // releases the previous challenge
    list_add(ctx->pending_auths, op);
    ctx->callbacks.auth_requested(op, realm.c_str(), username.c_str());
    return false;
}

// Tells the core that a challenged request succeeded; nothing is reported when no realm can be
// found.
void authentication_ok(SignallingContext* ctx, const sip::SipEvent& ev)
{
    SignallingOp* op = find_op(ctx, ev);
    if (op == nullptr) {
        LogWarning("No operation associated with this authentication_ok!");
        return;
    }
    std::string realm;
    std::string username;
    if (AuthData(ev, &realm, &username)) {
        ctx->callbacks.auth_succeeded(op, realm.c_str(), username.c_str());
    }
}

// Registration events are matched by rid. A 401 or 407 returns whatever handle_authentication
// returns; every other path returns true, leaving ev with the caller.
bool handle_registration_event(SignallingContext* ctx, std::unique_ptr<sip::SipEvent>& ev)
{
    SignallingOp* op = find_op_by_rid(ctx, ev->rid);
    if (ev->type == sip::SipEventType::kRegistrationSuccess) {
        if (op == nullptr) {
            LogWarning("Receiving register response for unknown operation");
            return true;
        }
        std::optional<std::string> expires = ev->request.Header("Expires");
        // A success whose request had a nonzero Expires first checks the Contact. If a corrected
        // REGISTER goes out, registration_ok waits for that REGISTER's answer. An Expires of 0, or
        // no Expires header at all, is reported as unregistered.
        if (expires && std::atoi(expires->c_str()) != 0) {
            if (RegisterContactUpdate(op, *ev))
                return true;
            ctx->callbacks.registration_ok(op, true);
        } else {
            ctx->callbacks.registration_ok(op, false);
        }
        return true;
    }
    if (op == nullptr) {
        LogWarning("Receiving register failure for unknown operation");
        return true;
    }
    const int status = ev->StatusCode();
    if (status == 401 || status == 407) {
        return handle_authentication(ctx, ev, true);
    }
    // A 606 marks the op, so this and every later contact update also rewrites the top Via.
    if (status == 606) {
        op->rewrite_via_on_reregister = true;
    }
    // A failure answer can carry received and rport as well, so a corrected REGISTER is tried
    // before any failure is reported.
    if (ev->response && RegisterContactUpdate(op, *ev))
        return true;
    FailureKind kind = FailureKind::unknown_error;
    FailureReason reason = FailureReason::unknown;
    // 403 maps to failure and forbidden, status 0 (no answer) to no_response, and anything else,
    // such as 404, to unknown_error and unknown.
    if (status == 403) {
        kind = FailureKind::failure;
        reason = FailureReason::forbidden;
    } else if (status == 0) {
        kind = FailureKind::no_response;
    }
    // The reason phrase is passed only when there is a response; otherwise the callback gets null.
    const std::string phrase = ev->response ? ev->response.ReasonPhrase() : std::string();
    ctx->callbacks.registration_failed(op, kind, reason, ev->response ? phrase.c_str() : nullptr,
                                       status);
    return true;
}

}  // namespace signalling_detail
}  // namespace orvale
