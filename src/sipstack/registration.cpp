// SPDX-License-Identifier: GPL-3.0-or-later
// Registrations: initial, refresh and removal REGISTERs, and their automatic refresh.
#include <algorithm>
#include <chrono>
#include <cstring>

#include "common/log.h"
#include "sipstack/stack_internal.h"

namespace orvale::sip {
namespace {

bool Finished(osip_transaction_t* tr)
{
    return tr == nullptr || tr->state == NICT_COMPLETED || tr->state == NICT_TERMINATED;
}

void BumpCSeq(osip_message_t* m)
{
    if (m->cseq != nullptr && m->cseq->number != nullptr)
        SetCSeqNumber(m, std::atoi(m->cseq->number) + 1);
}

}  // namespace

Registration::Registration(int rid, OsipMessagePtr first, int expires)
    : rid_(rid), last_request_(std::move(first)), expires_(expires)
{
}

void Registration::Detach()
{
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
    if (!TransactionFinished())
        return kSipWrongState;
    OsipMessagePtr m = CloneMessage(last_request_.get());
    if (m == nullptr)
        return kSipNoMemory;
    BumpCSeq(m.get());
    BumpCSeq(last_request_.get());
    layer.NewBranch(m.get());
    RemoveCredentials(m.get());
    SetHeaderValue(m.get(), "expires", std::to_string(expires));
    *out = std::move(m);
    return kSipOk;
}

int Registration::Send(TransactionLayer& layer, OsipMessagePtr request)
{
    last_request_ = CloneMessage(request.get());
    const std::string expires = HeaderValue(request.get(), "expires");
    if (!expires.empty() && std::atoi(expires.c_str()) > 0)
        expires_ = std::atoi(expires.c_str());
    refresh_armed_ = false;
    auto ctx = std::make_unique<TxContext>();
    ctx->owner = TxOwner::kRegistration;
    ctx->rid = rid_;
    osip_transaction_t* tr = nullptr;
    const int tid = layer.StartClientTransaction(std::move(request), std::move(ctx), &tr);
    if (tid <= 0)
        return tid;
    tr_ = tr;
    return kSipOk;
}

void Registration::OnAnswer(TransactionLayer& layer, osip_transaction_t* tr, osip_message_t* answer)
{
    const int status = answer->status_code;
    if (status < 200)
        return;
    if (status >= 300) {
        refresh_armed_ = false;
        layer.Push(layer.NewEvent(SipEventType::kRegistrationFailure, tr, answer));
        return;
    }
    const int granted = GrantedExpires(tr->orig_request, answer);
    if (granted > 0) {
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
    if (!refresh_armed_ || expires_ <= 0 || !TransactionFinished())
        return std::nullopt;
    return refresh_at_;
}

void Registration::SentTo(const sockaddr* addr, socklen_t len)
{
    if (len > sizeof keepalive_addr_)
        return;
    std::memcpy(&keepalive_addr_, addr, len);
    keepalive_len_ = len;
}

// ---------------------------------------------------------------------------------------------

Registration* SipStack::Impl::FindRegistration(int rid)
{
    auto it = registrations.find(rid);
    return it != registrations.end() ? it->second.get() : nullptr;
}

int SipStack::RegisterBuildInitial(SipMessage* out, std::string_view from, std::string_view proxy,
                                   std::string_view contact, int expires)
{
    std::lock_guard<std::recursive_mutex> guard(impl_->mutex);
    if (out == nullptr || proxy.empty() || from.empty())
        return kSipBadParameter;
    OsipMessagePtr owner;
    int rc = impl_->BuildRequest(&owner, "REGISTER", std::string(from), std::string(from), "");
    if (rc != kSipOk)
        return rc;
    osip_message_t* m = owner.get();
    // The request URI is the registrar (RFC 3261 10.2).
    osip_uri_t* parsed = nullptr;
    if (osip_uri_init(&parsed) != 0)
        return kSipNoMemory;
    OsipUriPtr uri(parsed);
    if (osip_uri_parse(parsed, std::string(proxy).c_str()) != 0)
        return kSipSyntaxError;
    ReplaceOsipPart<osip_uri_t, &osip_uri_free>(&m->req_uri, uri.release());
    ClearOsipList<osip_via_t, &osip_via_free>(&m->vias);
    impl_->AddVia(m, impl_->LocalHostFor(m));
    std::string contact_text = contact.empty() ? impl_->DefaultContact(m) : std::string(contact);
    if (osip_message_set_contact(m, contact_text.c_str()) != 0) {
        return kSipSyntaxError;
    }
    osip_message_set_header(m, "Expires", std::to_string(expires).c_str());
    const int rid = impl_->NewId();
    impl_->registrations[rid] = std::make_unique<Registration>(rid, CloneMessage(m), expires);
    *out = SipMessage(std::move(owner));
    return rid;
}

int SipStack::RegisterBuild(int rid, int expires, SipMessage* out)
{
    std::lock_guard<std::recursive_mutex> guard(impl_->mutex);
    if (out == nullptr)
        return kSipBadParameter;
    Registration* reg = impl_->FindRegistration(rid);
    if (reg == nullptr)
        return kSipNotFound;
    OsipMessagePtr m;
    const int rc = reg->BuildNext(*impl_, expires, &m);
    if (rc != kSipOk)
        return rc;
    *out = SipMessage(m.release());
    return kSipOk;
}

int SipStack::RegisterSend(int rid, SipMessage request)
{
    std::lock_guard<std::recursive_mutex> guard(impl_->mutex);
    Registration* reg = impl_->FindRegistration(rid);
    if (reg == nullptr || !request)
        return kSipNotFound;
    return reg->Send(*impl_, request.Take());
}

int SipStack::RegisterRemove(int rid)
{
    std::lock_guard<std::recursive_mutex> guard(impl_->mutex);
    auto it = impl_->registrations.find(rid);
    if (it == impl_->registrations.end())
        return kSipNotFound;
    it->second->Detach();
    impl_->registrations.erase(it);
    return kSipOk;
}

void SipStack::AutomaticRefresh()
{
    std::lock_guard<std::recursive_mutex> guard(impl_->mutex);
    const auto now = Clock::now();
    std::vector<std::pair<int, int>> due;
    for (auto& [rid, reg] : impl_->registrations) {
        if (auto at = reg->RefreshAt(); at && now >= *at)
            due.emplace_back(rid, reg->expires());
    }
    for (auto [rid, expires] : due) {
        SipMessage m;
        if (RegisterBuild(rid, expires, &m) == kSipOk) {
            RegisterSend(rid, std::move(m));
        }
    }
    std::vector<int> subs;
    for (auto& [sid, sub] : impl_->subscriptions) {
        if (auto at = sub->RefreshAt(); at && now >= *at)
            subs.push_back(sub->dialog()->did);
    }
    for (int did : subs) {
        SipMessage m;
        if (SubscribeBuildRefresh(did, &m) == kSipOk)
            SubscribeSendRefresh(did, std::move(m));
    }
}

long long SipStack::NextRefreshMs()
{
    std::lock_guard<std::recursive_mutex> guard(impl_->mutex);
    const auto now = Clock::now();
    long long next = -1;
    auto consider = [&](Clock::time_point at) {
        const long long ms =
            std::max<long long>(0, std::chrono::ceil<std::chrono::milliseconds>(at - now).count());
        if (next < 0 || ms < next)
            next = ms;
    };
    // Only refreshes that AutomaticRefresh could send: one waiting for its transaction to end is
    // woken by that transaction's answer or time-out event instead.
    for (auto& [rid, reg] : impl_->registrations) {
        if (auto at = reg->RefreshAt())
            consider(*at);
    }
    for (auto& [sid, sub] : impl_->subscriptions) {
        if (auto at = sub->RefreshAt())
            consider(*at);
    }
    return next;
}

}  // namespace orvale::sip
