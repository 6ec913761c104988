// SPDX-License-Identifier: GPL-3.0-or-later
// A call's media: the local description it offers or answers with, and starting, restarting and
// stopping its voice channel from the negotiated description.
#include <strings.h>

#include <algorithm>

#include "common/log.h"
#include "core/call.h"
#include "core/call_ice.h"
#include "core/sip_address.h"
#include "core/ua_core.h"
#include "media/media_engine.h"
#include "signalling/media_description.h"

namespace orvale {
namespace {

// Two streams match only if transport, type, address, port, direction, ptime and the payload list
// agree. Payloads are compared in order, by number and by MIME type ignoring case, so a reordered
// list counts as a change.
bool SameStream(const StreamDescription& a, const StreamDescription& b)
{
    if (a.proto != b.proto || a.type != b.type || a.addr != b.addr || a.port != b.port ||
        a.dir != b.dir || a.ptime != b.ptime || a.payloads.size() != b.payloads.size()) {
        return false;
    }
    for (size_t i = 0; i < a.payloads.size(); ++i) {
        if (a.payloads[i].number != b.payloads[i].number ||
            strcasecmp(a.payloads[i].mime_type.c_str(), b.payloads[i].mime_type.c_str()) != 0) {
            return false;
        }
    }
    return true;
}

// Both descriptions must be non-null. Only the session address and the first nstreams streams are
// compared. call_update_streams relies on a match to keep the running channel instead of
// restarting it.
bool SameMedia(const MediaDescription* a, const MediaDescription* b)
{
    if (a->addr != b->addr || a->nstreams != b->nstreams) {
        return false;
    }
    for (int i = 0; i < a->nstreams; ++i) {
        if (!SameStream(a->streams[i], b->streams[i])) {
            return false;
        }
    }
    return true;
}

// The first stream of the type that runs: a refused one (port 0) carries nothing.
const StreamDescription* FindStream(const MediaDescription* md, int type)
{
    for (int i = 0; i < md->nstreams; ++i) {
        // Only RTP/AVP streams are considered, so a stream of another profile is skipped even when
        // its type matches.
        if (md->streams[i].proto == kStreamProtoRtpAvp && md->streams[i].type == type &&
            md->streams[i].port > 0) {
            return &md->streams[i];
        }
    }
    return nullptr;
}

// The user part of the default proxy's identity, or of the primary contact when no default proxy
// is set; it fills the username of the local description.
std::string IdentityUser(UaCore* core)
{
    ProxyConfig* proxy = ua_core_get_default_proxy(core);
    const std::string identity =
        proxy != nullptr ? proxy->identity : ua_core_get_primary_contact(core);
    return sip_address_user(identity);
}

// The media engine's own number of a negotiated payload's codec (the call may carry it under
// another number), -1 when the engine does not have it.
int EnginePayload(const PayloadProfile& profile, const PayloadType& payload)
{
    // Codecs are matched by MIME type ignoring case and by clock rate, never by payload number.
    // For example, opus carried as 111 by the call maps to the user_data of the engine's own opus
    // entry at the same clock.
    for (int n = 0; n < kPayloadProfileSize; ++n) {
        const PayloadType* own = profile.Get(n);
        if (own != nullptr && strcasecmp(own->mime_type.c_str(), payload.mime_type.c_str()) == 0 &&
            own->clock_rate == payload.clock_rate) {
            return own->user_data;
        }
    }
    return -1;
}

// Hands the call's payload numbers to its channel; returns the number to send with.
int SetChannelPayloads(Call* call, const CodecList& profile)
{
    // Pairs of (call's payload number, engine's number); a codec the engine lacks is left out of
    // the mapping but stays in the profile.
    std::vector<MediaEngine::CallPayload> numbers;
    for (const auto& payload : profile) {
        const int engine = EnginePayload(call->core->payload_profile, payload);
        if (engine >= 0) {
            numbers.push_back({payload.number, engine});
        }
    }
    // A refusal is only logged: the channel is still started with these numbers.
    if (call->media->SetCallPayloads(call->audio_channel, numbers) != 0) {
        LogWarning("The voice engine refused the payload numbers of call %p",
                   static_cast<void*>(call));
    }
    // The sent payload: the first that carries voice.
    for (const auto& payload : profile) {
        if (!payload.IsTelephoneEvent()) {
            return payload.number;
        }
    }
    // Reached only when every payload is a telephone event. The caller checks that the profile is
    // not empty, so front() has an element.
    return profile.front().number;
}

// Holds the parts of the channel the negotiated direction does not allow, before any packet
// flows. We hold (our side offered sendonly): nothing of the microphone goes out and nothing is
// played. The peer holds us (recvonly here): no RTP goes out at all until it resumes (RFC 3264
// §8.4). A peer that only wants to listen (its offer recvonly) still hears us.
void HoldByDirection(Call* call, StreamDirection dir)
{
    // Our hold is read from the first stream of the description we sent, not from the negotiated
    // one.
    const bool weHold = call->local_media != nullptr && call->local_media->nstreams > 0 &&
                        call->local_media->streams[0].dir == StreamDirection::send_only;
    // -1 leaves send_recv and inactive streams without any hold. Cases: result recv_only gives
    // kHoldSend; result send_only with our stream send_only gives kHoldSendAndPlayout; result
    // send_only with our stream send_recv (the peer offered recvonly) gives kHoldPlayout, so we
    // keep sending.
    int mode = -1;
    if (dir == StreamDirection::recv_only) {
        mode = kHoldSend;
    } else if (dir == StreamDirection::send_only) {
        mode = weHold ? kHoldSendAndPlayout : kHoldPlayout;
    }
    if (mode >= 0) {
        call->media->SetHold(call->audio_channel, 1, mode);
    }
}

}  // namespace

namespace {

// The RTP clock a payload runs at on the wire (G.722 is 8000 there, RFC 3551 §4.5.2).
int WireClock(const PayloadType& payload)
{
    return strcasecmp(payload.mime_type.c_str(), "G722") == 0 ? 8000 : payload.clock_rate;
}

// Telephone events go into an offer at 8000 Hz and at the clock of each voice codec offered,
// so that every peer finds events at its codec's clock (RFC 4733 §2.1).
void KeepUsefulEventClocks(std::vector<PayloadType>& payloads)
{
    // Removes events at any clock other than 8000 that no voice codec matches on the wire.
    // Example: with opus at 48000 and G722 (wire clock 8000), an event at 48000 stays and one at
    // 16000 is dropped.
    std::erase_if(payloads, [&payloads](const PayloadType& event) {
        if (!event.IsTelephoneEvent() || event.clock_rate == 8000) {
            return false;
        }
        return std::none_of(payloads.begin(), payloads.end(), [&event](const PayloadType& voice) {
            return !voice.IsTelephoneEvent() && WireClock(voice) == event.clock_rate;
        });
    });
}

}  // namespace

// Builds the description we offer or answer with: one send_recv audio stream on the call's audio
// port and, when video applies, a second send_recv video stream on the video port.
MediaDescription* call_build_local_media(Call* call)
{
    UaCore* core = call->core;
    MediaDescription* md = media_description_new();
    md->username = IdentityUser(core);
    md->addr = call->local_address;
    md->bandwidth = core->download_limit;
    StreamDescription& audio = md->streams[0];
    audio.proto = kStreamProtoRtpAvp;
    audio.type = kStreamTypeAudio;
    audio.port = call->audio_port;
    audio.ptime = 0;
    // A negative (unlimited) audio limit is written as 0.
    audio.bandwidth = core->audio_download_limit > 0 ? core->audio_download_limit : 0;
    // A codec is kept only if it is enabled and fits the core's upload and download limits; see
    // audio_codec_usable.
    for (const auto& codec : core->audio_codecs) {
        if (audio_codec_usable(codec, core->upload_limit, core->download_limit,
                               call->video_enabled)) {
            audio.payloads.push_back(codec);
        }
    }
    KeepUsefulEventClocks(audio.payloads);
    audio.dir = StreamDirection::send_recv;
    md->nstreams = 1;
    // A video download limit of 0 leaves the video stream out entirely. With a limit of -1, each
    // video codec advertises 1500000 bit/s; otherwise the limit is taken as kbit/s, so 512 gives
    // 512000.
    if (call->video_enabled && core->video_download_limit != 0) {
        StreamDescription& video = md->streams[1];
        video.proto = kStreamProtoRtpAvp;
        video.type = kStreamTypeVideo;
        video.port = call->video_port;
        video.bandwidth = core->video_download_limit > 0 ? core->video_download_limit : 0;
        for (auto codec : core->video_codecs) {
            if ((codec.flags & kPayloadTypeEnabled) != 0) {
                codec.normal_bitrate =
                    core->video_download_limit == -1 ? 1500000 : core->video_download_limit * 1000;
                video.payloads.push_back(codec);
            }
        }
        video.dir = StreamDirection::send_recv;
        md->nstreams = 2;
    }
    return md;
}

// The first payload with a given number wins and later duplicates are dropped. Each copy gets the
// upload limit as its bitrate (64 gives 64000, 0 or less gives -1) and, when ptime is positive, a
// send fmtp such as "ptime=20".
CodecList call_make_profile(const std::vector<PayloadType>& payloads, int ptime, int upload_kbps)
{
    CodecList profile;
    for (const auto& payload : payloads) {
        bool exists = false;
        for (const auto& other : profile) {
            exists = exists || other.number == payload.number;
        }
        if (exists) {
            LogWarning("A payload type with number %i already exists in profile !", payload.number);
            continue;
        }
        PayloadType copy = payload;
        copy.normal_bitrate = upload_kbps > 0 ? upload_kbps * 1000 : -1;
        if (ptime > 0) {
            copy.send_fmtp = "ptime=" + std::to_string(ptime);
        }
        profile.push_back(copy);
    }
    return profile;
}

// A channel is created only when none exists and a media engine is present; otherwise an existing
// channel is kept. The video channel is reset to -1 on every call.
void call_create_audio_channel(Call* call)
{
    if (call->audio_channel < 0 && call->media != nullptr) {
        call->audio_channel = call->media->CreateAudioChannel();
        if (call->audio_channel < 0) {
            LogError("Could not create an audio channel for call %p", static_cast<void*>(call));
            call->audio_channel = -1;
        }
    }
    call->video_channel = -1;
}

// Recording is stopped and the event observer removed before the channel is deleted, because both
// use the channel number. The profiles are cleared even when there was no channel.
void call_stop_media(Call* call)
{
    if (call->audio_channel >= 0) {
        if (call->recorder.IsRecording()) {
            call_stop_recording(call);
        }
        if (call->media != nullptr) {
            call->media->DeRegisterTelephoneEventObserver(call->audio_channel);
            call->media->DeleteAudioChannel(call->audio_channel);
        }
        call->audio_channel = -1;
    }
    call->audio_profile.clear();
    call->video_profile.clear();
}

// Precondition: an audio channel exists (call_update_streams creates one first). Without it the
// call logs fatally and returns having started nothing.
void call_start_streams(Call* call, bool all_muted, bool ringback)
{
    UaCore* core = call->core;
    if (call->audio_channel < 0) {
        LogFatal("start_media_stream() called without prior init !");
        return;
    }
    // Only the first start sets the time, so a restart after re-negotiation keeps the original
    // start.
    if (call->media_start_time == 0) {
        call->media_start_time = ua_core_now(core);
    }
    // A new channel counts the peer's packets from zero.
    call->media_packets_seen = 0;
    // The media timeout counts from this start; see call_media_timed_out.
    call->media_activity_time = ua_core_now(core);
    const MediaDescription* md = call->result_media;
    const StreamDescription* audio = FindStream(md, kStreamTypeAudio);
    // An inactive audio stream starts nothing, but the video part below still runs.
    if (audio != nullptr && audio->dir != StreamDirection::inactive) {
        call->audio_profile =
            call_make_profile(audio->payloads, audio->ptime, core->audio_upload_limit);
        if (call->audio_profile.empty()) {
            LogWarning("No audio stream accepted ?");
        } else {
            const int send = SetChannelPayloads(call, call->audio_profile);
            // A stream-level address overrides the session-level one.
            const std::string remote = audio->addr.empty() ? md->addr : audio->addr;
            // The call's own port: with ICE the stream's description carries the default
            // candidate's port instead.
            const int localPort = call->audio_port;
            // With ICE the channel starts over the ICE transport once negotiation succeeded.
            const int external = call_ice_prepare_audio(call);
            // A negative result leaves the channel unstarted here: no hold, start, observer or
            // mute is applied.
            if (external >= 0) {
                HoldByDirection(call, audio->dir);
                call->media->StartAudioChannel(call->audio_channel, localPort, remote.c_str(),
                                               audio->port, send, external);
                call->media->RegisterTelephoneEventObserver(call->audio_channel,
                                                            *core->telephone_events);
                // Either flag mutes the microphone; call_update_streams lifts the early-media mute
                // later without restarting the channel.
                if (all_muted) {
                    call->media->SetInputMute(call->audio_channel, 1);
                } else if (call->mic_muted) {
                    call->media->SetInputMute(call->audio_channel, 1);
                }
            }
        }
    }
    const StreamDescription* video = FindStream(md, kStreamTypeVideo);
    if (video != nullptr) {
        if (video->dir != StreamDirection::inactive) {
            call->video_profile =
                call_make_profile(video->payloads, video->ptime, core->video_upload_limit);
            if (call->video_profile.empty()) {
                LogMessage("No video stream accepted.");
            } else if (call->video_channel >= 0) {
                call->media->StartVideoChannel(call->video_channel, call->video_port,
                                               video->addr.c_str(), video->port,
                                               call->video_profile.front().number, 0);
            }
        }
    } else {
        LogMessage("No valid video stream defined.");
    }
    // These three values are what call_update_streams compares to decide whether a new description
    // needs a restart.
    call->all_muted = all_muted;
    call->ringback_playing = ringback;
    call->media_start_bandwidth = core->upload_limit;
}

// True only while streams run on an existing channel and the first running RTP audio stream is
// send_recv, so held or one-way calls never time out.
bool call_expects_media(const Call* call)
{
    if (call->state != CallState::CallStreamsRunning || call->audio_channel < 0 ||
        call->result_media == nullptr) {
        return false;
    }
    const StreamDescription* audio = FindStream(call->result_media, kStreamTypeAudio);
    return audio != nullptr && audio->dir == StreamDirection::send_recv;
}

bool call_media_timed_out(Call* call, time_t now)
{
    const int timeout = call->core->media_timeout;
    // While media is not expected, the activity time is moved to now, so after a hold or while no
    // timeout is set the wait restarts from zero.
    if (timeout <= 0 || !call_expects_media(call) || call->media_activity_time == 0) {
        call->media_activity_time = now;  // the wait starts when media is expected again
        return false;
    }
    voice::CallStatistics stats{};
    // When statistics cannot be read, the call is never reported as timed out.
    if (call->media->GetCallStatistics(call->audio_channel, stats) != 0) {
        return false;
    }
    // RTP and RTCP packets count together; any change in the total counts as activity. Example:
    // timeout 30, last activity at 100, no new packets, now 131 gives 31 >= 30, so the call has
    // timed out.
    const uint32_t seen = stats.packetsReceived + stats.rtcpPacketsReceived;
    if (seen != call->media_packets_seen) {
        call->media_packets_seen = seen;
        call->media_activity_time = now;
        return false;
    }
    return now - call->media_activity_time >= timeout;
}

void call_update_streams(Call* call, MediaDescription* result)
{
    UaCore* core = call->core;
    // The new description is referenced before the old one is released, so passing the current
    // description again cannot free it in between.
    if (result != nullptr) {
        media_description_ref(result);
    }
    call->media_pending = result == nullptr;
    MediaDescription* old = call->result_media;
    if (call->audio_channel >= 0 && old != nullptr && result != nullptr) {
        // The restart is skipped only when the media is the same, the upload limit is unchanged
        // and no ringback plays. In that case just the early-media mute is lifted, keeping a user
        // mute.
        if (SameMedia(old, result) && call->media_start_bandwidth == core->upload_limit &&
            !call->ringback_playing) {
            media_description_unref(old);
            call->result_media = result;
            if (call->all_muted) {
                LogMessage("Early media finished, unmuting inputs...");
                call->all_muted = false;
                call->media->SetInputMute(call->audio_channel, call->mic_muted ? 1 : 0);
            }
            LogMessage("No need to restart streams, SDP is unchanged.");
            return;
        }
        LogMessage("Media descriptions are different, need to restart the streams.");
    }
    // Any other change, or a null result, tears the channel down. A fresh channel is made right
    // away so that the start below has one.
    if (call->audio_channel >= 0) {
        call_stop_media(call);
        call_create_audio_channel(call);
    }
    if (old != nullptr) {
        media_description_unref(old);
    }
    call->result_media = result;
    // A null result leaves the call without running media and marks it pending.
    if (result == nullptr) {
        return;
    }
    bool allMuted = false;
    bool ringback = false;
    // Incoming early media starts muted, with ringback if the core asks for it. Outgoing early
    // media is muted unless the call's parameters unmute it.
    if (call->state == CallState::CallIncomingEarlyMedia) {
        allMuted = true;
        ringback = core->early_media_ringback;
    } else if (call->state == CallState::CallOutgoingEarlyMedia) {
        allMuted = !call->params.early_media_unmuted;
    }
    // Creates the first channel when the call had none before this update.
    if (call->audio_channel < 0) {
        call_create_audio_channel(call);
    }
    call_start_streams(call, allMuted, ringback);
}

}  // namespace orvale
