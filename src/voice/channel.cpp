// SPDX-License-Identifier: GPL-3.0-or-later
// Voice channel: configuration, the receive path (sockets, decryption, RTP parsing, statistics,
// telephone events, jitter buffer) and playout.
#include "voice/channel.h"

#include <poll.h>
#include <sys/eventfd.h>
#include <unistd.h>

#include <algorithm>
#include <cmath>
#include <cstring>
#include <random>

#include "common/log.h"
#include "voice/rtp/rtcp_packet.h"
#include "voice/rtp/rtp_packet.h"

namespace orvale::voice {
namespace {

// Kind and RTP clock of every codec of the list, by index: the receive path reads them per
// packet without comparing names.
struct CodecTraits {
    CodecKind kind;
    int clock;
};
// Built once on first use, in CodecList order, so a codec index from the payload map also indexes
// this table.
const std::vector<CodecTraits>& Traits()
{
    static const std::vector<CodecTraits> traits = [] {
        std::vector<CodecTraits> out;
        for (const CodecInst& codec : CodecList()) {
            out.push_back({KindOf(codec), RtpClockRate(codec)});
        }
        return out;
    }();
    return traits;
}

// One shared generator behind a mutex, because channels may be constructed from different threads.
// It seeds each channel's SSRC, first sequence number and first timestamp.
uint32_t RandomWord()
{
    static std::mutex mutex;
    static std::mt19937 generator{std::random_device{}()};
    std::lock_guard lock(mutex);
    return generator();
}

}  // namespace

// The jitter buffer calls this adapter from Get, which MixPlayout runs with `mutex_` held. That is
// why it can call DecoderLocked and use the resampler map directly.
class Channel::Decoding final : public JitterBuffer::Decoding {
public:
    explicit Decoding(Channel& channel) : channel_(channel) {}
    AudioDecoder* DecoderFor(int payloadType) override
    {
        return channel_.DecoderLocked(payloadType);
    }
    void ToEngineRate(int payloadType, const int16_t* pcm, size_t samples, int rate,
                      std::vector<int16_t>& out) override
    {
        // One resampler per payload number. It is created on first use and kept, so its state
        // carries across frames. SetPayloadTypes clears the map.
        auto& resampler = channel_.playoutResamplers_[payloadType];
        if (!resampler) {
            resampler = std::make_unique<Resampler>();
        }
        resampler->Process(pcm, samples, rate, kEngineRate, out);
    }

private:
    Channel& channel_;
};

Channel::Channel(int id)
    : id_(id),
      ssrc_(RandomWord()),
      sequence_(static_cast<uint16_t>(RandomWord())),
      timestamp_(RandomWord()),
      start_(Clock::now())
{
    // Default map: each payload number points to the first codec in the list that uses it. Later
    // duplicates and numbers outside 0..kPayloadNumbers-1 stay unmapped. Every telephone-event
    // entry is also recorded with its clock rate.
    payloadCodec_.fill(-1);
    const auto& list = CodecList();
    for (size_t i = 0; i < list.size(); ++i) {
        const int number = list[i].pltype;
        if (number >= 0 && number < kPayloadNumbers &&
            payloadCodec_[static_cast<size_t>(number)] < 0) {
            payloadCodec_[static_cast<size_t>(number)] = static_cast<int8_t>(i);
        }
        if (KindOf(list[i]) == CodecKind::kTelephoneEvent) {
            eventPayloads_.push_back({number, list[i].plfreq});
        }
    }
    // The first codec of the list is the initial send codec.
    SetSendCodec(list[0]);
}

// All or nothing: the new map is built locally and installed only when every entry names a known
// codec with a payload number in range. Otherwise it returns false and the old map stays. If two
// entries share a number, the later one wins.
bool Channel::SetPayloadTypes(const std::vector<CodecInst>& payloads)
{
    std::array<int8_t, kPayloadNumbers> map;
    map.fill(-1);
    std::vector<EventPayload> eventPayloads;
    for (const CodecInst& payload : payloads) {
        const int index = FindCodec(payload);
        if (index < 0 || payload.pltype < 0 || payload.pltype >= kPayloadNumbers) {
            return false;
        }
        map[static_cast<size_t>(payload.pltype)] = static_cast<int8_t>(index);
        const CodecInst& entry = CodecList()[static_cast<size_t>(index)];
        if (KindOf(entry) == CodecKind::kTelephoneEvent) {
            eventPayloads.push_back({payload.pltype, entry.plfreq});
        }
    }
    std::lock_guard lock(mutex_);
    payloadCodec_ = map;
    eventPayloads_ = std::move(eventPayloads);
    // Decoders and resamplers are kept per payload number, which may now name another codec.
    decoders_.clear();
    playoutResamplers_.clear();
    // Queued packets and the last received payload may belong to the old mapping. RecCodec fails
    // until the next audio packet arrives.
    jitter_.Reset();
    recPayload_ = -1;
    return true;
}

// Both worker paths stop before the eventfd is closed, because the receive loop polls it.
Channel::~Channel()
{
    StopSend();
    StopReceive();
    if (stopFd_ >= 0) {
        close(stopFd_);
    }
}

bool Channel::SetLocalReceiver(int port, int rtcpPort, const std::string& ip)
{
    // Checked without the mutex. The sockets must not be rebound while ReceiveLoop polls their
    // descriptors.
    if (receiving_) {
        return false;  // not while the receiver runs
    }
    std::lock_guard lock(mutex_);
    if (!rtpSocket_.Bind(ip, port)) {
        LogWarning("voice channel %d: cannot bind RTP port %d", id_, port);
        return false;
    }
    const int boundPort = rtpSocket_.LocalPort();
    // The default RTCP port is one above the RTP port actually bound, read back from the socket.
    // Example: 5004 gives 5005, while 65535 gives 65536, which is rejected.
    const int rtcp = rtcpPort >= 0 ? rtcpPort : boundPort + 1;
    if (rtcp > 65535 || !rtcpSocket_.Bind(ip, rtcp)) {
        LogWarning("voice channel %d: cannot bind RTCP port %d", id_, rtcp);
        // The RTP socket is closed again, so a failed call never leaves it bound on its own.
        rtpSocket_.Close();
        return false;
    }
    return true;
}

int Channel::LocalPort()
{
    std::lock_guard lock(mutex_);
    return rtpSocket_.LocalPort();
}

bool Channel::SetSendDestination(int port, const std::string& ip, int sourcePort, int rtcpPort)
{
    std::lock_guard lock(mutex_);
    const UdpAddress rtp = MakeUdpAddress(ip, port);
    const UdpAddress rtcp = MakeUdpAddress(ip, rtcpPort >= 0 ? rtcpPort : port + 1);
    // Both addresses are checked before either is stored. A failed source-port bind still returns
    // false, but by then the new destinations are already set.
    if (!rtp.valid() || !rtcp.valid()) {
        return false;
    }
    rtpDestination_ = rtp;
    rtcpDestination_ = rtcp;
    if (sourcePort >= 0) {
        if (!sendSocket_.Bind("", sourcePort)) {
            return false;
        }
    }
    return true;
}

bool Channel::StartReceive()
{
    if (receiving_) {
        return true;
    }
    {
        std::lock_guard lock(mutex_);
        // Receiving needs a bound RTP socket (SetLocalReceiver).
        if (!rtpSocket_.open()) {
            return false;
        }
    }
    // The eventfd is created once, reused across restarts and closed only by the destructor.
    if (stopFd_ < 0) {
        stopFd_ = eventfd(0, EFD_CLOEXEC | EFD_NONBLOCK);
        if (stopFd_ < 0) {
            return false;
        }
    }
    // The flags are set before the thread starts, so the loop does not exit at once.
    stopReceiver_ = false;
    receiving_ = true;
    receiver_ = std::thread([this] { ReceiveLoop(); });
    return true;
}

void Channel::StopReceive()
{
    if (!receiving_) {
        return;
    }
    stopReceiver_ = true;
    const uint64_t one = 1;
    // The write makes the eventfd readable, which ends the receiver's infinite poll.
    if (write(stopFd_, &one, sizeof(one)) < 0) {
        LogWarning("voice channel %d: cannot wake the receiver", id_);
    }
    if (receiver_.joinable()) {
        receiver_.join();
    }
    uint64_t count = 0;
    // The counter must be emptied. Otherwise, after a restart, poll would report the eventfd at
    // once and the loop would spin on `continue`.
    while (read(stopFd_, &count, sizeof(count)) > 0) {
        // drained: a later StartReceive sleeps again
    }
    receiving_ = false;
}

void Channel::ReceiveLoop()
{
    // The extra 64 bytes let an oversized datagram show up as longer than kMaxPacketSize and be
    // dropped, instead of arriving cut to a size that looks valid.
    uint8_t buffer[kMaxPacketSize + 64];
    while (!stopReceiver_) {
        // Woken by packets and by StopReceive only: a time-out would cost a wake-up per packet
        // interval whenever it fires just before the next packet.
        pollfd fds[3] = {
            {rtpSocket_.fd(), POLLIN, 0}, {rtcpSocket_.fd(), POLLIN, 0}, {stopFd_, POLLIN, 0}};
        const int ready = poll(fds, 3, -1);
        // A stop wake goes back to the loop test and ends the thread, even if packets are ready in
        // the same round. Poll errors simply retry.
        if (ready <= 0 || (fds[2].revents & POLLIN) != 0) {
            continue;
        }
        if (fds[0].revents & POLLIN) {
            int length;
            // Reads until the socket reports no more data, so one wake handles a burst of
            // datagrams.
            while ((length = rtpSocket_.Receive(buffer, sizeof(buffer), nullptr)) > 0) {
                if (static_cast<size_t>(length) <= kMaxPacketSize) {
                    ReceivedRtp(buffer, static_cast<size_t>(length));
                }
            }
        }
        if (fds[1].revents & POLLIN) {
            int length;
            while ((length = rtcpSocket_.Receive(buffer, sizeof(buffer), nullptr)) > 0) {
                if (static_cast<size_t>(length) <= kMaxPacketSize) {
                    ReceivedRtcp(buffer, static_cast<size_t>(length));
                }
            }
        }
    }
}

void Channel::StartPlayout()
{
    std::lock_guard lock(mutex_);
    // The buffer is reset only when playout starts from stopped, so repeated calls keep buffered
    // audio.
    if (!playing_) {
        jitter_.Reset();
    }
    playing_ = true;
}

void Channel::StopPlayout()
{
    playing_ = false;
}

void Channel::SetHold(bool enable, int mode)
{
    std::lock_guard lock(mutex_);
    // Mode 0 selects both directions, 1 send only, 2 playout only. Any other mode selects neither.
    const bool send = mode == 0 || mode == 1;
    const bool play = mode == 0 || mode == 2;
    // Enabling only adds holds and disabling clears only the chosen ones. Example: (true,1) then
    // (true,2) holds both; (false,1) then leaves playout held.
    if (enable) {
        holdSend_ = holdSend_ || send;
        holdPlay_ = holdPlay_ || play;
    } else {
        if (send) {
            holdSend_ = false;
        }
        if (play && holdPlay_) {
            holdPlay_ = false;
            jitter_.Reset();  // start fresh instead of playing what piled up
        }
    }
}

void Channel::GetHold(bool& enabled, int& mode)
{
    std::lock_guard lock(mutex_);
    enabled = holdSend_ || holdPlay_;
    // Both held gives 0, send only 1, playout only 2. Nothing held also gives 0, with `enabled`
    // false.
    mode = (holdSend_ && holdPlay_) ? 0 : (holdSend_ ? 1 : (holdPlay_ ? 2 : 0));
}

bool Channel::RecCodec(CodecInst& codec)
{
    std::lock_guard lock(mutex_);
    const int index = CodecIndexLocked(recPayload_);
    if (index < 0) {
        return false;
    }
    codec = CodecList()[static_cast<size_t>(index)];
    // Reports the payload number the peer actually used, which may differ from the list entry's.
    codec.pltype = recPayload_;
    return true;
}

void Channel::SetTelephoneEventObserver(TelephoneEventObserver* observer)
{
    eventObserver_.Set(observer);
}

void Channel::SetExternalTransport(Transport* transport)
{
    transport_.Set(transport);
}

bool Channel::hasExternalTransport()
{
    return transport_.Get() != nullptr;
}

void Channel::SetEncryption(Encryption* encryption)
{
    encryption_.Set(encryption);
}

bool Channel::hasEncryption()
{
    return encryption_.Get() != nullptr;
}

void Channel::SetRtpObserver(RtpObserver* observer)
{
    rtpObserver_.Set(observer);
}

bool Channel::hasRtpObserver()
{
    return rtpObserver_.Get() != nullptr;
}

int Channel::PlayoutDelayMs()
{
    std::lock_guard lock(mutex_);
    return jitter_.DelayMs();
}

bool Channel::StartRecordingPlayout(const std::string& path, long maxBytes)
{
    return playoutRecorder_.Start(path, maxBytes);
}

// Decoders are created lazily per payload number and cached. A codec without a decoder returns
// null and is not cached, so it is tried again on the next packet.
AudioDecoder* Channel::DecoderLocked(int payloadType)
{
    auto found = decoders_.find(payloadType);
    if (found != decoders_.end()) {
        return found->second.get();
    }
    const int index = CodecIndexLocked(payloadType);
    if (index < 0) {
        return nullptr;
    }
    auto decoder = CreateDecoder(CodecList()[static_cast<size_t>(index)]);
    AudioDecoder* result = decoder.get();
    if (decoder) {
        decoders_[payloadType] = std::move(decoder);
    }
    return result;
}

// Runs outside `mutex_`. Without encryption it returns the input unchanged. Otherwise it copies
// the packet into a local buffer, so the callback gets separate input and output, and it drops the
// packet when the plaintext is empty or longer than the ciphertext.
const uint8_t* Channel::Decrypt(bool rtcp, const uint8_t* data, size_t& length, uint8_t* plain)
{
    return encryption_.Use([&](Encryption* encryption) -> const uint8_t* {
        if (encryption == nullptr) {
            return data;
        }
        uint8_t in[kMaxPacketSize];
        std::memcpy(in, data, length);
        int outLength = 0;
        if (rtcp) {
            encryption->decrypt_rtcp(id_, in, plain, static_cast<int>(length), &outLength);
        } else {
            encryption->decrypt(id_, in, plain, static_cast<int>(length), &outLength);
        }
        if (outLength <= 0 || static_cast<size_t>(outLength) > length) {
            return nullptr;
        }
        length = static_cast<size_t>(outLength);
        return plain;
    });
}

// Called after `mutex_` is released, so observer callbacks never run with the channel lock held.
void Channel::Notify(const Notices& notices)
{
    if (notices.ssrcChanged || !notices.csrcs.empty()) {
        rtpObserver_.Use([&](RtpObserver* observer) {
            if (observer == nullptr) {
                return;
            }
            if (notices.ssrcChanged) {
                observer->OnIncomingSSRCChanged(id_, notices.ssrc);
            }
            for (const auto& [csrc, added] : notices.csrcs) {
                observer->OnIncomingCSRCChanged(id_, csrc, added);
            }
        });
    }
    if (notices.eventCount > 0) {
        eventObserver_.Use([&](TelephoneEventObserver* observer) {
            for (int i = 0; observer != nullptr && i < notices.eventCount; ++i) {
                const auto& [event, end] = notices.events[static_cast<size_t>(i)];
                observer->OnReceivedTelephoneEvent(id_, event, end);
            }
        });
    }
}

int Channel::ReceivedRtp(const uint8_t* data, size_t length)
{
    if (length == 0 || length > kMaxPacketSize) {
        return -1;
    }
    uint8_t plain[kMaxPacketSize];
    const uint8_t* packet = Decrypt(false, data, length, plain);
    if (packet == nullptr) {
        return -1;
    }
    Notices notices;
    int result = 0;
    {
        std::lock_guard lock(mutex_);
        // The test runs on the decrypted bytes, so multiplexed RTCP is recognised whether or not
        // encryption is set.
        if (LooksLikeRtcp(packet, length)) {  // RTCP multiplexed on the RTP port (RFC 5761)
            HandleRtcpLocked(packet, length);
            return 0;
        }
        result = HandleRtpLocked(packet, length, notices);
    }
    Notify(notices);
    return result;
}

int Channel::HandleRtpLocked(const uint8_t* data, size_t length, Notices& notices)
{
    const auto header = ParseRtpHeader(data, length);
    if (!header) {
        return -1;
    }
    const int index = CodecIndexLocked(header->payloadType);
    if (index < 0) {
        return -1;  // not a payload number of this call
    }
    const CodecTraits& traits = Traits()[static_cast<size_t>(index)];
    const CodecKind kind = traits.kind;

    // A first or new SSRC resets statistics, the jitter buffer, the timestamp timeline and event
    // tracking. Only a change after the first source is reported.
    if (!haveRemote_ || header->ssrc != remoteSsrc_) {
        const bool changed = haveRemote_;
        haveRemote_ = true;
        remoteSsrc_ = header->ssrc;
        stats_.Reset();
        jitter_.Reset();
        haveTimestamp_ = false;
        haveEvent_ = false;
        if (changed) {
            notices.ssrcChanged = true;
            notices.ssrc = header->ssrc;
        }
    }
    // The CSRC list is compared with the last one: additions are noted first, then removals.
    const std::vector<uint32_t> csrcs(header->csrcs, header->csrcs + header->csrcCount);
    if (csrcs != remoteCsrcs_) {
        for (uint32_t csrc : csrcs) {
            if (std::find(remoteCsrcs_.begin(), remoteCsrcs_.end(), csrc) == remoteCsrcs_.end()) {
                notices.csrcs.emplace_back(csrc, true);
            }
        }
        for (uint32_t csrc : remoteCsrcs_) {
            if (std::find(csrcs.begin(), csrcs.end(), csrc) == csrcs.end()) {
                notices.csrcs.emplace_back(csrc, false);
            }
        }
        remoteCsrcs_ = csrcs;
    }

    const uint8_t* payload = data + header->headerLength;
    const size_t payloadLength = header->payloadLength;
    // Audio and comfort noise use their own clock. Events and redundancy use the current audio
    // clock, so arrival times stay on one time base, and fall back to their own clock before any
    // audio.
    const int clock = kind == CodecKind::kAudio || kind == CodecKind::kComfortNoise
                          ? traits.clock
                          : (recClock_ > 0 ? recClock_ : traits.clock);
    // Arrival time since the channel started, in RTP clock units. Example: 0.5 s at 8000 Hz gives
    // 4000.
    const double arrival = std::chrono::duration<double>(Clock::now() - start_).count() * clock;
    stats_.OnPacket(header->sequence, header->timestamp, arrival,
                    static_cast<uint32_t>(payloadLength));

    if (kind == CodecKind::kTelephoneEvent) {
        HandleEventLocked(payload, payloadLength, header->timestamp, notices);
        return 0;  // events are never decoded as audio
    }
    // Redundancy packets count in the statistics but are discarded.
    if (kind == CodecKind::kRedundancy) {
        return 0;
    }
    if (kind == CodecKind::kAudio) {
        recPayload_ = header->payloadType;
    }
    if (clock != recClock_) {
        // Another clock: the timeline starts again.
        recClock_ = clock;
        haveTimestamp_ = false;
        jitter_.Reset();
    }
    // While stopped or held, packets still update statistics, the codec and the clock, but are not
    // buffered.
    if (!playing_ || holdPlay_) {
        return 0;
    }
    AudioDecoder* decoder = DecoderLocked(header->payloadType);
    if (decoder == nullptr) {
        return -1;
    }
    const int samples = decoder->PacketSamples(payload, payloadLength);
    if (samples <= 0) {
        return -1;
    }
    int64_t extended;
    // Timestamps are unwrapped with a signed 32-bit delta from the highest one seen. Example: last
    // 0xFFFFFF00, new 0x00000100 gives +512, so the extended value passes 2^32. An older packet
    // gives a negative delta and does not move the high mark.
    if (!haveTimestamp_) {
        haveTimestamp_ = true;
        lastTimestamp_ = header->timestamp;
        extendedTimestamp_ = static_cast<uint64_t>(header->timestamp);
        extended = static_cast<int64_t>(extendedTimestamp_);
    } else {
        const int32_t delta = static_cast<int32_t>(header->timestamp - lastTimestamp_);
        extended = static_cast<int64_t>(extendedTimestamp_) + delta;
        if (delta > 0) {
            lastTimestamp_ = header->timestamp;
            extendedTimestamp_ = static_cast<uint64_t>(extended);
        }
    }
    // Converts the timestamp to engine-rate units. Example: extended 16000 at clock 8000 is 2 s,
    // giving 2 × kEngineRate. The result wraps in 32 bits.
    const uint32_t units = static_cast<uint32_t>(static_cast<uint64_t>(extended) * kEngineRate /
                                                 static_cast<uint64_t>(clock));
    // The packet's length in engine-rate units, from the decoded sample count at the decoder's PCM
    // rate.
    const uint32_t span =
        static_cast<uint32_t>(static_cast<int64_t>(samples) * kEngineRate / decoder->PcmRate());
    jitter_.Put(payload, payloadLength, units, span, header->payloadType);
    return 0;
}

void Channel::HandleEventLocked(const uint8_t* payload, size_t length, uint32_t timestamp,
                                Notices& notices)
{
    const auto event = ParseTelephoneEvent(payload, length);
    if (!event) {
        return;
    }
    // A new timestamp starts a new event, reported once as started. A single packet can add both a
    // start and an end notice.
    const bool fresh = !haveEvent_ || timestamp != eventTimestamp_;
    if (fresh) {
        haveEvent_ = true;
        eventTimestamp_ = timestamp;
        eventEnded_ = false;
        notices.events[static_cast<size_t>(notices.eventCount++)] = {event->event, false};
    }
    if (event->end && !eventEnded_) {
        eventEnded_ = true;  // the end packet is sent three times; report it once
        notices.events[static_cast<size_t>(notices.eventCount++)] = {event->event, true};
    }
}

int Channel::ReceivedRtcp(const uint8_t* data, size_t length)
{
    if (length == 0 || length > kMaxPacketSize) {
        return -1;
    }
    uint8_t plain[kMaxPacketSize];
    const uint8_t* packet = Decrypt(true, data, length, plain);
    if (packet == nullptr) {
        return -1;
    }
    std::lock_guard lock(mutex_);
    HandleRtcpLocked(packet, length);
    return 0;
}

// Each valid packet is counted. A sender report stores the middle 32 bits of its NTP time and its
// arrival time. Report blocks about this channel's own SSRC give the round-trip time.
void Channel::HandleRtcpLocked(const uint8_t* data, size_t length)
{
    RtcpContent content;
    if (!ParseRtcp(data, length, content)) {
        return;
    }
    ++rtcpPacketsReceived_;
    const uint64_t now = NtpNow();
    if (content.hasSenderInfo) {
        lastSrMiddle_ = NtpMiddle(content.senderInfo.ntp);
        lastSrArrival_ = Clock::now();
    }
    for (const auto& block : content.blocks) {
        // A zero `lastSr` means the peer has not yet received a sender report from this channel.
        if (block.ssrc != ssrc_ || block.lastSr == 0) {
            continue;
        }
        // RFC 3550 §6.4.1: RTT = A - LSR - DLSR, in 1/65536 s.
        const uint32_t rtt = NtpMiddle(now) - block.lastSr - block.delaySinceSr;
        // Values of 60 s or more, including ones wrapped from a negative difference, are ignored.
        // Example: 0x8000 is half of 65536, so 500 ms.
        if (rtt < (60u << 16)) {
            rttMs_ = static_cast<int32_t>((static_cast<uint64_t>(rtt) * 1000) >> 16);
        }
    }
}

// Only the jitter-buffer read happens under the lock. Scaling, level metering, recording and
// mixing run outside it. The frame is added into a 32-bit mix, so summing channels does not clip
// here.
bool Channel::MixPlayout(int32_t* mix)
{
    int16_t frame[kFrameSamples];
    {
        std::lock_guard lock(mutex_);
        if (!playing_ || holdPlay_) {
            // A stopped or held channel returns false and its output level drops to zero.
            outputLevel_.Clear();
            return false;
        }
        Decoding decoding(*this);
        jitter_.Get(frame, decoding);
    }
    // Read once, so the whole frame uses one value even if the scaling changes meanwhile.
    const float scaling = outputScaling_;
    if (scaling != 1.0f) {
        for (size_t i = 0; i < kFrameSamples; ++i) {
            // Rounding then clamping to the int16 range makes gains above 1 saturate instead of
            // wrapping.
            const float value = std::round(frame[i] * scaling);
            frame[i] = static_cast<int16_t>(std::clamp(value, -32768.0f, 32767.0f));
        }
    }
    outputLevel_.Update(frame, kFrameSamples);
    playoutRecorder_.Write(frame, kFrameSamples);
    for (size_t i = 0; i < kFrameSamples; ++i) {
        mix[i] += frame[i];
    }
    return true;
}

}  // namespace orvale::voice
