// SPDX-License-Identifier: GPL-3.0-or-later
// A registration (RFC 3261 10): its REGISTER template, its transaction, its refresh timer and
// where its REGISTERs went (for keep-alives), over the stack's transaction interface. Never
// included outside src/sipstack.
#pragma once

#include <sys/socket.h>

#include <optional>

#include "sipstack/transaction_layer.h"

namespace orvale::sip {

class Registration {
public:
    // `first` is the first REGISTER, kept as the template of the next ones.
    Registration(int rid, OsipMessagePtr first, int expires);
    Registration(const Registration&) = delete;
    Registration& operator=(const Registration&) = delete;

    int rid() const { return rid_; }
    int expires() const { return expires_; }
    // The last REGISTER built or sent.
    osip_message_t* last_request() const { return last_request_.get(); }

    // The next REGISTER (same Call-ID, CSeq+1, new branch, no credentials) with this expiry;
    // kSipWrongState while the last REGISTER's transaction is unfinished.
    int BuildNext(TransactionLayer& layer, int expires, OsipMessagePtr* out);
    // Sends `request` in a new transaction; it becomes the template of the next REGISTER.
    int Send(TransactionLayer& layer, OsipMessagePtr request);
    // A final answer arms or disarms the refresh and becomes an event.
    void OnAnswer(TransactionLayer& layer, osip_transaction_t* tr, osip_message_t* answer);
    void OnTimeout(TransactionLayer& layer, osip_transaction_t* tr);
    // The transaction is about to be freed.
    void OnTransactionGone(const osip_transaction_t* tr);
    // Unlinks a REGISTER still pending, which then finds no registration when it ends (the
    // registration is being removed).
    void Detach();

    // When the next refresh falls due; nullopt when none is armed or while the last REGISTER's
    // transaction is unfinished (its answer or time-out decides).
    std::optional<Clock::time_point> RefreshAt() const;

    // Where the last REGISTER went, the target of keep-alives (length 0 before any).
    void SentTo(const sockaddr* addr, socklen_t len);
    const sockaddr* keepalive_addr() const
    {
        return reinterpret_cast<const sockaddr*>(&keepalive_addr_);
    }
    socklen_t keepalive_len() const { return keepalive_len_; }

private:
    bool TransactionFinished() const;

    int rid_;
    OsipMessagePtr last_request_;
    osip_transaction_t* tr_ = nullptr;  // transaction of the last REGISTER
    int expires_;
    bool refresh_armed_ = false;
    Clock::time_point refresh_at_{};
    sockaddr_storage keepalive_addr_{};
    socklen_t keepalive_len_ = 0;
};

}  // namespace orvale::sip
