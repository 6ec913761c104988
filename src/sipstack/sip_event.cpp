// SPDX-License-Identifier: GPL-3.0-or-later
// Names of the stack's event kinds, for logs.
#include "sipstack/sip_event.h"

namespace orvale::sip {

// Maps each kind to a fixed lowercase phrase for log lines. The strings are literals, so they stay
// valid for the life of the program, and callers must not free them.
const char* SipEventTypeName(SipEventType type)
{
    // The switch has no default, so compilers that warn on unhandled enumerators flag any new
    // SipEventType that lacks a name here. The cases follow the enum's order, family by family.
    switch (type) {
        // Registration family: a new registration, its result, a refresh and its end.
        case SipEventType::kRegistrationNew:
            return "registration new";
        case SipEventType::kRegistrationSuccess:
            return "registration success";
        case SipEventType::kRegistrationFailure:
            return "registration failure";
        case SipEventType::kRegistrationRefreshed:
            return "registration refreshed";
        case SipEventType::kRegistrationTerminated:
            return "registration terminated";
        // Call family. Re-invite has its own phrase, "call re-invite", so logs can tell it apart
        // from the first INVITE of a dialog.
        case SipEventType::kCallInvite:
            return "call invite";
        case SipEventType::kCallReinvite:
            return "call re-invite";
        case SipEventType::kCallNoAnswer:
            return "call no answer";
        case SipEventType::kCallProceeding:
            return "call proceeding";
        case SipEventType::kCallRinging:
            return "call ringing";
        case SipEventType::kCallAnswered:
            return "call answered";
        case SipEventType::kCallRedirected:
            return "call redirected";
        case SipEventType::kCallRequestFailure:
            return "call request failure";
        case SipEventType::kCallServerFailure:
            return "call server failure";
        case SipEventType::kCallGlobalFailure:
            return "call global failure";
        case SipEventType::kCallAck:
            return "call ack";
        case SipEventType::kCallCancelled:
            return "call cancelled";
        case SipEventType::kCallTimeout:
            return "call timeout";
        // "Call message" kinds are requests sent inside an existing call, such as in-dialog
        // requests that are not INVITE. They are named apart from the out-of-dialog "message"
        // kinds that follow.
        case SipEventType::kCallMessageNew:
            return "call message new";
        case SipEventType::kCallMessageProceeding:
            return "call message proceeding";
        case SipEventType::kCallMessageAnswered:
            return "call message answered";
        case SipEventType::kCallMessageRedirected:
            return "call message redirected";
        case SipEventType::kCallMessageRequestFailure:
            return "call message request failure";
        case SipEventType::kCallMessageServerFailure:
            return "call message server failure";
        case SipEventType::kCallMessageGlobalFailure:
            return "call message global failure";
        case SipEventType::kCallClosed:
            return "call closed";
        case SipEventType::kCallReleased:
            return "call released";
        // Out-of-dialog request family, with the same outcome split as calls: proceeding,
        // answered, redirected, then request, server and global failures.
        case SipEventType::kMessageNew:
            return "message new";
        case SipEventType::kMessageProceeding:
            return "message proceeding";
        case SipEventType::kMessageAnswered:
            return "message answered";
        case SipEventType::kMessageRedirected:
            return "message redirected";
        case SipEventType::kMessageRequestFailure:
            return "message request failure";
        case SipEventType::kMessageServerFailure:
            return "message server failure";
        case SipEventType::kMessageGlobalFailure:
            return "message global failure";
        // Outgoing subscriptions: state changes, outcomes of the SUBSCRIBE, and NOTIFY receipt.
        case SipEventType::kSubscriptionUpdate:
            return "subscription update";
        case SipEventType::kSubscriptionClosed:
            return "subscription closed";
        case SipEventType::kSubscriptionNoAnswer:
            return "subscription no answer";
        case SipEventType::kSubscriptionProceeding:
            return "subscription proceeding";
        case SipEventType::kSubscriptionAnswered:
            return "subscription answered";
        case SipEventType::kSubscriptionRedirected:
            return "subscription redirected";
        case SipEventType::kSubscriptionRequestFailure:
            return "subscription request failure";
        case SipEventType::kSubscriptionServerFailure:
            return "subscription server failure";
        case SipEventType::kSubscriptionGlobalFailure:
            return "subscription global failure";
        case SipEventType::kSubscriptionNotify:
            return "subscription notify";
        case SipEventType::kSubscriptionReleased:
            return "subscription released";
        // Subscriptions that a peer opened towards us have only a start and a release.
        case SipEventType::kInSubscriptionNew:
            return "incoming subscription new";
        case SipEventType::kInSubscriptionReleased:
            return "incoming subscription released";
    }
    // Reached only for a value outside the enumerators, for example one cast from a stray integer.
    // It gives "unknown" so logging never gets a null pointer.
    return "unknown";
}

}  // namespace orvale::sip
