// SPDX-License-Identifier: GPL-3.0-or-later
// Test helper: the media side of a scripted far end. One RTP socket on loopback and a thread that
// sends a G.711 µ-law tone (or nothing) every 20 ms and counts, decodes and keeps what arrives:
// voice packets, telephone events (RFC 4733) and RTCP.
#pragma once

#include <poll.h>
#include <unistd.h>

#include <atomic>
#include <chrono>
#include <cmath>
#include <mutex>
#include <numbers>
#include <thread>
#include <vector>

#include "sipstack/test_peer.h"
#include "voice/audio_test_util.h"
#include "voice/codecs/g711.h"
#include "voice/rtp/rtp_packet.h"
#include "voice/telephone_event.h"

namespace orvale::test {

// One telephone event as Receive parsed it: the RTP payload type it came under, the event code,
// its duration in RTP timestamp units and whether the end bit was set.
struct ReceivedEvent {
    int payloadType;
    int event;
    int duration;
    bool end;
};

class RtpPeer {
public:
    // BindLoopbackUdp writes the bound port into port_, which is already 0 because it is declared
    // before fd_. The sender thread starts last, once every member it touches exists.
    RtpPeer() : fd_(sip::test::BindLoopbackUdp(&port_))
    {
        thread_ = std::thread([this] { Run(); });
    }
    // Run checks stop_ on every pass and waits at most 5 ms in poll, so the join returns quickly.
    // The descriptor is closed only after the join, so the thread never uses it once it is closed.
    ~RtpPeer()
    {
        stop_ = true;
        thread_.join();
        close(fd_);
    }
    RtpPeer(const RtpPeer&) = delete;
    RtpPeer& operator=(const RtpPeer&) = delete;

    int port() const { return port_; }

    // Where the tone goes (0: nothing is sent).
    void SendTo(int port) { destination_ = port; }
    // Sends telephone event `event` for 100 ms under payload number `pt` at `clock` Hz.
    void SendEvent(int pt, int event, int clock)
    {
        // Replaces any event still pending. It stays inactive with ticks 0 until the sender
        // thread's next frame takes it up, and only when pt is above 0.
        std::lock_guard lock(mutex_);
        pendingEvent_ = {pt, event, clock, 0, false};
    }

    // Forgets what arrived so far.
    void Reset()
    {
        // Leaves a pending or running outgoing event alone; only the received counts, audio and
        // events are cleared.
        std::lock_guard lock(mutex_);
        voicePackets_ = 0;
        rtcpPackets_ = 0;
        pcm_.clear();
        events_.clear();
    }
    int VoicePackets()
    {
        std::lock_guard lock(mutex_);
        return voicePackets_;
    }
    int RtcpPackets()
    {
        std::lock_guard lock(mutex_);
        return rtcpPackets_;
    }
    std::vector<ReceivedEvent> Events()
    {
        std::lock_guard lock(mutex_);
        return events_;
    }
    // Share of the decoded µ-law audio's energy at `hz` (0 when nothing or silence arrived).
    double ToneShare(double hz)
    {
        std::lock_guard lock(mutex_);
        // Quiet input (rms below 100 in 16-bit linear units) counts as silence. Otherwise the
        // Goertzel power at `hz` over 8000 Hz samples is scaled by twice over the mean power (rms
        // squared).
        const double rms = testing::Rms(pcm_.data(), pcm_.size());
        if (pcm_.empty() || rms < 100.0) {
            return 0.0;
        }
        return 2.0 * testing::Goertzel(pcm_.data(), pcm_.size(), hz, 8000) / (rms * rms);
    }

private:
    // The one outgoing event. pt, event and clock come from SendEvent. ticks counts the frames
    // taken while it runs, and active is set when the sender starts it. An all-zero value means
    // nothing is pending.
    struct Event {
        int pt;
        int event;
        int clock;
        int ticks;
        bool active;
    };

    // The RTP counters and the tone phase live only on this thread and are passed by reference
    // into SendFrame. `next` moves by exactly 20 ms per frame from the start time, so the pace
    // does not drift with loop delays.
    void Run()
    {
        uint16_t sequence = 1;
        uint32_t timestamp = 0;
        uint32_t eventTimestamp = 0;
        double phase = 0.0;
        auto next = std::chrono::steady_clock::now();
        while (!stop_) {
            const auto now = std::chrono::steady_clock::now();
            // When the loop falls behind, `next` stays in the past and one frame goes out per pass
            // until it catches up.
            if (now >= next) {
                next += std::chrono::milliseconds(20);
                SendFrame(sequence, timestamp, eventTimestamp, phase);
            }
            pollfd p{fd_, POLLIN, 0};
            if (poll(&p, 1, 5) == 1) {
                Receive();
            }
        }
    }

    void SendFrame(uint16_t& sequence, uint32_t& timestamp, uint32_t& eventTimestamp, double& phase)
    {
        // The destination is read once, so one frame never mixes two ports.
        const int to = destination_;
        uint8_t packet[voice::kRtpHeaderSize + 160];
        Event event;
        {
            std::lock_guard lock(mutex_);
            // An event starting now freezes eventTimestamp at the current media timestamp, and
            // every packet of that event carries it.
            if (!pendingEvent_.active && pendingEvent_.pt > 0) {
                pendingEvent_.active = true;
                eventTimestamp = timestamp;
            }
            event = pendingEvent_;
            // The copy is taken before the increment, so frames carry ticks 0, 1, 2 and so on. The
            // event is cleared after the frame with ticks 7, and it advances even when `to` is 0
            // and nothing is sent.
            if (pendingEvent_.active && ++pendingEvent_.ticks >= 8) {
                pendingEvent_ = {};
            }
        }
        if (to > 0 && event.active) {
            // 100 ms: five packets, the last three marked as the end (RFC 4733 §2.5).
            voice::TelephoneEventPayload payload{};
            payload.event = static_cast<uint8_t>(event.event);
            payload.volume = 10;
            payload.end = event.ticks >= 5;
            // The duration grows 20 ms per frame and then holds. At clock 8000, ticks 0 to 4 give
            // 160, 320, 480, 640 and 800. Every later tick repeats 800 (100 ms) with the end bit
            // set.
            payload.duration =
                static_cast<uint16_t>(std::min(event.ticks + 1, 5) * event.clock / 50);
            // The marker bit is set only on the event's first packet. The SSRC matches the voice
            // packets.
            voice::WriteRtpHeader(packet, event.ticks == 0, static_cast<uint8_t>(event.pt),
                                  sequence++, eventTimestamp, 0x5eed);
            voice::WriteTelephoneEvent(packet + voice::kRtpHeaderSize, payload);
            SendUdp(packet, voice::kRtpHeaderSize + 4, to);
        } else if (to > 0) {
            voice::WriteRtpHeader(packet, false, 0, sequence++, timestamp, 0x5eed);
            // Each step adds 2π·1000/8000 = π/4, which is 8 samples per cycle, so a 160-sample
            // frame holds 20 cycles of the 1000 Hz tone at amplitude 9000. The phase carries over
            // between frames, so the tone runs on without a break.
            for (int i = 0; i < 160; ++i) {
                const double sample = 9000.0 * std::sin(phase);
                phase += 2.0 * std::numbers::pi * 1000.0 / 8000.0;
                packet[voice::kRtpHeaderSize + i] =
                    voice::LinearToUlaw(static_cast<int16_t>(std::lround(sample)));
            }
            SendUdp(packet, sizeof(packet), to);
        }
        // The media clock advances 160 samples on every frame, including event frames and frames
        // with no destination.
        timestamp += 160;
    }

    void SendUdp(const uint8_t* data, size_t length, int port)
    {
        sockaddr_in to{};
        to.sin_family = AF_INET;
        to.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
        to.sin_port = htons(static_cast<uint16_t>(port));
        // The result of sendto is not checked; a failed send just drops the frame.
        sendto(fd_, data, length, 0, reinterpret_cast<sockaddr*>(&to), sizeof to);
    }

    void Receive()
    {
        uint8_t buffer[2048];
        const ssize_t n = recv(fd_, buffer, sizeof(buffer), 0);
        if (n <= 0) {
            return;
        }
        const auto length = static_cast<size_t>(n);
        std::lock_guard lock(mutex_);
        // RTCP is recognised before any RTP parsing and is only counted.
        if (voice::LooksLikeRtcp(buffer, length)) {
            ++rtcpPackets_;
            return;
        }
        const auto header = voice::ParseRtpHeader(buffer, length);
        if (!header) {
            return;
        }
        const uint8_t* payload = buffer + header->headerLength;
        // Only a 4-byte payload under a dynamic type (96 or above) that parses as a telephone
        // event is recorded as one. Anything else falls through and counts as voice.
        if (header->payloadLength == 4 && header->payloadType >= 96) {
            if (auto event = voice::ParseTelephoneEvent(payload, 4)) {
                events_.push_back({header->payloadType, event->event, event->duration, event->end});
                return;
            }
        }
        ++voicePackets_;
        // Only payload type 0 (µ-law) is decoded into pcm_, so ToneShare sees PCMU audio alone.
        if (header->payloadType == 0) {
            for (size_t i = 0; i < header->payloadLength; ++i) {
                pcm_.push_back(voice::UlawToLinear(payload[i]));
            }
        }
    }

    // This field must stay declared before fd_. A default initializer that ran later would
    // overwrite the port that BindLoopbackUdp reported.
    int port_ = 0;
    int fd_;
    // The test thread writes these two while the sender thread reads them. Everything below up to
    // events_ is guarded by mutex_.
    std::atomic<bool> stop_{false};
    std::atomic<int> destination_{0};
    std::mutex mutex_;
    Event pendingEvent_{};
    int voicePackets_ = 0;
    int rtcpPackets_ = 0;
    std::vector<int16_t> pcm_;
    std::vector<ReceivedEvent> events_;
    // Declared last, so the thread object is built after every member that Run uses.
    std::thread thread_;
};

}  // namespace orvale::test
