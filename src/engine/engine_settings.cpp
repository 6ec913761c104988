// SPDX-License-Identifier: GPL-3.0-or-later
// The engine facade's settings: video, DTMF mode, bandwidth, STUN and ICE, scrambling, and the
// interface's reserved entries.
#include "engine/sip_engine_impl.h"

#include "common/log.h"
#include "core/ua_core.h"
#include "engine/observer_bridge.h"
#include "engine/video_size.h"
#include "media/media_engine.h"
#include "scramble/scramble.h"

namespace orvale {

// The DTMF mode is accepted and dropped: the call changes nothing and always reports success.
int SipEngineImpl::SetDtmfMode(int /*mode*/)
{
    return 0;
}

// The flag is stored only on an existing core, so before Init or after Release it is lost, though
// 0 is still returned.
int SipEngineImpl::SetVideoFlag(int flag)
{
    if (core_) {
        core_->video_flag = flag;
    }
    return 0;
}

// Like SetVideoFlag: the value is stored on the core when there is one and is otherwise ignored.
int SipEngineImpl::SetVideoParameter(int value)
{
    if (core_) {
        core_->video_parameter = value;
    }
    return 0;
}

// Device queries are not served here: both always return -1 and leave the name buffer untouched.
int SipEngineImpl::GetDeviceName(int /*index*/, char* /*name*/)
{
    return -1;
}

int SipEngineImpl::CheckDevice(int /*index*/)
{
    return -1;
}

int SipEngineImpl::GetVideoCodecCount()
{
    // Zero before Init, so a caller looping over GetVideoCodecInfo gets no entries.
    return core_ ? static_cast<int>(core_->video_codecs.size()) : 0;
}

int SipEngineImpl::GetVideoCodecInfo(int index, CodecInfo* info)
{
    // Kind 1 marks each entry as video. An index outside 0..count-1, a null info or a missing core
    // gives -1.
    return core_ ? FillCodecInfo(core_->video_codecs, index, 1, info) : -1;
}

int SipEngineImpl::SetVideoCodecs(const char* names)
{
    // A null name list is rejected before the core is touched. The reordering itself is
    // codec_list_reorder's, against the core's payload profile.
    if (names == nullptr || !core_) {
        return -1;
    }
    codec_list_reorder(core_->video_codecs, names, core_->payload_profile);
    return 0;
}

int SipEngineImpl::SetVideoSize(int index)
{
    // An unknown or unsupported size is only logged. The index is kept anyway and read back by
    // GetVideoSize, so this call never fails.
    auto size = video_size_for_index(index);
    if (size && !video_size_supported(*size)) {
        LogMessage("Video resolution %ix%i is not supported in kavelo.", size->width, size->height);
    } else if (!size) {
        LogMessage("Video size index %i has no size.", index);
    }
    video_size_index_ = index;
    return 0;
}

int SipEngineImpl::GetVideoSize(int* index)
{
    if (index != nullptr) {
        *index = video_size_index_;
    }
    return 0;
}

int SipEngineImpl::SetAvMode(int mode)
{
    // The mode acts as a two-bit mask: bit 0 turns capture on and bit 1 turns display on. For
    // example, 3 gives both and 0 gives neither. Values outside 0..3, or a missing core, leave
    // both flags as they were and still return 0.
    if (!core_ || mode < 0 || mode > 3) {
        return 0;
    }
    core_->video_capture = mode == 1 || mode == 3;
    core_->video_display = mode == 2 || mode == 3;
    return 0;
}

int SipEngineImpl::SetBandwidthLimits(int upload_kbps, int download_kbps)
{
    if (core_) {
        ua_core_set_bandwidth_limits(core_.get(), upload_kbps, download_kbps);
    }
    return 0;
}

int SipEngineImpl::EnableStun(bool flag)
{
    if (core_) {
        // Turning STUN off sets the firewall policy to none, which replaces any policy set before.
        ua_core_set_firewall_policy(core_.get(), flag ? kFirewallUseStun : kFirewallNone);
    }
    return 0;
}

int SipEngineImpl::SetStunServer(const char* server)
{
    if (core_) {
        // A null server clears the setting to the empty string.
        core_->stun_server = server != nullptr ? server : "";
    }
    return 0;
}

int SipEngineImpl::EnableIce(bool flag)
{
    if (core_) {
        core_->ice_enabled = flag;
    }
    return 0;
}

int SipEngineImpl::SetIceServers(const char* first, const char* second, const char* third,
                                 const char* fourth, int value)
{
    if (core_) {
        // The five arguments fill, in order, the TURN user, TURN password, TURN server, STUN
        // server and the TURN-over-TCP value, and a null string becomes empty. The fourth
        // overwrites whatever SetStunServer stored.
        const auto text = [](const char* given) {
            return std::string(given != nullptr ? given : "");
        };
        core_->turn_user = text(first);
        core_->turn_password = text(second);
        core_->turn_server = text(third);
        core_->stun_server = text(fourth);
        core_->turn_over_tcp = value;
    }
    return 0;
}

int SipEngineImpl::SetScrambling(int sip, int rtp)
{
    // Any non-zero value counts as on. The RTP choice also reaches the media engine's encryption,
    // but only when a core with media exists, so before Init only the two scrambling settings
    // change.
    SetSipScrambling(sip != 0 ? 1 : 0);
    SetRtpScrambling(rtp != 0 ? 1 : 0);
    if (core_ && core_->media != nullptr) {
        core_->media->SetEncryption(rtp != 0 ? 1 : 0);
    }
    return 0;
}

int SipEngineImpl::SetScramblingKey(const char* key, int length)
{
    SetScrambleKey(key, length);
    return 0;
}

// The four reserved entries ignore their input and always return 0.
int SipEngineImpl::Reserved1(int /*value*/)
{
    return 0;
}

int SipEngineImpl::Reserved2()
{
    return 0;
}

int SipEngineImpl::Reserved3(int /*value*/)
{
    return 0;
}

int SipEngineImpl::Reserved4()
{
    return 0;
}

}  // namespace orvale
