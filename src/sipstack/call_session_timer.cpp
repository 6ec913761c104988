// SPDX-License-Identifier: GPL-3.0-or-later
// A call's session timers (RFC 4028): the headers of our INVITEs, UPDATEs and 2xx, our own
// refreshes and what their answers do, the peer's refreshes by UPDATE, and the end of a session
// whose refresh failed or never came.
#include <cstring>

#include "common/log.h"
#include "sipstack/call_session.h"
#include "sipstack/sipstack.h"

namespace orvale::sip {
namespace {

// How long a refresh waits after a 491 (RFC 3261 14.1) or while the call is busy with another
// INVITE.
constexpr auto kRefreshRetry = std::chrono::seconds(2);

// The refresher named in a message we send: the sender of the request (uac) or its answerer.
Refresher SenderIsRefresher(bool sender_refreshes)
{
    return sender_refreshes ? Refresher::kUac : Refresher::kUas;
}

}  // namespace

bool Call::RefuseShortInterval(TransactionLayer& layer, osip_transaction_t* tr,
                               osip_message_t* request, const std::string& to_tag)
{
    const int min_se = SessionIntervalTooSmall(request, layer.SessionTimers());
    if (min_se <= 0)
        return false;
    LogMessage("sip: %s asks for a session interval below %d s, refused with 422",
               request->sip_method, min_se);
    OsipMessagePtr answer;
    if (layer.BuildAnswer(&answer, request, 422, to_tag) == kSipOk) {
        osip_message_set_header(answer.get(), "Min-SE", std::to_string(min_se).c_str());
        layer.SendAnswerOnTransaction(tr, std::move(answer));
    }
    return true;
}

void Call::AddSessionTimerHeaders(TransactionLayer& layer, const Dialog* d,
                                  osip_message_t* request) const
{
    AddSupportedOption(request, "timer");
    if (ReadSessionExpires(request))
        return;  // set already (a 422 retry)
    const SessionTimerSettings& settings = layer.SessionTimers();
    if (d != nullptr) {
        // A refresh or any re-INVITE of a timed session states the interval and who refreshes
        // (RFC 4028 7.4).
        if (d->session.active()) {
            osip_message_set_header(
                request, "Session-Expires",
                SessionExpiresText(d->session.interval_s, SenderIsRefresher(d->session.we_refresh))
                    .c_str());
        }
    } else if (settings.expires_s > 0) {
        // The answerer picks the refresher (RFC 4028 7.1).
        osip_message_set_header(request, "Session-Expires",
                                std::to_string(settings.expires_s).c_str());
        if (settings.min_se_s > kRfcMinSessionExpires) {
            osip_message_set_header(request, "Min-SE", std::to_string(settings.min_se_s).c_str());
        }
    }
    osip_message_force_update(request);
}

void Call::AnswerSessionTimer(Dialog* d, osip_message_t* request, osip_message_t* answer)
{
    AddSupportedOption(answer, "timer");
    const std::optional<SessionExpires> asked = ReadSessionExpires(request);
    if (!asked) {
        // A request without Session-Expires ends the session timer (RFC 4028 9).
        d->session.Stop();
        return;
    }
    const bool peer_knows = SupportsOption(request, "timer") || RequiresOption(request, "timer");
    Refresher refresher = asked->refresher;
    if (refresher == Refresher::kNone) {
        // RFC 4028 9: the answerer chooses; a requester that does not support timers cannot
        // refresh, so we do.
        refresher = peer_knows ? Refresher::kUac : Refresher::kUas;
    }
    RemoveHeaders(answer, "session-expires");
    osip_message_set_header(answer, "Session-Expires",
                            SessionExpiresText(asked->seconds, refresher).c_str());
    if (peer_knows && !RequiresOption(answer, "timer"))
        osip_message_set_header(answer, "Require", "timer");
    osip_message_force_update(answer);
    if (std::optional<bool> update = AllowsMethod(request, "UPDATE"))
        d->session.by_update = *update;
    d->session.Start(asked->seconds, refresher == Refresher::kUas, Clock::now());
    LogMessage("sip: session timer of dialog %d: %d s, %s refreshes", d->did, asked->seconds,
               refresher == Refresher::kUas ? "we" : "the peer");
}

void Call::OnSessionAnswer(Dialog* d, osip_message_t* answer)
{
    const std::optional<SessionExpires> granted = ReadSessionExpires(answer);
    if (!granted) {
        // RFC 4028 7.2: a 2xx without Session-Expires means the session does not expire.
        d->session.Stop();
        return;
    }
    const bool by_update = d->session.by_update;
    // RFC 4028 7.2: refresher=uas leaves it to the answerer; uac, or none (a proxy put the
    // header in for an answerer without timers), makes us the refresher.
    d->session.Start(granted->seconds, granted->refresher != Refresher::kUas, Clock::now());
    d->session.by_update = AllowsMethod(answer, "UPDATE").value_or(by_update);
    LogMessage("sip: session timer of dialog %d: %d s, %s refreshes", d->did, granted->seconds,
               d->session.we_refresh ? "we" : "the peer");
}

void Call::OnRefreshUpdate(TransactionLayer& layer, osip_transaction_t* tr, osip_message_t* request,
                           Dialog* d)
{
    if (RefuseShortInterval(layer, tr, request, ""))
        return;
    OsipMessagePtr answer;
    if (layer.BuildAnswer(&answer, request, 200, "") != kSipOk)
        return;
    AnswerSessionTimer(d, request, answer.get());
    if (!d->local_contact.empty())
        osip_message_set_contact(answer.get(), d->local_contact.c_str());
    layer.SendAnswerOnTransaction(tr, std::move(answer));
}

void Call::SendRefresh(TransactionLayer& layer, Dialog* d)
{
    const bool update = d->session.by_update || d->local_sdp.empty();
    OsipMessagePtr request;
    if (layer.BuildRequestInDialog(&request, d, update ? "UPDATE" : "INVITE") != kSipOk) {
        EndSession(layer, d, "session refresh failed", nullptr);
        return;
    }
    osip_message_t* m = request.get();
    if (!d->local_contact.empty()) {
        ClearOsipList<osip_contact_t, &osip_contact_free>(&m->contacts);
        osip_message_set_contact(m, d->local_contact.c_str());
    }
    if (!update) {
        // The same session description as last time, version and all: nothing changes but the
        // timer (RFC 4028 7.4, RFC 3264 8).
        osip_message_set_body(m, d->local_sdp.data(), d->local_sdp.size());
        osip_message_set_content_type(m, d->local_sdp_type.c_str());
    }
    osip_message_force_update(m);
    d->session.refreshing = true;
    LogMessage("sip: refreshing the session of dialog %d with %s", d->did,
               update ? "UPDATE" : "a re-INVITE");
    if (!update)
        d->invite_cseq = std::atoi(m->cseq->number);  // for the ACK of its 2xx
    AddSessionTimerHeaders(layer, d, m);
    auto ctx = std::make_unique<TxContext>();
    ctx->owner = TxOwner::kCall;
    ctx->cid = cid_;
    ctx->did = d->did;
    ctx->session_refresh = true;
    if (layer.StartClientTransaction(std::move(request), std::move(ctx)) > 0) {
        live_transactions_++;
    } else {
        EndSession(layer, d, "session refresh failed", nullptr);
    }
}

void Call::OnRefreshAnswer(TransactionLayer& layer, osip_transaction_t* tr, osip_message_t* answer)
{
    Dialog* d = FindDialog(ContextOf(tr)->did);
    if (d == nullptr || d->closed)
        return;
    const int status = answer != nullptr ? answer->status_code : 408;
    if (status < 200)
        return;
    d->session.refreshing = false;
    const bool invite = MSG_IS_INVITE(tr->orig_request);
    if (status < 300) {
        if (invite)
            Acknowledge(layer, d);
        RefreshTarget(d, answer);
        OnSessionAnswer(d, answer);
        return;
    }
    const Clock::time_point now = Clock::now();
    if (status == 422) {
        // RFC 4028 7.4: again, with at least the interval the peer asks for.
        const int min_se = ReadMinSe(answer);
        if (min_se > d->session.interval_s) {
            d->session.interval_s = min_se;
            SendRefresh(layer, d);
            return;
        }
    } else if (status == 491) {
        d->session.due = now + kRefreshRetry;  // our refresh crossed the peer's INVITE
        return;
    } else if ((status == 405 || status == 501) && !invite && !d->local_sdp.empty()) {
        d->session.by_update = false;  // the peer takes no UPDATE after all
        SendRefresh(layer, d);
        return;
    }
    LogMessage("sip: the session refresh of dialog %d failed with %d", d->did, status);
    EndSession(layer, d, "session refresh failed", answer);
}

void Call::EndSession(TransactionLayer& layer, Dialog* d, const char* why, osip_message_t* answer)
{
    d->session.Stop();
    if (d->closed || !d->established)
        return;
    LogMessage("sip: %s, ending dialog %d of call %d", why, d->did, cid_);
    auto event = std::make_unique<SipEvent>();
    event->type = SipEventType::kCallClosed;
    event->cid = cid_;
    event->did = d->did;
    event->textinfo = why;
    if (answer != nullptr)
        event->response = CloneToSipMessage(answer);
    Terminate(layer, d->did);
    layer.Push(std::move(event));
}

void Call::SessionTimerPass(TransactionLayer& layer, Clock::time_point now)
{
    for (auto& d : dialogs_) {
        SessionTimer& timer = d->session;
        if (!timer.active() || timer.refreshing || d->closed || !d->established ||
            now < timer.due) {
            continue;
        }
        if (!timer.we_refresh) {
            EndSession(layer, d.get(), "session expired", nullptr);
        } else if (ServerInviteOpen(in_invite_) || d->awaiting_ack) {
            timer.due = now + kRefreshRetry;  // an INVITE transaction of ours is still open
        } else {
            SendRefresh(layer, d.get());
        }
    }
}

std::optional<Clock::time_point> Call::SessionTimerDeadline() const
{
    std::optional<Clock::time_point> next;
    for (const auto& d : dialogs_) {
        const SessionTimer& timer = d->session;
        if (!timer.active() || timer.refreshing || d->closed || !d->established)
            continue;
        if (!next || timer.due < *next)
            next = timer.due;
    }
    return next;
}

}  // namespace orvale::sip
