// SPDX-License-Identifier: GPL-3.0-or-later
// PulseAudio device pair (PipeWire serves the same API): one record and one playback stream of
// 16 kHz mono with media.role=phone. The record stream paces the engine: every 10 ms captured
// drives one tick, whose playout is written at once. A stream whose device disappears is
// reconnected to the default device, so a call keeps running on hot-unplug.
#include <pulse/pulseaudio.h>

#include <algorithm>
#include <chrono>
#include <cstring>
#include <string>
#include <thread>
#include <vector>

#include "common/log.h"
#include "voice/devices/audio_device.h"

namespace orvale::voice {
namespace {

constexpr int kConnectTimeoutMs = 1500;

class PulseDevice final : public AudioDevice {
public:
    PulseDevice() = default;
    ~PulseDevice() override
    {
        Stop();
        if (loop_ != nullptr) {
            pa_threaded_mainloop_stop(loop_);
            if (context_ != nullptr) {
                pa_context_disconnect(context_);
                pa_context_unref(context_);
            }
            pa_threaded_mainloop_free(loop_);
        }
    }
    PulseDevice(const PulseDevice&) = delete;
    PulseDevice& operator=(const PulseDevice&) = delete;

    bool Connect()
    {
        loop_ = pa_threaded_mainloop_new();
        if (loop_ == nullptr) {
            return false;
        }
        pa_proplist* props = pa_proplist_new();
        pa_proplist_sets(props, PA_PROP_MEDIA_ROLE, "phone");
        pa_proplist_sets(props, PA_PROP_APPLICATION_NAME, "ORVALE");
        context_ =
            pa_context_new_with_proplist(pa_threaded_mainloop_get_api(loop_), "ORVALE", props);
        pa_proplist_free(props);
        if (context_ == nullptr) {
            return false;
        }
        pa_context_set_state_callback(context_, &PulseDevice::OnContextState, this);
        if (pa_context_connect(context_, nullptr, PA_CONTEXT_NOAUTOSPAWN, nullptr) < 0) {
            return false;
        }
        pa_threaded_mainloop_lock(loop_);
        if (pa_threaded_mainloop_start(loop_) < 0) {
            pa_threaded_mainloop_unlock(loop_);
            return false;
        }
        const pa_usec_t deadline = pa_rtclock_now() + kConnectTimeoutMs * 1000ull;
        while (true) {
            const pa_context_state_t state = pa_context_get_state(context_);
            if (state == PA_CONTEXT_READY) {
                break;
            }
            if (!PA_CONTEXT_IS_GOOD(state) || pa_rtclock_now() > deadline) {
                pa_threaded_mainloop_unlock(loop_);
                return false;
            }
            // No timed wait in the API: let the loop run a little and look again.
            pa_threaded_mainloop_unlock(loop_);
            std::this_thread::sleep_for(std::chrono::milliseconds(10));
            pa_threaded_mainloop_lock(loop_);
        }
        pa_context_set_subscribe_callback(context_, &PulseDevice::OnSubscription, this);
        pa_operation* op =
            pa_context_subscribe(context_,
                                 static_cast<pa_subscription_mask_t>(PA_SUBSCRIPTION_MASK_SINK |
                                                                     PA_SUBSCRIPTION_MASK_SOURCE),
                                 nullptr, nullptr);
        if (op != nullptr) {
            pa_operation_unref(op);
        }
        pa_threaded_mainloop_unlock(loop_);
        return true;
    }

    const char* Kind() const override { return "pulse"; }

    std::vector<DeviceName> PlayoutDevices() override { return List(true); }
    std::vector<DeviceName> RecordingDevices() override { return List(false); }

    bool SetPlayoutDevice(int index) override { return Select(true, index); }
    bool SetRecordingDevice(int index) override { return Select(false, index); }

    int DelayMs() const override { return 60; }
    bool running() const override { return sink_ != nullptr; }

    bool Start(AudioDeviceSink* sink) override
    {
        pa_threaded_mainloop_lock(loop_);
        sink_ = sink;
        const bool ok = OpenStreams();
        pa_threaded_mainloop_unlock(loop_);
        if (!ok) {
            Stop();
        }
        return ok;
    }

    void Stop() override
    {
        if (loop_ == nullptr) {
            return;
        }
        pa_threaded_mainloop_lock(loop_);
        CloseStreams();
        sink_ = nullptr;
        pa_threaded_mainloop_unlock(loop_);
    }

private:
    struct ListRequest {
        PulseDevice* self;
        std::vector<DeviceName> names;
        bool done = false;
    };

    static void OnContextState(pa_context*, void* user)
    {
        auto* self = static_cast<PulseDevice*>(user);
        pa_threaded_mainloop_signal(self->loop_, 0);
    }

    static void OnSinkInfo(pa_context*, const pa_sink_info* info, int eol, void* user)
    {
        auto* request = static_cast<ListRequest*>(user);
        if (eol != 0 || info == nullptr) {
            request->done = true;
            pa_threaded_mainloop_signal(request->self->loop_, 0);
            return;
        }
        request->names.push_back({info->description ? info->description : info->name, info->name});
    }

    static void OnSourceInfo(pa_context*, const pa_source_info* info, int eol, void* user)
    {
        auto* request = static_cast<ListRequest*>(user);
        if (eol != 0 || info == nullptr) {
            request->done = true;
            pa_threaded_mainloop_signal(request->self->loop_, 0);
            return;
        }
        if (info->monitor_of_sink == PA_INVALID_INDEX) {  // monitors are not microphones
            request->names.push_back(
                {info->description ? info->description : info->name, info->name});
        }
    }

    std::vector<DeviceName> List(bool playout)
    {
        ListRequest request{this, {}, false};
        pa_threaded_mainloop_lock(loop_);
        pa_operation* op =
            playout
                ? pa_context_get_sink_info_list(context_, &PulseDevice::OnSinkInfo, &request)
                : pa_context_get_source_info_list(context_, &PulseDevice::OnSourceInfo, &request);
        if (op != nullptr) {
            while (!request.done && pa_operation_get_state(op) == PA_OPERATION_RUNNING) {
                pa_threaded_mainloop_wait(loop_);
            }
            pa_operation_unref(op);
        }
        pa_threaded_mainloop_unlock(loop_);
        return request.names;
    }

    bool Select(bool playout, int index)
    {
        std::string name;
        if (index >= 0) {
            const auto names = List(playout);
            if (static_cast<size_t>(index) >= names.size()) {
                return false;
            }
            name = names[static_cast<size_t>(index)].guid;
        }
        pa_threaded_mainloop_lock(loop_);
        (playout ? playoutName_ : recordName_) = name;
        if (sink_ != nullptr) {  // reopen on the new device during a call
            CloseStreams();
            OpenStreams();
        }
        pa_threaded_mainloop_unlock(loop_);
        return true;
    }

    // Called with the main-loop lock held.
    bool OpenStreams()
    {
        pa_sample_spec format{PA_SAMPLE_S16LE, kDeviceRate, 1};
        pa_proplist* props = pa_proplist_new();
        pa_proplist_sets(props, PA_PROP_MEDIA_ROLE, "phone");
        record_ = pa_stream_new_with_proplist(context_, "capture", &format, nullptr, props);
        playback_ = pa_stream_new_with_proplist(context_, "playout", &format, nullptr, props);
        pa_proplist_free(props);
        if (record_ == nullptr || playback_ == nullptr) {
            return false;
        }
        const uint32_t frameBytes = kDeviceFrame * 2;
        pa_buffer_attr recordAttr{};
        recordAttr.maxlength = static_cast<uint32_t>(-1);
        recordAttr.fragsize = frameBytes;
        pa_buffer_attr playAttr{};
        playAttr.maxlength = static_cast<uint32_t>(-1);
        playAttr.tlength = frameBytes * 4;
        playAttr.prebuf = frameBytes * 2;
        playAttr.minreq = frameBytes;
        pa_stream_set_read_callback(record_, &PulseDevice::OnRead, this);
        pa_stream_set_state_callback(record_, &PulseDevice::OnStreamState, this);
        pa_stream_set_state_callback(playback_, &PulseDevice::OnStreamState, this);
        const auto flags = static_cast<pa_stream_flags_t>(PA_STREAM_ADJUST_LATENCY);
        const bool ok =
            pa_stream_connect_record(record_, recordName_.empty() ? nullptr : recordName_.c_str(),
                                     &recordAttr, flags) == 0 &&
            pa_stream_connect_playback(playback_,
                                       playoutName_.empty() ? nullptr : playoutName_.c_str(),
                                       &playAttr, flags, nullptr, nullptr) == 0;
        captured_.clear();
        return ok;
    }

    void CloseStreams()
    {
        for (pa_stream** stream : {&record_, &playback_}) {
            if (*stream != nullptr) {
                pa_stream_set_read_callback(*stream, nullptr, nullptr);
                pa_stream_set_state_callback(*stream, nullptr, nullptr);
                pa_stream_disconnect(*stream);
                pa_stream_unref(*stream);
                *stream = nullptr;
            }
        }
    }

    static void OnStreamState(pa_stream* stream, void* user)
    {
        auto* self = static_cast<PulseDevice*>(user);
        if (pa_stream_get_state(stream) == PA_STREAM_FAILED && self->sink_ != nullptr) {
            // The device went away: carry on with the defaults.
            LogWarning("audio device lost; continuing on the default device");
            self->recordName_.clear();
            self->playoutName_.clear();
            self->reopen_ = true;
            pa_mainloop_api* api = pa_threaded_mainloop_get_api(self->loop_);
            api->defer_new(api, &PulseDevice::OnDeferredReopen, self);
        }
    }

    static void OnDeferredReopen(pa_mainloop_api* api, pa_defer_event* event, void* user)
    {
        api->defer_free(event);
        auto* self = static_cast<PulseDevice*>(user);
        if (self->reopen_ && self->sink_ != nullptr) {
            self->reopen_ = false;
            self->CloseStreams();
            self->OpenStreams();
        }
    }

    static void OnSubscription(pa_context*, pa_subscription_event_type_t type, uint32_t, void* user)
    {
        auto* self = static_cast<PulseDevice*>(user);
        if ((type & PA_SUBSCRIPTION_EVENT_TYPE_MASK) == PA_SUBSCRIPTION_EVENT_REMOVE) {
            LogDebug("audio device removed");
            (void)self;
        }
    }

    static void OnRead(pa_stream* stream, size_t, void* user)
    {
        auto* self = static_cast<PulseDevice*>(user);
        const void* data = nullptr;
        size_t bytes = 0;
        while (pa_stream_readable_size(stream) > 0) {
            if (pa_stream_peek(stream, &data, &bytes) < 0 || bytes == 0) {
                break;
            }
            const size_t count = bytes / 2;
            if (data != nullptr) {
                const auto* samples = static_cast<const int16_t*>(data);
                self->captured_.insert(self->captured_.end(), samples, samples + count);
            } else {
                self->captured_.insert(self->captured_.end(), count, 0);  // a hole
            }
            pa_stream_drop(stream);
        }
        while (self->captured_.size() >= kDeviceFrame && self->sink_ != nullptr) {
            int16_t playout[kDeviceFrame] = {};
            self->sink_->OnAudioTick(self->captured_.data(), playout);
            self->captured_.erase(self->captured_.begin(),
                                  self->captured_.begin() + static_cast<long>(kDeviceFrame));
            if (self->playback_ != nullptr &&
                pa_stream_get_state(self->playback_) == PA_STREAM_READY) {
                pa_stream_write(self->playback_, playout, sizeof(playout), nullptr, 0,
                                PA_SEEK_RELATIVE);
            }
        }
    }

    pa_threaded_mainloop* loop_ = nullptr;
    pa_context* context_ = nullptr;
    pa_stream* record_ = nullptr;
    pa_stream* playback_ = nullptr;
    AudioDeviceSink* sink_ = nullptr;
    std::string playoutName_;
    std::string recordName_;
    std::vector<int16_t> captured_;
    bool reopen_ = false;
};

}  // namespace

std::unique_ptr<AudioDevice> CreatePulseDevice()
{
    auto device = std::make_unique<PulseDevice>();
    if (!device->Connect()) {
        return nullptr;
    }
    return device;
}

}  // namespace orvale::voice
