// SPDX-License-Identifier: GPL-3.0-or-later
// Arbitrary SDP from a peer: checked as an offer, read as the SDP hooks see it and into a
// description, answered, printed again; never a crash.
#include <cstddef>
#include <cstdint>
#include <string_view>

#include "common/log.h"
#include "signalling/sdp_conversion.h"
#include "signalling/sdp_description.h"
#include "signalling/sdp_offer_answer.h"

// Each input is read by the offer check, by the line parser and by the converter into a
// description; only input the converter accepts goes on to the answer and offer paths.
extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size)
{
    using namespace orvale;
    // The lambda runs on the first input only, so logging to stderr is switched off once for the
    // whole process.
    static const bool quiet = [] {
        SetLogToStderr(false);
        return true;
    }();
    (void)quiet;
    // Built once and shared by every input: payload number 0 is PCMU at 8000 Hz, the profile the
    // remote SDP is converted against.
    static const PayloadProfile profile = [] {
        PayloadProfile p;
        PayloadType pcmu;
        pcmu.mime_type = "PCMU";
        pcmu.clock_rate = 8000;
        pcmu.number = 0;
        p.Set(0, pcmu);
        return p;
    }();
    const std::string_view text(reinterpret_cast<const char*>(data), size);
    (void)sdp_text_check_offer(text);
    SdpDescription lines;
    (void)sdp_description_parse(text, &lines);
    // remote is released at the end whether or not the conversion succeeds.
    MediaDescription* remote = media_description_new();
    // The offer-answer calls run only when the conversion returns 0.
    if (sdp_text_to_media_description(text, remote, &profile) == 0) {
        // One local stream on port 7078 carrying the same PCMU payload as the profile, so a remote
        // PCMU stream has something to match.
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
        // Here remote is the offer and result receives the answer; that result is printed and
        // checked for refusal.
        offer_answer_initiate_incoming(local, remote, result, true);
        (void)media_description_to_sdp_text(result);
        (void)offer_answer_refusal(remote, result);
        MediaDescription* asOfferer = media_description_new();
        // The same two descriptions are run again as if the local side had made the offer;
        // asOfferer is only released.
        offer_answer_initiate_outgoing(local, remote, asOfferer);
        (void)media_description_to_sdp_text(remote);
        // Every description created inside this branch is released before leaving it.
        media_description_unref(asOfferer);
        media_description_unref(result);
        media_description_unref(local);
    }
    media_description_unref(remote);
    return 0;
}
