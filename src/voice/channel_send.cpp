// SPDX-License-Identifier: GPL-3.0-or-later
// Voice channel, send side: encoding and RTP packetisation, RFC 4733 events, RTCP reports
// (RFC 3550 §6.4) and statistics, and delivery through the socket or the external transport.
#include <algorithm>
#include <cstring>
#include <random>

#include "common/log.h"
#include "voice/channel.h"
#include "voice/rtp/rtcp_packet.h"
#include "voice/rtp/rtp_packet.h"

namespace orvale::voice {
namespace {

// Each RFC 4733 event ends with this many end packets; SendEventLocked counts them in endsSent and
// then clears the event.
constexpr int kEventEndRepeats = 3;

// Scale factor in [0.5, 1.5) for the RTCP interval, so a 5000 ms interval gives a report after
// 2500 to 7500 ms. The generator is shared by all channels, so the static mutex serialises calls
// from different threads.
double Randomisation()
{
    static std::mutex mutex;
    static std::mt19937 generator{std::random_device{}()};
    std::lock_guard lock(mutex);
    return std::uniform_real_distribution<double>(0.5, 1.5)(generator);
}

}  // namespace

bool Channel::SetSendCodec(const CodecInst& codec)
{
    // A named descriptor is matched by name and frequency. An unnamed one is matched by payload
    // number against the list's own numbers.
    const int index = codec.plname[0] != '\0' ? FindCodec(codec) : FindCodecByPayload(codec.pltype);
    // The caller's payload number must fit RTP's 7-bit field, 0 to 127.
    if (index < 0 || codec.pltype < 0 || codec.pltype >= kPayloadNumbers) {
        return false;
    }
    const CodecInst& entry = CodecList()[static_cast<size_t>(index)];
    // The encoder is built before mutex_ is taken, so its construction does not hold up the audio
    // thread.
    auto encoder = CreateEncoder(entry);
    if (!encoder || entry.pacsize <= 0) {
        return false;  // telephone-event and red are not send codecs
    }
    std::lock_guard lock(mutex_);
    sendCodec_ = entry;
    // Only the payload number comes from the caller; everything else is the list entry's.
    sendCodec_.pltype = codec.pltype;  // the number this call carries the codec under
    sendClock_ = RtpClockRate(entry);
    encoder_ = std::move(encoder);
    // Queued samples were resampled for the previous encoder's PCM rate, so they are dropped.
    encodeBuffer_.clear();
    return true;
}

CodecInst Channel::SendCodec()
{
    std::lock_guard lock(mutex_);
    return sendCodec_;
}

// Calling this while already sending is a no-op that succeeds. Sending needs an external transport
// or a destination. Without a transport, packets leave through the bound receive socket, else
// through sendSocket_, which is opened here for the destination.
bool Channel::StartSend()
{
    std::lock_guard lock(mutex_);
    if (sending_) {
        return true;
    }
    if (transport_.Get() == nullptr && !rtpDestination_.valid()) {
        LogWarning("voice channel %d: no send destination", id_);
        return false;
    }
    if (transport_.Get() == nullptr && !rtpSocket_.open() && !sendSocket_.open() &&
        !sendSocket_.OpenFor(rtpDestination_)) {
        return false;
    }
    encodeBuffer_.clear();
    firstPacket_ = true;
    // The first report comes at half the interval, 2500 ms with the default 5000 ms. OnTick
    // randomises the reports after it.
    nextRtcp_ = Clock::now() + std::chrono::milliseconds(rtcpIntervalMs_ / 2);
    sending_ = true;
    return true;
}

// The BYE is built under mutex_ but delivered after it is released, because the hooks may call
// back into the engine. A channel that never sent a packet leaves without a BYE.
void Channel::StopSend()
{
    std::vector<Outgoing> out;
    {
        std::lock_guard lock(mutex_);
        if (!sending_) {
            return;
        }
        sending_ = false;
        if (packetsSent_ > 0) {
            AddRtcpLocked(true, out);  // BYE (RFC 3550 §6.6)
        }
        // A pending out-of-band event is dropped so it does not resume on the next StartSend.
        event_.active = false;
    }
    Deliver(out);
}

bool Channel::SendTelephoneEvent(int event, bool outOfBand, int lengthMs, int attenuationDb)
{
    if (event < 0 || event > 255 || lengthMs < 10 || lengthMs > 8000 || attenuationDb < 0 ||
        attenuationDb > 63) {
        return false;
    }
    std::lock_guard lock(mutex_);
    if (!sending_) {
        return false;
    }
    // The in-band tone is mixed into the captured audio by EncodeLocked.
    if (!outOfBand) {
        inbandTone_.Start(event, lengthMs, attenuationDb, kEngineRate);
        return event <= 15;
    }
    if (event_.active || eventPayloads_.empty()) {
        return false;  // one event at a time, and only when the call carries events
    }
    // The event goes out under the telephone-event number whose clock matches the send codec, else
    // the first one. With a send clock of 8000 and entries at 48000 and 8000, the 8000 entry is
    // used.
    event_ = OutgoingEvent{};
    event_.payload = eventPayloads_.front().number;
    event_.clock = eventPayloads_.front().clock;
    for (const EventPayload& candidate : eventPayloads_) {
        if (candidate.clock == sendClock_) {
            event_.payload = candidate.number;
            event_.clock = candidate.clock;
            break;
        }
    }
    event_.active = true;
    event_.event = event;
    event_.volume = attenuationDb;
    // Every packet of the event carries the audio timestamp at its start. totalTicks counts 10 ms
    // ticks, so 160 ms gives 16.
    event_.timestamp = timestamp_;
    event_.totalTicks = lengthMs / 10;
    return true;
}

void Channel::AddRtpLocked(bool marker, uint8_t payloadType, uint32_t timestamp,
                           const uint8_t* payload, size_t length, std::vector<Outgoing>& out)
{
    // An oversized payload is dropped without using up a sequence number.
    if (kRtpHeaderSize + length > kMaxPacketSize) {
        return;
    }
    uint8_t packet[kMaxPacketSize];
    WriteRtpHeader(packet, marker, payloadType, sequence_++, timestamp, ssrc_);
    std::memcpy(packet + kRtpHeaderSize, payload, length);
    int total = static_cast<int>(kRtpHeaderSize + length);
    ++packetsSent_;
    // Only payload bytes are counted, which is what the sender report's octet count carries.
    bytesSent_ += static_cast<uint32_t>(length);
    // AddRtcpLocked extrapolates the sender report's RTP time from this moment.
    lastSendTime_ = Clock::now();
    out.push_back({std::vector<uint8_t>(packet, packet + total), false});
}

// Runs once per 10 ms capture tick. For a 16-tick event it sends ticks 1, 2, 4 and so on up to 14,
// then 16, 17 and 18 as end packets. Duration is capped at the event length, so at 8000 Hz all
// three end packets carry 16 * 8000 / 100 = 1280. Only the first packet carries the marker.
void Channel::SendEventLocked(std::vector<Outgoing>& out)
{
    ++event_.ticks;
    const bool ending = event_.ticks >= event_.totalTicks;
    const int ticks = std::min(event_.ticks, event_.totalTicks);
    TelephoneEventPayload payload;
    payload.event = static_cast<uint8_t>(event_.event);
    payload.volume = static_cast<uint8_t>(event_.volume);
    // The 16-bit duration holds 1.3 s at 48 kHz; a longer event keeps the largest value.
    payload.duration = static_cast<uint16_t>(std::min(ticks * event_.clock / 100, 0xFFFF));
    payload.end = ending;
    // The first packet, every 20 ms after it, and the three end packets go out (RFC 4733 §2.5).
    if (!ending && event_.ticks != 1 && event_.ticks % 2 != 0) {
        return;
    }
    uint8_t bytes[kTelephoneEventSize];
    WriteTelephoneEvent(bytes, payload);
    AddRtpLocked(event_.ticks == 1, static_cast<uint8_t>(event_.payload), event_.timestamp, bytes,
                 sizeof(bytes), out);
    if (ending && ++event_.endsSent >= kEventEndRepeats) {
        event_.active = false;
    }
}

// Muting replaces the capture with silence, but an in-band tone is still mixed in after it.
// Samples pile up in encodeBuffer_ at the encoder's PCM rate until a whole packet's worth is
// there.
void Channel::EncodeLocked(const int16_t* capture, std::vector<Outgoing>& out)
{
    int16_t frame[kFrameSamples];
    if (inputMute_) {
        std::memset(frame, 0, sizeof(frame));
    } else {
        std::memcpy(frame, capture, sizeof(frame));
    }
    if (inbandTone_.active()) {
        inbandTone_.Mix(frame, kFrameSamples);
    }
    if (event_.active) {
        SendEventLocked(out);
    }
    const int pcmRate = encoder_->PcmRate();
    captureResampler_.Process(frame, kFrameSamples, kEngineRate, pcmRate, encodeBuffer_);
    // Samples per packet at the encoder's rate, and RTP clock ticks per packet. For G.722 with
    // pacsize 320 and plfreq 16000, the step is 320 * 8000 / 16000 = 160.
    const size_t perPacket = static_cast<size_t>(sendCodec_.pacsize) *
                             static_cast<size_t>(pcmRate) / static_cast<size_t>(sendCodec_.plfreq);
    const uint32_t step = static_cast<uint32_t>(static_cast<int64_t>(sendCodec_.pacsize) *
                                                sendClock_ / sendCodec_.plfreq);
    while (perPacket > 0 && encodeBuffer_.size() >= perPacket) {
        // During an out-of-band event the audio is consumed and the timestamp still advances
        // without sending. This keeps the timeline continuous around the event.
        if (!event_.active) {
            uint8_t payload[kMaxPacketSize];
            const int length =
                encoder_->Encode(encodeBuffer_.data(), perPacket, payload, sizeof(payload) - 64);
            if (length > 0) {
                AddRtpLocked(firstPacket_, static_cast<uint8_t>(sendCodec_.pltype), timestamp_,
                             payload, static_cast<size_t>(length), out);
                firstPacket_ = false;
            }
        }
        encodeBuffer_.erase(encodeBuffer_.begin(),
                            encodeBuffer_.begin() + static_cast<long>(perPacket));
        timestamp_ += step;
    }
}

void Channel::ProcessCapture(const int16_t* capture)
{
    std::vector<Outgoing> out;
    {
        std::lock_guard lock(mutex_);
        // Nothing is consumed while on hold or stopped, so the RTP timestamp does not advance
        // then.
        if (!sending_ || holdSend_ || !encoder_) {
            return;
        }
        EncodeLocked(capture, out);
    }
    Deliver(out);
}

void Channel::ScheduleRtcpLocked()
{
    const auto interval =
        std::chrono::duration<double, std::milli>(rtcpIntervalMs_ * Randomisation());
    nextRtcp_ = Clock::now() + std::chrono::duration_cast<Clock::duration>(interval);
}

// Sender info goes out when packets have been sent, and always in a BYE. One report block is added
// once a remote source has been seen.
void Channel::AddRtcpLocked(bool bye, std::vector<Outgoing>& out)
{
    SenderInfo sender;
    const bool isSender = sending_ && packetsSent_ > 0;
    if (isSender || bye) {
        sender.ntp = NtpNow();
        // The RTP time of this instant: the timeline of the last packet plus the time since.
        const double since = std::chrono::duration<double>(Clock::now() - lastSendTime_).count();
        // timestamp_ already points past the last packet. Adding the time since it was sent gives
        // the current RTP time, e.g. 0.25 s at 8000 Hz adds 2000.
        sender.rtpTimestamp = timestamp_ + static_cast<uint32_t>(since * sendClock_);
        sender.packetCount = packetsSent_;
        sender.octetCount = bytesSent_;
    }
    std::vector<ReportBlock> blocks;
    if (haveRemote_ && stats_.started()) {
        ReportBlock block = stats_.MakeReportBlock(remoteSsrc_);
        reportedOnce_ = true;
        // A lastSrMiddle_ of zero means no sender report has been received yet. The delay is in
        // units of 1/65536 s, so 0.5 s gives 32768.
        if (lastSrMiddle_ != 0) {
            block.lastSr = lastSrMiddle_;
            const double delay =
                std::chrono::duration<double>(Clock::now() - lastSrArrival_).count();
            block.delaySinceSr = static_cast<uint32_t>(delay * 65536.0);
        }
        blocks.push_back(block);
    }
    char cname[32];
    std::snprintf(cname, sizeof(cname), "orvale-%08x", ssrc_);
    std::vector<uint8_t> packet =
        BuildRtcp(ssrc_, (isSender || bye) ? &sender : nullptr, blocks, cname, bye);
    if (packet.size() > kMaxPacketSize) {
        return;
    }
    out.push_back({std::move(packet), true});
}

void Channel::OnTick()
{
    std::vector<Outgoing> out;
    {
        std::lock_guard lock(mutex_);
        // Reports continue while sending, while receiving from a known remote, or when a remote is
        // known over an external transport.
        const bool active =
            sending_ || (receiving_ && haveRemote_) || (haveRemote_ && transport_.Get() != nullptr);
        if (!active || Clock::now() < nextRtcp_) {
            return;
        }
        // A zero nextRtcp_ means no report was ever scheduled. Such a tick only schedules one, so
        // the first report waits a whole randomised interval.
        if (nextRtcp_ != Clock::time_point{}) {
            AddRtcpLocked(false, out);
        }
        ScheduleRtcpLocked();
    }
    Deliver(out);
}

bool Channel::Encrypt(Outgoing& packet)
{
    return encryption_.Use([&](Encryption* encryption) {
        if (encryption == nullptr) {
            return true;
        }
        const int length = static_cast<int>(packet.bytes.size());
        uint8_t scrambled[kMaxPacketSize];
        int outLength = 0;
        if (packet.rtcp) {
            encryption->encrypt_rtcp(id_, packet.bytes.data(), scrambled, length, &outLength);
        } else {
            encryption->encrypt(id_, packet.bytes.data(), scrambled, length, &outLength);
        }
        // The hook's output must be non-empty and no longer than its input; otherwise Deliver
        // drops the packet.
        if (outLength <= 0 || outLength > length) {
            return false;
        }
        packet.bytes.assign(scrambled, scrambled + outLength);
        return true;
    });
}

void Channel::Deliver(std::vector<Outgoing>& packets)
{
    // Refused packets are dropped one by one; the others still go.
    std::erase_if(packets, [this](Outgoing& packet) { return !Encrypt(packet); });
    if (packets.empty()) {
        return;
    }
    // An external transport takes every packet, and the channel's sockets are then left unused.
    const bool transported = transport_.Use([&](Transport* transport) {
        if (transport == nullptr) {
            return false;
        }
        for (const auto& packet : packets) {
            const int length = static_cast<int>(packet.bytes.size());
            if (packet.rtcp) {
                transport->SendRTCPPacket(id_, packet.bytes.data(), length);
            } else {
                transport->SendPacket(id_, packet.bytes.data(), length);
            }
        }
        return true;
    });
    if (transported) {
        return;
    }
    // sendMutex_ keeps the audio, control and tick threads from interleaving on the sockets.
    // Sockets and destinations are read under mutex_, but sending holds only sendMutex_.
    std::lock_guard sendLock(sendMutex_);
    UdpSocket* socket;
    UdpSocket* rtcpSocket;
    UdpAddress rtpTo;
    UdpAddress rtcpTo;
    {
        std::lock_guard lock(mutex_);
        socket = rtpSocket_.open() ? &rtpSocket_ : &sendSocket_;
        // Without a separate RTCP socket, RTCP leaves through the RTP socket, still to the RTCP
        // destination.
        rtcpSocket = rtcpSocket_.open() ? &rtcpSocket_ : socket;
        rtpTo = rtpDestination_;
        rtcpTo = rtcpDestination_;
    }
    for (const auto& packet : packets) {
        if (packet.rtcp) {
            rtcpSocket->SendTo(packet.bytes.data(), packet.bytes.size(), rtcpTo);
        } else {
            socket->SendTo(packet.bytes.data(), packet.bytes.size(), rtpTo);
        }
    }
}

void Channel::GetStatistics(CallStatistics& stats)
{
    std::lock_guard lock(mutex_);
    stats = CallStatistics{};
    // Once a report has been sent, the fraction lost is the one that report carried; before that
    // it is computed now.
    stats.fractionLost = reportedOnce_ ? stats_.lastFractionLost() : stats_.CurrentFractionLost();
    // Duplicates can make the loss count negative; it is reported as zero.
    stats.cumulativeLost = static_cast<uint32_t>(std::max(0, stats_.cumulativeLost()));
    stats.extendedMax = stats_.extendedMax();
    stats.jitterSamples = stats_.jitter();
    stats.rttMs = rttMs_;
    stats.bytesSent = bytesSent_;
    stats.packetsSent = packetsSent_;
    stats.bytesReceived = stats_.bytes();
    stats.packetsReceived = stats_.packets();
    stats.rtcpPacketsReceived = rtcpPacketsReceived_;
}

void Channel::SetRtcpInterval(int milliseconds)
{
    std::lock_guard lock(mutex_);
    // The interval is kept between 100 ms and 60000 ms, so 50 becomes 100. A running channel takes
    // it up at once.
    rtcpIntervalMs_ = std::clamp(milliseconds, 100, 60000);
    if (sending_ || receiving_) {
        ScheduleRtcpLocked();
    }
}

void Channel::SetInitTimestamp(uint32_t timestamp)
{
    std::lock_guard lock(mutex_);
    // Takes effect from the next packet; EncodeLocked advances it by one packet's step.
    timestamp_ = timestamp;
}

void Channel::SetInitSequence(uint16_t sequence)
{
    std::lock_guard lock(mutex_);
    // AddRtpLocked uses and increments it once per packet, wrapping at 65535.
    sequence_ = sequence;
}

}  // namespace orvale::voice
