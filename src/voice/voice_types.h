// SPDX-License-Identifier: GPL-3.0-or-later
// Plain types exchanged with the voice engine: codec descriptors, call statistics and the hooks
// (external transport, external encryption, observers) that callers plug into a channel.
#pragma once

#include <cstddef>
#include <cstdint>

namespace orvale::voice {

// One entry of the codec list: payload type, name, sampling frequency (Hz), packet size (samples
// at that frequency), channel count, bit rate (bit/s).
struct CodecInst {
    int pltype;
    char plname[32];
    int plfreq;
    int pacsize;
    int channels;
    int rate;
};

// Receive and send statistics of a channel (RFC 3550): fraction lost of 256, cumulative lost,
// extended highest sequence number, interarrival jitter in timestamp units, round trip in ms
// (-1 until known), and the byte and packet counters of both directions.
struct CallStatistics {
    uint16_t fractionLost;
    uint32_t cumulativeLost;
    uint32_t extendedMax;
    uint32_t jitterSamples;
    int32_t rttMs;
    uint32_t bytesSent;
    uint32_t packetsSent;
    uint32_t bytesReceived;
    uint32_t packetsReceived;
    uint32_t rtcpPacketsReceived;  // valid RTCP compound packets from the peer
};

// Packets of a channel leave through this instead of the engine's own sockets. Called on the
// engine's audio thread; the return value is the number of bytes sent or negative.
class Transport {
public:
    virtual ~Transport() = default;
    virtual int SendPacket(int channel, const void* data, int length) = 0;
    virtual int SendRTCPPacket(int channel, const void* data, int length) = 0;
};

// Transform applied to every packet of a channel: after packetisation on the way out, before
// parsing on the way in. `out` holds at least 1500 bytes; the output must not be longer than the
// input.
class Encryption {
public:
    virtual ~Encryption() = default;
    virtual void encrypt(int channel, unsigned char* in, unsigned char* out, int bytesIn,
                         int* bytesOut) = 0;
    virtual void decrypt(int channel, unsigned char* in, unsigned char* out, int bytesIn,
                         int* bytesOut) = 0;
    virtual void encrypt_rtcp(int channel, unsigned char* in, unsigned char* out, int bytesIn,
                              int* bytesOut) = 0;
    virtual void decrypt_rtcp(int channel, unsigned char* in, unsigned char* out, int bytesIn,
                              int* bytesOut) = 0;
};

// Asynchronous errors of the engine (a device that failed, a socket that broke).
class VoiceEngineObserver {
public:
    virtual ~VoiceEngineObserver() = default;
    virtual void CallbackOnError(int channel, int errCode) = 0;
};

// Changes of the remote side's sources.
class RtpObserver {
public:
    virtual ~RtpObserver() = default;
    virtual void OnIncomingCSRCChanged(int channel, unsigned int csrc, bool added) = 0;
    virtual void OnIncomingSSRCChanged(int channel, unsigned int ssrc) = 0;
};

// RFC 4733 events received on a channel: called once when an event starts and once at its end.
class TelephoneEventObserver {
public:
    virtual ~TelephoneEventObserver() = default;
    virtual void OnReceivedTelephoneEvent(int channel, int event, bool end) = 0;
};

// Error codes kept by the engine after a failed operation (LastError) and passed to
// CallbackOnError; the operations themselves return -1.
enum VoiceError : int {
    kVoiceNotInitialized = 8026,
    kVoiceBadChannel = 8002,
    kVoiceBadArgument = 8004,
    kVoiceSocketError = 8070,
    kVoiceDeviceError = 8080,
    kVoiceCodecError = 8090,
    kVoiceAlreadyDone = 8100,
    kVoiceFileError = 8110,
};

}  // namespace orvale::voice
