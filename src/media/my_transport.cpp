// SPDX-License-Identifier: GPL-3.0-or-later
// External transport: forwards packets to the stored send functions.
#include "media/my_transport.h"

namespace orvale {

void MyTransport::Set(MediaSendFunction sendRtp, MediaSendFunction sendRtcp, void* user)
{
    // The two functions and their user value are stored together as one value, so a sender always
    // pairs a function with the user value from the same Set.
    callbacks_.Set(Callbacks{sendRtp, sendRtcp, user});
}

int MyTransport::Send(MediaSendFunction Callbacks::*which, const void* data, int length)
{
    callbacks_.Use([&](const Callbacks& callbacks) {
        // A function left null drops the packet, yet the length is still returned as if sent.
        if (callbacks.*which != nullptr) {
            (callbacks.*which)(callbacks.user, data, length);
        }
    });
    return length;
}

int MyTransport::SendPacket(int, const void* data, int length)
{
    // The member pointer picks the RTP or RTCP function, so both send paths share one lookup.
    return Send(&Callbacks::rtp, data, length);
}

int MyTransport::SendRTCPPacket(int, const void* data, int length)
{
    return Send(&Callbacks::rtcp, data, length);
}

}  // namespace orvale
