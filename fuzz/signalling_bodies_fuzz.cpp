// SPDX-License-Identifier: GPL-3.0-or-later
// Arbitrary NOTIFY and INFO bodies from peers: status, format and DTMF readers never crash.
#include <cstddef>
#include <cstdint>
#include <string_view>

#include "signalling/info_body.h"
#include "signalling/presence_document.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size)
{
    using namespace orvale;
    const std::string_view body(reinterpret_cast<const char*>(data), size);
    (void)presence_status_from_body(body);
    presence_learn_format(body);
    (void)presence_document(presence_status_from_body(body), std::string(body.substr(0, 64)));
    presence_document_format_reset();
    (void)dtmf_relay_digit(body);
    (void)is_loopback_address(body);
    return 0;
}
