// SPDX-License-Identifier: GPL-3.0-or-later
// External transport: forwards packets to the stored send functions.
#include "media/my_transport.h"

namespace orvale {

void MyTransport::Set(MediaSendFunction sendRtp, MediaSendFunction sendRtcp, void* user)
{
    std::lock_guard lock(mutex_);
    callbacks_ = Callbacks{sendRtp, sendRtcp, user};
}

MyTransport::Callbacks MyTransport::Snapshot()
{
    std::lock_guard lock(mutex_);
    return callbacks_;
}

int MyTransport::SendPacket(int, const void* data, int length)
{
    const Callbacks callbacks = Snapshot();
    if (callbacks.rtp != nullptr) {
        callbacks.rtp(callbacks.user, data, length);
    }
    return length;
}

int MyTransport::SendRTCPPacket(int, const void* data, int length)
{
    const Callbacks callbacks = Snapshot();
    if (callbacks.rtcp != nullptr) {
        callbacks.rtcp(callbacks.user, data, length);
    }
    return length;
}

}  // namespace orvale
