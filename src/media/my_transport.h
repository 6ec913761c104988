// SPDX-License-Identifier: GPL-3.0-or-later
// The external transport shared by every externally transported channel: packets go to the
// two send functions of the latest SetExternalTransport (the ICE transport's, for ICE calls).
#pragma once

#include <mutex>

#include "voice/voice_types.h"

namespace orvale {

// A send function: (user value, packet bytes, packet length).
using MediaSendFunction = int (*)(void* user, const void* data, int length);

class MyTransport final : public voice::Transport {
public:
    // Replaces the callbacks and their user value.
    void Set(MediaSendFunction sendRtp, MediaSendFunction sendRtcp, void* user);

    // Call the matching function when it is set; report `length` as sent in every case.
    int SendPacket(int channel, const void* data, int length) override;
    int SendRTCPPacket(int channel, const void* data, int length) override;

private:
    struct Callbacks {
        MediaSendFunction rtp = nullptr;
        MediaSendFunction rtcp = nullptr;
        void* user = nullptr;
    };
    Callbacks Snapshot();

    // Written on the core thread, read on the voice engine's threads: copied whole under the
    // lock, called outside it.
    std::mutex mutex_;
    Callbacks callbacks_;
};

}  // namespace orvale
