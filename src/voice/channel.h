// SPDX-License-Identifier: GPL-3.0-or-later
// One voice channel: send path (encoder, RTP packetiser, telephone events), receive path (RTP
// parser, statistics, jitter buffer, decoders), RTCP, sockets or external transport, and the
// external encryption hook.
#pragma once

#include <array>
#include <atomic>
#include <chrono>
#include <cstdint>
#include <map>
#include <memory>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

#include "voice/codecs/audio_codec.h"
#include "voice/hook_slot.h"
#include "voice/jitter_buffer.h"
#include "voice/pcm_file_recorder.h"
#include "voice/resampler.h"
#include "voice/rtp/receive_statistics.h"
#include "voice/speech_level.h"
#include "voice/telephone_event.h"
#include "voice/udp_socket.h"
#include "voice/voice_types.h"

namespace orvale::voice {

class Channel {
public:
    explicit Channel(int id);
    ~Channel();
    Channel(const Channel&) = delete;
    Channel& operator=(const Channel&) = delete;

    int id() const { return id_; }

    // --- control thread ---
    bool SetLocalReceiver(int port, int rtcpPort, const std::string& ip);
    int LocalPort();
    bool SetSendDestination(int port, const std::string& ip, int sourcePort, int rtcpPort);
    bool StartReceive();
    void StopReceive();
    void StartPlayout();
    void StopPlayout();
    bool StartSend();
    void StopSend();
    bool sending() const { return sending_; }
    bool playing() const { return playing_; }
    void SetHold(bool enable, int mode);
    void GetHold(bool& enabled, int& mode);
    // The payload numbers of this channel's call: each entry names a codec of the list by name
    // and frequency and gives the number it carries. Received packets with any other number are
    // dropped; telephone events go out under the number of the telephone-event entry (none: no
    // out-of-band events). Until this is called the list's own numbers apply.
    bool SetPayloadTypes(const std::vector<CodecInst>& payloads);
    // The codec of the list with the descriptor's name and frequency (by payload number when the
    // name is empty), sent under the descriptor's payload number.
    bool SetSendCodec(const CodecInst& codec);
    CodecInst SendCodec();
    bool RecCodec(CodecInst& codec);
    void SetInputMute(bool mute) { inputMute_ = mute; }
    bool inputMute() const { return inputMute_; }
    void SetOutputScaling(float scaling) { outputScaling_ = scaling; }
    float outputScaling() const { return outputScaling_; }
    unsigned int SpeechOutputLevel() const { return outputLevel_.level(); }
    bool SendTelephoneEvent(int event, bool outOfBand, int lengthMs, int attenuationDb);
    void SetTelephoneEventObserver(TelephoneEventObserver* observer);
    void SetExternalTransport(Transport* transport);
    bool hasExternalTransport();
    void SetEncryption(Encryption* encryption);
    bool hasEncryption();
    void SetRtpObserver(RtpObserver* observer);
    bool hasRtpObserver();
    void GetStatistics(CallStatistics& stats);
    void SetRtcpInterval(int milliseconds);
    void SetInitTimestamp(uint32_t timestamp);
    void SetInitSequence(uint16_t sequence);
    int PlayoutDelayMs();
    bool StartRecordingPlayout(const std::string& path, long maxBytes);
    void StopRecordingPlayout() { playoutRecorder_.Stop(); }

    // --- packets in (socket thread, or the caller injecting) ---
    int ReceivedRtp(const uint8_t* data, size_t length);
    int ReceivedRtcp(const uint8_t* data, size_t length);

    // --- audio thread, every 10 ms at 16 kHz ---
    // Adds this channel's playout to `mix` (saturating); false when it plays nothing.
    bool MixPlayout(int32_t* mix);
    void ProcessCapture(const int16_t* capture);
    // Sends RTCP when its time has come.
    void OnTick();

private:
    struct Outgoing {
        std::vector<uint8_t> bytes;
        bool rtcp;
    };
    using Clock = std::chrono::steady_clock;

    // Send path (channel_send.cpp); called with mutex_ held, packets collected in `out`.
    void EncodeLocked(const int16_t* capture, std::vector<Outgoing>& out);
    void SendEventLocked(std::vector<Outgoing>& out);
    void AddRtpLocked(bool marker, uint8_t payloadType, uint32_t timestamp, const uint8_t* payload,
                      size_t length, std::vector<Outgoing>& out);
    void AddRtcpLocked(bool bye, std::vector<Outgoing>& out);
    void ScheduleRtcpLocked();
    // Runs the encryption hook over the packets, then sends them; without mutex_ (the hooks and
    // the external transport may call back into the engine).
    void Deliver(std::vector<Outgoing>& packets);
    // The packet through the encryption hook in place; false when the hook refused it.
    bool Encrypt(Outgoing& packet);

    // Receive path (channel.cpp).
    void ReceiveLoop();
    // What a received packet has to tell the observers: gathered under mutex_, told after it.
    struct Notices {
        bool ssrcChanged = false;
        uint32_t ssrc = 0;
        std::vector<std::pair<uint32_t, bool>> csrcs;  // (CSRC, added)
        int eventCount = 0;
        std::array<std::pair<int, bool>, 2> events{};  // (event, end)
    };
    void Notify(const Notices& notices);
    // The packet after the encryption hook (into `plain`), or nullptr when it was refused.
    // Called without mutex_.
    const uint8_t* Decrypt(bool rtcp, const uint8_t* data, size_t& length, uint8_t* plain);
    int HandleRtpLocked(const uint8_t* data, size_t length, Notices& notices);
    void HandleEventLocked(const uint8_t* payload, size_t length, uint32_t timestamp,
                           Notices& notices);
    void HandleRtcpLocked(const uint8_t* data, size_t length);
    AudioDecoder* DecoderLocked(int payloadType);
    // Codec list index of a received payload number, -1 when the call does not use it.
    int CodecIndexLocked(int payloadType) const
    {
        return payloadType >= 0 && payloadType < kPayloadNumbers
                   ? payloadCodec_[static_cast<size_t>(payloadType)]
                   : -1;
    }

    class Decoding;

    const int id_;
    std::mutex mutex_;
    // Held while packets leave through the channel's own sockets, one sender at a time.
    std::mutex sendMutex_;

    // sockets
    UdpSocket rtpSocket_;
    UdpSocket rtcpSocket_;
    UdpSocket sendSocket_;  // used when there is no bound receive socket
    UdpAddress rtpDestination_;
    UdpAddress rtcpDestination_;
    std::thread receiver_;
    // Readable when the receiver must stop: it sleeps in poll without a time-out.
    int stopFd_ = -1;
    std::atomic<bool> stopReceiver_{false};
    std::atomic<bool> receiving_{false};

    // hooks
    // Called outside mutex_; replacing one waits for the calls of the old one to return.
    HookSlot<Transport*> transport_;
    HookSlot<Encryption*> encryption_;
    HookSlot<RtpObserver*> rtpObserver_;
    HookSlot<TelephoneEventObserver*> eventObserver_;

    // state
    std::atomic<bool> sending_{false};
    std::atomic<bool> playing_{false};
    bool holdSend_ = false;
    bool holdPlay_ = false;
    std::atomic<bool> inputMute_{false};
    std::atomic<float> outputScaling_{1.0f};

    // payload numbers of the call (RTP payload number -> codec list index, -1 = not used)
    static constexpr int kPayloadNumbers = 128;
    std::array<int8_t, kPayloadNumbers> payloadCodec_{};
    // Telephone-event numbers of the call with their clocks; events go out under the one at the
    // send codec's clock, else the first (RFC 4733 §2.1 wants the audio's clock).
    struct EventPayload {
        int number;
        int clock;
    };
    std::vector<EventPayload> eventPayloads_;

    // send path
    CodecInst sendCodec_{};
    int sendClock_ = 8000;  // RTP clock of the send codec
    std::unique_ptr<AudioEncoder> encoder_;
    Resampler captureResampler_;
    std::vector<int16_t> encodeBuffer_;
    uint32_t ssrc_;
    uint16_t sequence_;
    uint32_t timestamp_;
    bool firstPacket_ = true;
    uint32_t packetsSent_ = 0;
    uint32_t bytesSent_ = 0;
    Clock::time_point lastSendTime_{};
    DtmfTone inbandTone_;
    struct OutgoingEvent {
        bool active = false;
        int event = 0;
        int volume = 10;
        uint32_t timestamp = 0;
        int totalTicks = 0;
        int ticks = 0;
        int endsSent = 0;
        int payload = -1;
        int clock = 8000;
    } event_;

    // receive path
    ReceiveStatistics stats_;
    JitterBuffer jitter_;
    std::map<int, std::unique_ptr<AudioDecoder>> decoders_;
    std::map<int, std::unique_ptr<Resampler>> playoutResamplers_;
    bool haveRemote_ = false;
    uint32_t remoteSsrc_ = 0;
    std::vector<uint32_t> remoteCsrcs_;
    int recPayload_ = -1;
    int recClock_ = 0;
    bool haveTimestamp_ = false;
    uint32_t lastTimestamp_ = 0;
    uint64_t extendedTimestamp_ = 0;
    Clock::time_point start_;
    bool haveEvent_ = false;
    uint32_t eventTimestamp_ = 0;
    bool eventEnded_ = false;
    PcmFileRecorder playoutRecorder_;
    SpeechLevel outputLevel_;

    // RTCP
    int rtcpIntervalMs_ = 5000;
    Clock::time_point nextRtcp_{};
    uint32_t lastSrMiddle_ = 0;
    Clock::time_point lastSrArrival_{};
    int32_t rttMs_ = -1;
    uint32_t rtcpPacketsReceived_ = 0;
    bool reportedOnce_ = false;
};

}  // namespace orvale::voice
