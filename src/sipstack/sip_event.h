// SPDX-License-Identifier: GPL-3.0-or-later
// Events that the SIP stack queues for the signalling layer.
#pragma once

#include <string>

#include "sipstack/sip_message.h"

namespace orvale::sip {

// Kinds of stack events. Registration, call, in-call request, out-of-dialog request, outgoing
// subscription and incoming subscription families.
enum class SipEventType : int {
    kRegistrationNew = 0,
    kRegistrationSuccess,
    kRegistrationFailure,
    kRegistrationRefreshed,
    kRegistrationTerminated,

    kCallInvite,
    kCallReinvite,
    kCallNoAnswer,
    kCallProceeding,
    kCallRinging,
    kCallAnswered,
    kCallRedirected,
    kCallRequestFailure,
    kCallServerFailure,
    kCallGlobalFailure,
    kCallAck,
    kCallCancelled,
    kCallTimeout,
    kCallMessageNew,
    kCallMessageProceeding,
    kCallMessageAnswered,
    kCallMessageRedirected,
    kCallMessageRequestFailure,
    kCallMessageServerFailure,
    kCallMessageGlobalFailure,
    kCallClosed,
    kCallReleased,

    kMessageNew,
    kMessageProceeding,
    kMessageAnswered,
    kMessageRedirected,
    kMessageRequestFailure,
    kMessageServerFailure,
    kMessageGlobalFailure,

    kSubscriptionUpdate,
    kSubscriptionClosed,
    kSubscriptionNoAnswer,
    kSubscriptionProceeding,
    kSubscriptionAnswered,
    kSubscriptionRedirected,
    kSubscriptionRequestFailure,
    kSubscriptionServerFailure,
    kSubscriptionGlobalFailure,
    kSubscriptionNotify,
    kSubscriptionReleased,

    kInSubscriptionNew,
    kInSubscriptionReleased,
};

const char* SipEventTypeName(SipEventType type);

// Subscription-State of a NOTIFY, as the stack read it.
enum class SubscriptionState : int { kUnknown = 0, kPending, kActive, kTerminated };

struct SipEvent {
    SipEventType type = SipEventType::kMessageNew;
    std::string textinfo;
    SipMessage request;   // the request of the transaction (a copy)
    SipMessage response;  // the answer, when one is involved
    SipMessage ack;       // the ACK, for kCallAck
    int tid = -1;
    int did = -1;
    int cid = -1;
    int rid = -1;
    int sid = -1;
    int nid = -1;
    SubscriptionState ss_status = SubscriptionState::kUnknown;

    // Status code of the answer, 0 when there is none.
    int StatusCode() const { return response ? response.StatusCode() : 0; }
};

}  // namespace orvale::sip
