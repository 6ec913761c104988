// SPDX-License-Identifier: GPL-3.0-or-later
// Helpers for media tests: media engines on the `file` device with a tone source and collected
// playout, and a free RTP/RTCP port pair.
#pragma once

#include <arpa/inet.h>
#include <netinet/in.h>
#include <sys/socket.h>
#include <unistd.h>

#include <memory>
#include <mutex>
#include <random>
#include <set>

#include "media/media_engine.h"
#include "voice/voice_endpoint.h"

namespace orvale::testing {

// An even port whose successor is free too (RTP and RTCP), found by binding both. It is drawn
// below the system's ephemeral range (32768 and up on Linux), where the ports that other programs
// and tests bind to port 0 come from, so that nobody takes it between this check and the engine's
// own bind; a port once handed out in this process is never handed out again.
inline int FreePortPair()
{
    static std::mutex mutex;
    static std::set<int> handedOut;
    static std::mt19937 random{std::random_device{}()};
    std::lock_guard<std::mutex> lock(mutex);
    std::uniform_int_distribution<int> pick(10000, 16383);
    for (int attempt = 0; attempt < 200; ++attempt) {
        const int port = pick(random) * 2;
        if (handedOut.count(port) != 0) {
            continue;
        }
        bool ok = true;
        int sockets[2] = {-1, -1};
        for (int i = 0; i < 2 && ok; ++i) {
            sockets[i] = socket(AF_INET, SOCK_DGRAM, 0);
            sockaddr_in address{};
            address.sin_family = AF_INET;
            address.sin_addr.s_addr = htonl(INADDR_ANY);
            address.sin_port = htons(static_cast<uint16_t>(port + i));
            ok = sockets[i] >= 0 &&
                 bind(sockets[i], reinterpret_cast<sockaddr*>(&address), sizeof(address)) == 0;
        }
        for (int fd : sockets) {
            if (fd >= 0) {
                close(fd);
            }
        }
        if (ok) {
            handedOut.insert(port);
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
