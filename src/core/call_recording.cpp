// SPDX-License-Identifier: GPL-3.0-or-later
// Recording a call: the media side writes and mixes the files; the core names the peer and keeps
// the path in the call's log entry.
#include "common/log.h"
#include "core/call.h"
#include "core/sip_address.h"
#include "core/ua_core.h"
#include "media/media_engine.h"

namespace orvale {

int call_start_recording(Call* call, const char* folder, int naming_mode)
{
    if (call == nullptr || call->audio_channel < 0 || call->recorder.IsRecording() || !call->log ||
        call->media == nullptr) {
        return 0;
    }
    const std::string peer = sip_address_user(
        call->direction == kCallDirectionOutgoing ? call->log->to : call->log->from);
    call->media->StartRecording(call->recorder, call->audio_channel,
                                folder != nullptr ? folder : "", peer, call->start_time,
                                naming_mode);
    std::string path = call->recorder.basePath();
    if (path.size() >= kRecordFileMax) {
        path.resize(kRecordFileMax - 1);
    }
    call->log->record_file = path;
    return 0;
}

int call_stop_recording(Call* call)
{
    if (call == nullptr || !call->recorder.IsRecording() || call->media == nullptr) {
        return -1;
    }
    return call->media->StopRecording(call->recorder, call->audio_channel);
}

}  // namespace orvale
