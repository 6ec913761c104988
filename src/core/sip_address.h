// SPDX-License-Identifier: GPL-3.0-or-later
// The core's SIP addresses are the stack's own address type (sipstack/sip_uri.h).
#pragma once

#include "sipstack/sip_uri.h"

namespace orvale {

using sip::SipAddress;
using sip::sip_address_user;
using sip::sip_address_weak_equal;

}  // namespace orvale
