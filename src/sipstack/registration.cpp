// SPDX-License-Identifier: GPL-3.0-or-later
// Registrations: initial, refresh and removal REGISTERs, and their automatic refresh.
#include <algorithm>
#include <chrono>
#include <cstring>

#include "sipstack/registration.h"

#include "sipstack/sipstack.h"

namespace orvale::sip {
namespace {

// A missing transaction counts as finished, as does one that has reached COMPLETED, meaning a
// final answer has arrived.
bool Finished(osip_transaction_t* tr)
{
    return tr == nullptr || tr->state == NICT_COMPLETED || tr->state == NICT_TERMINATED;
}

void KeepFirstContact(osip_message_t* m)
{
    // Repeatedly removes index 1 until only the first Contact is left, freeing each removed one.
    while (osip_list_size(&m->contacts) > 1) {
        OsipContactPtr extra(static_cast<osip_contact_t*>(osip_list_get(&m->contacts, 1)));
        osip_list_remove(&m->contacts, 1);
    }
    osip_message_force_update(m);
}

}  // namespace

Registration::Registration(int rid, OsipMessagePtr first, int expires)
    : rid_(rid), last_request_(std::move(first)), expires_(expires)
{
}

void Registration::Detach()
{
    // Setting rid to -1 in the transaction's context leaves the REGISTER still pending with no
    // registration to report to when it ends.
    if (TxContext* ctx = ContextOf(tr_))
        ctx->rid = -1;
    tr_ = nullptr;
}

bool Registration::TransactionFinished() const
{
    return Finished(tr_);
}

int Registration::BuildNext(TransactionLayer& layer, int expires, OsipMessagePtr* out)
{
    if (last_request_ == nullptr)
        return kSipNotFound;
    // A new REGISTER may be built only once the previous one's transaction is missing or finished.
    if (!TransactionFinished())
        return kSipWrongState;
    OsipMessagePtr m = CloneMessage(last_request_.get());
    if (m == nullptr)
        return kSipNoMemory;
    // Both the clone and the template are advanced, so their CSeq numbers stay equal. For example,
    // 3 becomes 4 in each.
    BumpCSeqNumber(m.get());
    BumpCSeqNumber(last_request_.get());
    layer.NewBranch(m.get());
    RemoveCredentials(m.get());
    // Contacts after the first were removals of earlier bindings, done once.
    KeepFirstContact(m.get());
    SetHeaderValue(m.get(), "expires", std::to_string(expires));
    *out = std::move(m);
    return kSipOk;
}

int Registration::Send(TransactionLayer& layer, OsipMessagePtr request)
{
    last_request_ = CloneMessage(request.get());
    const std::string expires = HeaderValue(request.get(), "expires");
    // Only a positive Expires header replaces the stored expiry; a missing, zero or negative one
    // leaves it unchanged.
    if (!expires.empty() && std::atoi(expires.c_str()) > 0)
        expires_ = std::atoi(expires.c_str());
    // The refresh stays disarmed until this REGISTER's final answer arrives.
    refresh_armed_ = false;
    auto ctx = std::make_unique<TxContext>();
    ctx->owner = TxOwner::kRegistration;
    ctx->rid = rid_;
    osip_transaction_t* tr = nullptr;
    const int tid = layer.StartClientTransaction(std::move(request), std::move(ctx), &tr);
    // A failed start returns StartClientTransaction's result as is and keeps the previous tr_.
    if (tid <= 0)
        return tid;
    tr_ = tr;
    return kSipOk;
}

void Registration::OnAnswer(TransactionLayer& layer, osip_transaction_t* tr, osip_message_t* answer)
{
    const int status = answer->status_code;
    // Provisional answers change nothing; only a final answer arms or disarms the refresh.
    if (status < 200)
        return;
    if (status >= 300) {
        refresh_armed_ = false;
        layer.Push(layer.NewEvent(SipEventType::kRegistrationFailure, tr, answer));
        return;
    }
    const int granted = GrantedExpires(tr->orig_request, answer);
    if (granted > 0) {
        // The stored expiry comes from the sent REGISTER's Expires, falling back to the granted
        // value, while the refresh time always comes from the granted value. A granted value of
        // zero or less disarms the refresh.
        expires_ = std::atoi(HeaderValue(tr->orig_request, "expires").c_str());
        if (expires_ <= 0)
            expires_ = granted;
        refresh_at_ = RefreshTime(granted);
        refresh_armed_ = true;
    } else {
        refresh_armed_ = false;
    }
    layer.Push(layer.NewEvent(SipEventType::kRegistrationSuccess, tr, answer));
}

void Registration::OnTimeout(TransactionLayer& layer, osip_transaction_t* tr)
{
    refresh_armed_ = false;
    layer.Push(layer.NewEvent(SipEventType::kRegistrationFailure, tr, nullptr));
}

void Registration::OnTransactionGone(const osip_transaction_t* tr)
{
    if (tr_ == tr)
        tr_ = nullptr;
}

std::optional<Clock::time_point> Registration::RefreshAt() const
{
    // Nothing is due when no refresh is armed, when the expiry is not positive, or while the last
    // REGISTER's transaction is still running.
    if (!refresh_armed_ || expires_ <= 0 || !TransactionFinished())
        return std::nullopt;
    return refresh_at_;
}

void Registration::SentTo(const sockaddr* addr, socklen_t len)
{
    // An address longer than the sockaddr_storage is ignored, which keeps the previous keep-alive
    // target.
    if (len > sizeof keepalive_addr_)
        return;
    std::memcpy(&keepalive_addr_, addr, len);
    keepalive_len_ = len;
}

}  // namespace orvale::sip
