// SPDX-License-Identifier: GPL-3.0-or-later
// Arbitrary SDP from a peer: checked as an offer, read into a description, answered, printed
// again; never a crash.
#include <cstddef>
#include <cstdint>
#include <string_view>

#include "common/log.h"
#include "signalling/sdp_conversion.h"
#include "signalling/sdp_offer_answer.h"
#include "signalling/sdp_osip.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size)
{
    using namespace orvale;
    static const bool quiet = [] {
        SetLogToStderr(false);
        return true;
    }();
    (void)quiet;
    const std::string_view text(reinterpret_cast<const char*>(data), size);
    if (sdp_message_t* msg = sdp_parse_text(text)) {
        (void)sdp_check_offer(msg);
        sdp_message_free(msg);
    }
    MediaDescription* remote = media_description_new();
    if (sdp_text_to_media_description(text, remote) == 0) {
        MediaDescription* local = media_description_new();
        local->addr = "127.0.0.1";
        local->username = "fuzz";
        local->nstreams = 1;
        local->streams[0].port = 7078;
        PayloadType pcmu;
        pcmu.mime_type = "PCMU";
        pcmu.clock_rate = 8000;
        pcmu.number = 0;
        local->streams[0].payloads.push_back(pcmu);
        MediaDescription* result = media_description_new();
        offer_answer_initiate_incoming(local, remote, result, true);
        (void)media_description_to_sdp_text(result);
        (void)offer_answer_refusal(remote, result);
        MediaDescription* asOfferer = media_description_new();
        offer_answer_initiate_outgoing(local, remote, asOfferer);
        (void)media_description_to_sdp_text(remote);
        media_description_unref(asOfferer);
        media_description_unref(result);
        media_description_unref(local);
    }
    media_description_unref(remote);
    return 0;
}
