// SPDX-License-Identifier: GPL-3.0-or-later
// Friend data helpers.
#include "core/friend.h"

#include "common/log.h"

namespace orvale {

const char* friend_policy_name(int policy)
{
    switch (policy) {
        case kFriendPolicyWait:
            return "wait";
        case kFriendPolicyDeny:
            return "deny";
        case kFriendPolicyAccept:
            return "accept";
        // Values outside the enum log a message and use the name of the wait policy.
        default:
            LogMessage("Invalid policy enum value.");
            return "wait";
    }
}

int friend_status_from_notify(int status)
{
    if (status >= 1 && status <= 7) {
        return status;
    }
    // Both 8 and 9 collapse to 8, so a friend's stored status stays within 0..8.
    if (status == 8 || status == 9) {
        return 8;
    }
    return 0;
}

int friend_status_to_send(int status)
{
    return (status >= 1 && status <= 9) ? status : 0;
}

}  // namespace orvale
