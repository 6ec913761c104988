// SPDX-License-Identifier: GPL-3.0-or-later
// Helpers for media tests: media engines on the `file` device with a tone source and collected
// playout, and a free RTP/RTCP port pair.
#pragma once

#include <arpa/inet.h>
#include <netinet/in.h>
#include <sys/socket.h>
#include <unistd.h>

#include <memory>

#include "media/media_engine.h"
#include "voice/voice_endpoint.h"

namespace orvale::testing {

// An even port whose successor is free too (RTP and RTCP), found by binding both.
inline int FreePortPair()
{
    for (int attempt = 0; attempt < 50; ++attempt) {
        int first = socket(AF_INET, SOCK_DGRAM, 0);
        sockaddr_in address{};
        address.sin_family = AF_INET;
        address.sin_addr.s_addr = htonl(INADDR_ANY);
        bind(first, reinterpret_cast<sockaddr*>(&address), sizeof(address));
        socklen_t length = sizeof(address);
        getsockname(first, reinterpret_cast<sockaddr*>(&address), &length);
        const int port = ntohs(address.sin_port);
        int second = socket(AF_INET, SOCK_DGRAM, 0);
        address.sin_port = htons(static_cast<uint16_t>(port + 1));
        const bool ok = port < 65535 &&
                        bind(second, reinterpret_cast<sockaddr*>(&address), sizeof(address)) == 0;
        close(first);
        close(second);
        if (ok) {
            return port;
        }
    }
    return -1;
}

struct MediaEndpoint {
    std::shared_ptr<PlayoutCollector> playout = std::make_shared<PlayoutCollector>();
    std::shared_ptr<ToneSource> tone = std::make_shared<ToneSource>();
    std::unique_ptr<MediaEngine> media;
    int port = FreePortPair();
    int channel = -1;

    MediaEndpoint()
    {
        voice::AudioDeviceConfig config;
        config.kind = "file";
        auto toneRef = tone;
        config.captureSource = [toneRef](int16_t* out, size_t samples) {
            toneRef->Fill(out, samples);
        };
        auto playoutRef = playout;
        config.playoutSink = [playoutRef](const int16_t* in, size_t samples) {
            playoutRef->Add(in, samples);
        };
        media = std::make_unique<MediaEngine>(config);
    }

    void Start(const MediaEndpoint& peer, int payloadType)
    {
        channel = media->CreateAudioChannel();
        media->StartAudioChannel(channel, port, "127.0.0.1", peer.port, payloadType, 0);
    }
};

}  // namespace orvale::testing
