// SPDX-License-Identifier: GPL-3.0-or-later
// Registrations: initial, refresh and removal REGISTERs, and their automatic refresh.
#include <algorithm>
#include <chrono>
#include <cstring>

#include "common/log.h"
#include "sipstack/stack_internal.h"

namespace orvale::sip {
namespace {

bool Finished(osip_transaction_t* tr) {
    return tr == nullptr || tr->state == NICT_COMPLETED || tr->state == NICT_TERMINATED;
}

void BumpCSeq(osip_message_t* m) {
    if (m->cseq == nullptr || m->cseq->number == nullptr) return;
    int next = std::atoi(m->cseq->number) + 1;
    osip_free(m->cseq->number);
    m->cseq->number = osip_strdup(std::to_string(next).c_str());
    osip_message_force_update(m);
}

void RemoveCredentials(osip_message_t* m) {
    osip_list_special_free(&m->authorizations, reinterpret_cast<void (*)(void*)>(&osip_authorization_free));
    osip_list_special_free(&m->proxy_authorizations,
                           reinterpret_cast<void (*)(void*)>(&osip_proxy_authorization_free));
    osip_message_force_update(m);
}

}  // namespace

Registration* SipStack::Impl::FindRegistration(int rid) {
    auto it = registrations.find(rid);
    return it != registrations.end() ? it->second.get() : nullptr;
}

Registration* SipStack::Impl::RegistrationOf(osip_transaction_t* tr) {
    TxContext* ctx = ContextOf(tr);
    return ctx != nullptr && ctx->owner == TxOwner::kRegistration ? FindRegistration(ctx->rid) : nullptr;
}

int SipStack::RegisterBuildInitial(SipMessage* out, std::string_view from, std::string_view proxy,
                                   std::string_view contact, int expires) {
    std::lock_guard<std::recursive_mutex> guard(impl_->mutex);
    if (out == nullptr || proxy.empty() || from.empty()) return kSipBadParameter;
    osip_message_t* m = nullptr;
    int rc = impl_->BuildRequest(&m, "REGISTER", std::string(from), std::string(from), "");
    if (rc != kSipOk) return rc;
    // The request URI is the registrar (RFC 3261 10.2).
    osip_uri_t* uri = nullptr;
    if (osip_uri_init(&uri) != 0 || osip_uri_parse(uri, std::string(proxy).c_str()) != 0) {
        osip_uri_free(uri);
        osip_message_free(m);
        return kSipSyntaxError;
    }
    osip_uri_free(m->req_uri);
    m->req_uri = uri;
    osip_list_special_free(&m->vias, reinterpret_cast<void (*)(void*)>(&osip_via_free));
    impl_->AddVia(m, impl_->LocalHostFor(m));
    std::string contact_text = contact.empty() ? impl_->DefaultContact(m) : std::string(contact);
    if (osip_message_set_contact(m, contact_text.c_str()) != 0) {
        osip_message_free(m);
        return kSipSyntaxError;
    }
    osip_message_set_header(m, "Expires", std::to_string(expires).c_str());
    auto reg = std::make_unique<Registration>();
    reg->rid = impl_->NewId();
    reg->expires = expires;
    osip_message_clone(m, &reg->last_request);
    const int rid = reg->rid;
    impl_->registrations[rid] = std::move(reg);
    *out = SipMessage(m);
    return rid;
}

int SipStack::RegisterBuild(int rid, int expires, SipMessage* out) {
    std::lock_guard<std::recursive_mutex> guard(impl_->mutex);
    if (out == nullptr) return kSipBadParameter;
    Registration* reg = impl_->FindRegistration(rid);
    if (reg == nullptr || reg->last_request == nullptr) return kSipNotFound;
    if (!Finished(reg->tr)) return kSipWrongState;
    osip_message_t* m = nullptr;
    if (osip_message_clone(reg->last_request, &m) != 0) return kSipNoMemory;
    BumpCSeq(m);
    BumpCSeq(reg->last_request);
    impl_->NewBranch(m);
    RemoveCredentials(m);
    SetHeaderValue(m, "expires", std::to_string(expires));
    *out = SipMessage(m);
    return kSipOk;
}

int SipStack::RegisterSend(int rid, SipMessage request) {
    std::lock_guard<std::recursive_mutex> guard(impl_->mutex);
    Registration* reg = impl_->FindRegistration(rid);
    if (reg == nullptr || !request) return kSipNotFound;
    if (reg->last_request != nullptr) osip_message_free(reg->last_request);
    osip_message_clone(request.raw(), &reg->last_request);
    std::string expires = HeaderValue(request.raw(), "expires");
    if (!expires.empty() && std::atoi(expires.c_str()) > 0) reg->expires = std::atoi(expires.c_str());
    reg->refresh_armed = false;
    auto ctx = std::make_unique<TxContext>();
    ctx->owner = TxOwner::kRegistration;
    ctx->rid = rid;
    osip_transaction_t* tr = nullptr;
    int tid = impl_->StartClientTransaction(request.release(), std::move(ctx), &tr);
    if (tid <= 0) return tid;
    reg->tr = tr;
    return kSipOk;
}

int SipStack::RegisterRemove(int rid) {
    std::lock_guard<std::recursive_mutex> guard(impl_->mutex);
    auto it = impl_->registrations.find(rid);
    if (it == impl_->registrations.end()) return kSipNotFound;
    if (it->second->tr != nullptr) {
        if (TxContext* ctx = ContextOf(it->second->tr)) ctx->rid = -1;
    }
    impl_->registrations.erase(it);
    return kSipOk;
}

void SipStack::AutomaticRefresh() {
    std::lock_guard<std::recursive_mutex> guard(impl_->mutex);
    const auto now = Clock::now();
    std::vector<std::pair<int, int>> due;
    for (auto& [rid, reg] : impl_->registrations) {
        if (reg->refresh_armed && now >= reg->refresh_at && Finished(reg->tr) && reg->expires > 0) {
            due.emplace_back(rid, reg->expires);
        }
    }
    for (auto [rid, expires] : due) {
        SipMessage m;
        if (RegisterBuild(rid, expires, &m) == kSipOk) {
            RegisterSend(rid, std::move(m));
        }
    }
    std::vector<int> subs;
    for (auto& [sid, sub] : impl_->subscriptions) {
        if (sub->refresh_armed && now >= sub->refresh_at && !sub->closed && sub->dialog &&
            (sub->tr == nullptr || sub->tr->state == NICT_COMPLETED || sub->tr->state == NICT_TERMINATED)) {
            subs.push_back(sub->dialog->did);
        }
    }
    for (int did : subs) {
        SipMessage m;
        if (SubscribeBuildRefresh(did, &m) == kSipOk) SubscribeSendRefresh(did, std::move(m));
    }
}

long long SipStack::NextRefreshMs() {
    std::lock_guard<std::recursive_mutex> guard(impl_->mutex);
    const auto now = Clock::now();
    long long next = -1;
    auto consider = [&](Clock::time_point at) {
        const long long ms = std::max<long long>(0, std::chrono::ceil<std::chrono::milliseconds>(at - now).count());
        if (next < 0 || ms < next) next = ms;
    };
    // Only refreshes that AutomaticRefresh could send: one waiting for its transaction to end is
    // woken by that transaction's answer or time-out event instead.
    for (auto& [rid, reg] : impl_->registrations) {
        if (reg->refresh_armed && reg->expires > 0 && Finished(reg->tr)) consider(reg->refresh_at);
    }
    for (auto& [sid, sub] : impl_->subscriptions) {
        if (sub->refresh_armed && !sub->closed && sub->dialog &&
            (sub->tr == nullptr || sub->tr->state == NICT_COMPLETED || sub->tr->state == NICT_TERMINATED)) {
            consider(sub->refresh_at);
        }
    }
    return next;
}

}  // namespace orvale::sip
