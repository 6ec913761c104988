// SPDX-License-Identifier: GPL-3.0-or-later
// An outgoing subscription (RFC 6665): its SUBSCRIBE template, transaction, dialog, refresh timer
// and the wait for the notifier's last NOTIFY, over the stack's transaction interface. Never
// included outside src/sipstack.
#pragma once

#include <optional>
#include <string>

#include "sipstack/dialog.h"
#include "sipstack/transaction_layer.h"

namespace orvale::sip {

class Subscription {
public:
    // `first` is the initial SUBSCRIBE (its Expires and Event are kept for refreshes).
    Subscription(int sid, const osip_message_t* first);
    Subscription(const Subscription&) = delete;
    Subscription& operator=(const Subscription&) = delete;

    int sid() const { return sid_; }
    // The dialog, once an answer or a NOTIFY made it; null before.
    Dialog* dialog() const { return dialog_.get(); }
    osip_message_t* last_request() const { return last_request_.get(); }

    // Whether `notify` belongs to this subscription (Call-ID and our From tag).
    bool Matches(osip_message_t* notify) const;
    // A refresh (or, with "Expires: 0", the un-SUBSCRIBE) inside the dialog.
    int BuildRefresh(TransactionLayer& layer, OsipMessagePtr* out);
    // Sends `request` (taken) in a new transaction; it becomes the template of the next.
    int Send(TransactionLayer& layer, OsipMessagePtr request);

    // Events about the subscription; each answers whether the subscription has now ended (the
    // event already queued), so that the table lets it go.
    bool OnAnswer(TransactionLayer& layer, osip_transaction_t* tr, osip_message_t* answer);
    bool OnNotify(TransactionLayer& layer, osip_transaction_t* tr, osip_message_t* notify);
    bool OnTimeout(TransactionLayer& layer, osip_transaction_t* tr);
    // The transaction is about to be freed.
    void OnTransactionGone(const osip_transaction_t* tr);

    // When a refresh falls due; nullopt when none is armed or while a SUBSCRIBE is pending.
    std::optional<Clock::time_point> RefreshAt() const;
    // When an un-subscribed subscription stops waiting for the last NOTIFY; nullopt otherwise.
    std::optional<Clock::time_point> ReleaseAt() const;

private:
    bool TransactionFinished() const;

    int sid_;
    OsipMessagePtr last_request_;
    osip_transaction_t* tr_ = nullptr;  // transaction of the last SUBSCRIBE
    std::unique_ptr<Dialog> dialog_;
    int expires_ = 600;
    std::string event_ = "presence";
    bool refresh_armed_ = false;
    Clock::time_point refresh_at_{};
    bool closed_ = false;
    bool release_armed_ = false;
    Clock::time_point release_at_{};
};

}  // namespace orvale::sip
