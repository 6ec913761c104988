// SPDX-License-Identifier: GPL-3.0-or-later
// ICE along a call: bindings made with the call, the SDP hooks, negotiation on answer/accept,
// the audio channel over the external transport, release.
#include "core/call_ice.h"

#include "common/log.h"
#include "core/call.h"
#include "core/ua_core.h"
#include "media/media_engine.h"
#include "signalling/media_description.h"
#include "signalling/sdp_description.h"
#include "signalling/signalling.h"

namespace orvale {
namespace {

// Index of the first m= line of the binding's kind, -1 when none.
int MediaIndex(const SdpDescription& sdp, int kind)
{
    for (size_t i = 0; i < sdp.media.size(); ++i) {
        const std::string& media = sdp.media[i].media;
        const bool match = kind == kIceStreamAudio   ? media == "audio"
                           : kind == kIceStreamVideo ? media == "video"
                                                     : media != "audio" && media != "video";
        if (match) {
            return static_cast<int>(i);
        }
    }
    return -1;
}

IceSdp ToIceSdp(const SdpDescription& sdp)
{
    IceSdp out;
    out.connection_address = sdp.connection_address;
    for (const SdpMediaLine& line : sdp.media) {
        IceSdpMedia media;
        media.port = line.port;
        for (const SdpAttribute& a : line.attributes) {
            media.attributes.push_back({a.field, a.value});
        }
        // Without a session-level c= line, the first media-level one gives the address.
        if (out.connection_address.empty()) {
            out.connection_address = line.connection_address;
        }
        out.media.push_back(std::move(media));
    }
    return out;
}

Call* CallOf(SignallingOp* op)
{
    return op != nullptr ? static_cast<Call*>(op->user_pointer) : nullptr;
}

void OutgoingSdpHook(SignallingOp* op, SdpDescription* sdp)
{
    Call* call = CallOf(op);
    if (call == nullptr || sdp == nullptr) {
        return;
    }
    for (IceStreamBinding* binding : call->ice) {
        if (binding == nullptr || binding->transport == nullptr) {
            continue;
        }
        const int index = MediaIndex(*sdp, binding->kind);
        if (index < 0) {
            continue;
        }
        IceSdp lines;
        lines.media.resize(index + 1);
        if (IceAddLocalToSdp(binding->transport, &lines, index) != 0) {
            continue;
        }
        for (const IceSdpAttribute& a : lines.media[index].attributes) {
            sdp->media[index].attributes.push_back({a.field, a.value});
        }
    }
}

bool Controlling(const Call* call)
{
    return call->direction == kCallDirectionOutgoing;
}

void IncomingSdpHook(SignallingOp* op, SdpDescription* sdp)
{
    Call* call = CallOf(op);
    if (call == nullptr || sdp == nullptr) {
        return;
    }
    const IceSdp remote = ToIceSdp(*sdp);
    for (IceStreamBinding* binding : call->ice) {
        if (binding == nullptr || binding->transport == nullptr) {
            continue;
        }
        const int index = MediaIndex(*sdp, binding->kind);
        if (index < 0) {
            continue;
        }
        IceTransport* transport = binding->transport;
        if (IceIsRestart(transport, remote, index)) {
            // The peer restarts (its address moved): so do we, with new credentials and the
            // candidates we have, and check once our answer is out (RFC 8445 9.3.1.1). Our role
            // stays.
            LogMessage("The peer restarts ICE: restarting the session of stream %d", index);
            IceStopSession(transport);
            if (IceInitSession(transport, Controlling(call)) != 0) {
                LogError("Could not restart the ICE session");
                continue;
            }
            binding->checks_pending = true;
        }
        IceParseRemoteSdp(transport, remote, index);
    }
}

void TearDown(IceStreamBinding* binding)
{
    IceTransport* transport = binding->transport.exchange(nullptr);
    if (transport != nullptr) {
        IceStopSession(transport);
        IceDestroy(transport);
        IceShutdown(transport);
    }
    for (IceTransport* retired : binding->retired) {
        IceShutdown(retired);
    }
    binding->retired.clear();
}

// Voice engine threads: packets of the channel running over ICE.
// Packets of a stream whose checks run again (a restart) are dropped without a word each.
int Send(IceStreamBinding* binding, int component, const void* data, int length)
{
    IceTransport* transport = binding->transport.load();
    if (transport == nullptr || !IceIsNegotiated(transport)) {
        return -1;
    }
    return IceSend(transport, component, data, length);
}

int SendRtp(void* user, const void* data, int length)
{
    return Send(static_cast<IceStreamBinding*>(user), 1, data, length);
}

int SendRtcp(void* user, const void* data, int length)
{
    return Send(static_cast<IceStreamBinding*>(user), 2, data, length);
}

// Transport thread: packets received over ICE go to the stream's channel.
void Received(IceStreamBinding* binding, bool rtcp, const void* data, int length)
{
    const int channel = binding->channel.load();
    if (binding->kind != kIceStreamAudio || channel < 0 || binding->call->media == nullptr) {
        return;  // video is not carried; other kinds have nowhere to go
    }
    MediaEngine* media = binding->call->media;
    if (rtcp) {
        media->ReceivedRtcpPacket(channel, data, static_cast<unsigned>(length));
    } else {
        media->ReceivedRtpPacket(channel, data, static_cast<unsigned>(length));
    }
}

void ReceivedRtp(void* user, const void* data, int length)
{
    Received(static_cast<IceStreamBinding*>(user), false, data, length);
}

void ReceivedRtcp(void* user, const void* data, int length)
{
    Received(static_cast<IceStreamBinding*>(user), true, data, length);
}

// Transport thread: a negotiated stream starts on the core's thread, at its next tick.
void Completed(void* user, int result)
{
    auto* binding = static_cast<IceStreamBinding*>(user);
    if (result != kIceNegotiated) {
        return;
    }
    binding->start_pending = true;
    if (binding->call->core->sal != nullptr) {
        binding->call->core->sal->stack.WakeApplication();
    }
}

IceTransportConfig ConfigFor(const UaCore* core, int kind)
{
    IceTransportConfig config;
    config.component_count = kind == kIceStreamOther ? 1 : 2;
    // The texts of SetIceServers: TURN user, TURN password, TURN server, STUN server; its
    // integer chooses TURN over TCP.
    config.turn_user = core->turn_user;
    config.turn_password = core->turn_password;
    config.turn_server = core->turn_server;
    config.stun_server = core->stun_server;
    config.turn_over_tcp = core->turn_over_tcp != 0;
    return config;
}

// A new transport with a session for the binding, or nullptr.
IceTransport* NewSession(Call* call, IceStreamBinding* binding)
{
    IceTransport* transport = IceTransportNew(ConfigFor(call->core, binding->kind));
    IceSetCallbacks(transport, ReceivedRtp, ReceivedRtcp, Completed, binding);
    if (IceCreate(transport) != 0 || IceInitSession(transport, Controlling(call)) != 0) {
        LogError("ice_transport_init_session error !!!! destory session");
        IceShutdown(transport);
        return nullptr;
    }
    return transport;
}

// The stream's default addresses in the local description, from the transport's candidates.
void SetDefaults(IceTransport* transport, StreamDescription& stream, bool first)
{
    IceDefaultAddress def[2];
    if (IceGetDefaultAddresses(transport, def) == 0 && def[0].port != 0) {
        stream.ice.rtp_addr = def[0].address;
        stream.ice.rtp_port = def[0].port;
        stream.ice.rtcp_addr = def[1].port != 0 ? def[1].address : def[0].address;
        stream.ice.rtcp_port = def[1].port != 0 ? def[1].port : def[0].port + 1;
        if (first) {
            stream.addr = def[0].address;
            stream.port = def[0].port;
        }
    }
}

}  // namespace

void call_ice_restart(Call* call)
{
    MediaDescription* md = call->local_media;
    for (int i = 0; i < kMaxIceBindings; ++i) {
        IceStreamBinding* binding = call->ice[i];
        if (binding == nullptr || binding->transport == nullptr) {
            continue;
        }
        IceTransport* fresh = NewSession(call, binding);
        if (fresh == nullptr) {
            continue;  // the old session stays; it may still reach the peer
        }
        if (md != nullptr && i < md->nstreams) {
            SetDefaults(fresh, md->streams[i], i == 0);
        }
        binding->checks_pending = false;
        // A voice thread may be sending through the old transport right now: it is stopped at
        // once (sends then fail) and freed with the binding.
        IceTransport* old = binding->transport.exchange(fresh);
        IceStopSession(old);
        IceDestroy(old);
        binding->retired.push_back(old);
        LogMessage("ICE restart: stream %d gathers new candidates", i);
    }
}

void call_ice_init(Call* call)
{
    const bool controlling = Controlling(call);
    MediaDescription* md = call->local_media;
    int count = 0;
    for (int i = 0; md != nullptr && i < md->nstreams && count < kMaxIceBindings; ++i) {
        StreamDescription& stream = md->streams[i];
        const int kind = stream.type == kStreamTypeAudio   ? kIceStreamAudio
                         : stream.type == kStreamTypeVideo ? kIceStreamVideo
                                                           : kIceStreamOther;
        auto* binding = new IceStreamBinding;
        binding->kind = kind;
        binding->call = call;
        binding->transport = IceTransportNew(ConfigFor(call->core, kind));
        IceSetCallbacks(binding->transport, ReceivedRtp, ReceivedRtcp, Completed, binding);
        call->ice[count++] = binding;
        if (IceCreate(binding->transport) != 0 ||
            IceInitSession(binding->transport, controlling) != 0) {
            LogError("ice_transport_init_session error !!!! destory session");
            TearDown(binding);
            continue;
        }
        SetDefaults(binding->transport, stream, i == 0);
    }
    if (call->op == nullptr) {
        return;
    }
    signalling_op_set_sdp_hooks(call->op, OutgoingSdpHook, IncomingSdpHook);
    // An incoming call's offer came with the INVITE, before the call (and its hooks) existed.
    if (call->direction == kCallDirectionIncoming && !call->op->remote_sdp.empty()) {
        SdpDescription sdp;
        if (sdp_description_parse(call->op->remote_sdp, &sdp)) {
            IncomingSdpHook(call->op, &sdp);
        }
    }
}

void call_ice_start_negotiation(Call* call)
{
    for (IceStreamBinding* binding : call->ice) {
        if (binding == nullptr || binding->transport == nullptr ||
            IceIsNegotiated(binding->transport)) {
            continue;
        }
        if (IceStartNegotiation(binding->transport) != 0) {
            LogError("ice_transport_start_nego error !!!! destory session");
            TearDown(binding);
        }
    }
}

void call_ice_iterate(Call* call)
{
    for (IceStreamBinding* binding : call->ice) {
        if (binding == nullptr) {
            continue;
        }
        if (binding->checks_pending && binding->transport != nullptr) {
            // Our answer to the peer's restart went out in the pass that just ran.
            binding->checks_pending = false;
            if (IceStartNegotiation(binding->transport) != 0) {
                LogError("Could not start the checks of the restarted ICE session");
            }
        }
        if (!binding->start_pending.exchange(false)) {
            continue;
        }
        if (binding->kind != kIceStreamAudio) {
            continue;  // the video counterparts do nothing
        }
        if (binding->channel >= 0 && binding->channel == call->audio_channel) {
            // A restart: the running channel sends and receives through the binding already.
            LogMessage("ICE negotiated again; the audio goes on over the new pair.");
            continue;
        }
        if (call->result_media != nullptr && call->audio_channel >= 0) {
            call_start_streams(call, call->all_muted, call->ringback_playing);
        }
    }
}

int call_ice_prepare_audio(Call* call)
{
    for (IceStreamBinding* binding : call->ice) {
        if (binding == nullptr || binding->kind != kIceStreamAudio ||
            binding->transport == nullptr) {
            continue;
        }
        if (!IceIsNegotiated(binding->transport)) {
            LogMessage("The audio stream waits for ICE negotiation.");
            binding->channel = -1;  // not over ICE until negotiation starts it
            return -1;
        }
        binding->channel = call->audio_channel;
        call->media->SetExternalTransport(call->audio_channel, SendRtp, SendRtcp, binding);
        return 1;
    }
    return 0;
}

void call_ice_release(Call* call)
{
    for (IceStreamBinding*& binding : call->ice) {
        if (binding != nullptr) {
            binding->channel = -1;
            TearDown(binding);
            delete binding;
            binding = nullptr;
        }
    }
}

int call_ice_states(const Call* call, IceState out[kMaxIceBindings])
{
    int n = 0;
    for (IceStreamBinding* binding : call->ice) {
        if (binding != nullptr) {
            out[n++] =
                binding->transport != nullptr ? IceGetState(binding->transport) : IceState::failed;
        }
    }
    return n;
}

}  // namespace orvale
