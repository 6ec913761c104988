// SPDX-License-Identifier: GPL-3.0-or-later
// An incoming subscription (RFC 6665, notifier side): its dialog, the last SUBSCRIBE, the event
// package and expiry, and the NOTIFYs sent in it, over the stack's transaction interface. Never
// included outside src/sipstack.
#pragma once

#include <memory>
#include <string>

#include "sipstack/dialog.h"
#include "sipstack/transaction_layer.h"

namespace orvale::sip {

class Notification {
public:
    Notification(int nid, std::string local_tag, std::unique_ptr<Dialog> dialog);
    Notification(const Notification&) = delete;
    Notification& operator=(const Notification&) = delete;

    int nid() const { return nid_; }
    Dialog* dialog() const { return dialog_.get(); }
    const std::string& local_tag() const { return local_tag_; }
    // The last SUBSCRIBE's transaction while it lives, else null.
    osip_transaction_t* last_subscribe() const { return tr_; }

    // Whether `subscribe` refreshes this subscription (its dialog).
    bool Matches(osip_message_t* subscribe) const;
    // A SUBSCRIBE (the first or a refresh) arrived on `tr`: the application hears of it.
    void OnSubscribe(TransactionLayer& layer, osip_transaction_t* tr, osip_message_t* subscribe,
                     bool refresh);
    // The answer to the SUBSCRIBE on `tr`; a 2xx carries the granted Expires.
    int BuildAnswer(TransactionLayer& layer, osip_transaction_t* tr, int status,
                    OsipMessagePtr* out);
    // Sends it; a 2xx confirms the dialog.
    int SendAnswer(TransactionLayer& layer, osip_transaction_t* tr, OsipMessagePtr answer);
    // A NOTIFY with this Subscription-State (and the Event of the subscription).
    int BuildNotify(TransactionLayer& layer, SubscriptionState state, OsipMessagePtr* out);
    // Sends a NOTIFY; returns the transaction id. `*ended` tells whether it was the last one
    // ("terminated").
    int SendNotify(TransactionLayer& layer, OsipMessagePtr request, bool* ended);
    // The transaction is about to be freed.
    void OnTransactionGone(const osip_transaction_t* tr);

private:
    int nid_;
    std::string local_tag_;
    std::unique_ptr<Dialog> dialog_;
    osip_transaction_t* tr_ = nullptr;  // last SUBSCRIBE received
    std::string event_ = "presence";
    int expires_ = 600;
};

}  // namespace orvale::sip
