// SPDX-License-Identifier: GPL-3.0-or-later
// Arbitrary datagrams into the SIP stack's receive path (scrambled and not): unscrambling, size
// check, parsing, transaction matching and new-request handling; never a crash or a leak.
#include <cstddef>
#include <cstdint>
#include <string_view>

#include "scramble/scramble.h"
#include "sipstack/sip_message.h"
#include "sipstack/sipstack.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    if (size < 1) return 0;
    // The first byte chooses scrambling on or off.
    static const bool keyed = [] {
        orvale::SetScrambleKey("fuzz-scramble-k", 15);
        return true;
    }();
    (void)keyed;
    orvale::SetSipScrambling(data[0] & 1);
    orvale::sip::SipStack stack;
    if (stack.Init() != orvale::sip::kSipOk) return 0;
    stack.InjectDatagram(data + 1, size - 1, "127.0.0.1", 5060);
    // The same bytes once more: retransmission matching on whatever the first copy created.
    stack.InjectDatagram(data + 1, size - 1, "192.0.2.1", 5070);
    while (auto event = stack.GetEvent()) {
        (void)event->request.ToString();
    }
    stack.Shutdown();
    orvale::sip::SipMessage parsed = orvale::sip::SipMessage::Parse(
        std::string_view(reinterpret_cast<const char*>(data + 1), size - 1));
    if (parsed) {
        (void)parsed.TopVia();
        (void)parsed.Contact();
        (void)parsed.ChallengeRealm();
        (void)parsed.Header("Expires");
    }
    return 0;
}
