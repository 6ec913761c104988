// SPDX-License-Identifier: GPL-3.0-or-later
// The external transport shared by every externally transported channel: packets go to the
// two send functions of the latest SetExternalTransport (the ICE transport's, for ICE calls).
#pragma once

#include "voice/hook_slot.h"
#include "voice/voice_types.h"

namespace orvale {

// A send function: (user value, packet bytes, packet length).
using MediaSendFunction = int (*)(void* user, const void* data, int length);

class MyTransport final : public voice::Transport {
public:
    // Replaces the callbacks and their user value. When it returns, no thread is still inside
    // (or about to enter) one of the previous callbacks, so their user value may be freed.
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
    int Send(MediaSendFunction Callbacks::*which, const void* data, int length);

    // Written on the core thread, called on the voice engine's threads outside any lock.
    voice::HookSlot<Callbacks> callbacks_;
};

}  // namespace orvale
