// SPDX-License-Identifier: GPL-3.0-or-later
// PulseAudio device pair (PipeWire serves the same API): one record and one playback stream of
// 16 kHz mono with media.role=phone. The record stream paces the engine: every 10 ms captured
// drives one tick, whose playout is written at once. Devices are listed by the server's
// descriptions and opened by their names. A stream whose device disappears (or is missing when a
// call starts) is reopened on the server's default device, so a call keeps running on hot-unplug;
// the chosen device is tried again at the next start.
#include <pulse/pulseaudio.h>

#include <chrono>
#include <string>
#include <thread>
#include <vector>

#include "common/log.h"
#include "voice/devices/audio_device.h"

namespace orvale::voice {
namespace {

constexpr int kConnectTimeoutMs = 1500;
constexpr const char* kApplicationName = "ORVALE";

class PulseDevice;

// One direction: its stream, the device the user chose (empty = the server's default) and the
// device the stream was opened on.
struct Side {
    PulseDevice* self = nullptr;
    bool playout = false;
    pa_stream* stream = nullptr;
    std::string chosen;
    std::string opened;
    bool reopenPending = false;

    const char* what() const { return playout ? "playout" : "recording"; }
};

class PulseDevice final : public AudioDevice {
public:
    PulseDevice()
    {
        record_.self = this;
        playback_.self = this;
        playback_.playout = true;
    }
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
        if (loop_ == nullptr || pa_threaded_mainloop_start(loop_) < 0) {
            return false;
        }
        pa_threaded_mainloop_lock(loop_);
        const bool ok = EnsureContext();
        pa_threaded_mainloop_unlock(loop_);
        return ok;
    }

    const char* Kind() const override { return "pulse"; }

    std::vector<DeviceName> PlayoutDevices() override { return List(true); }
    std::vector<DeviceName> RecordingDevices() override { return List(false); }

    bool SetPlayoutDevice(int index) override { return Select(playback_, index); }
    bool SetRecordingDevice(int index) override { return Select(record_, index); }

    int DelayMs() const override { return 60; }
    bool running() const override { return sink_ != nullptr; }

    bool Start(AudioDeviceSink* sink) override
    {
        pa_threaded_mainloop_lock(loop_);
        bool ok = EnsureContext();
        sink_ = sink;
        captured_.clear();
        ok = ok && Open(record_, record_.chosen) && Open(playback_, playback_.chosen);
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
        Close(record_);
        Close(playback_);
        sink_ = nullptr;
        pa_threaded_mainloop_unlock(loop_);
    }

private:
    // Sinks and sources as the user sees them. Monitors of sinks come after the real sources:
    // they capture what a sink plays, which is no microphone but is what a recording of a call
    // or a loopback check needs.
    struct ListRequest {
        PulseDevice* self;
        std::vector<DeviceName> names;
        std::vector<DeviceName> monitors;
    };

    // Called with the main-loop lock held. Connects to the sound server unless connected: at
    // the first use, and again after the server went away (a desktop's sound server restarting),
    // so the next call or device list reaches the new one.
    bool EnsureContext()
    {
        if (context_ != nullptr && pa_context_get_state(context_) == PA_CONTEXT_READY) {
            return true;
        }
        if (context_ != nullptr) {
            pa_context_set_state_callback(context_, nullptr, nullptr);
            pa_context_disconnect(context_);
            pa_context_unref(context_);
        }
        pa_proplist* props = pa_proplist_new();
        pa_proplist_sets(props, PA_PROP_MEDIA_ROLE, "phone");
        pa_proplist_sets(props, PA_PROP_APPLICATION_NAME, kApplicationName);
        context_ = pa_context_new_with_proplist(pa_threaded_mainloop_get_api(loop_),
                                                kApplicationName, props);
        pa_proplist_free(props);
        if (context_ == nullptr) {
            return false;
        }
        pa_context_set_state_callback(context_, &PulseDevice::OnContextState, this);
        if (pa_context_connect(context_, nullptr, PA_CONTEXT_NOAUTOSPAWN, nullptr) < 0) {
            return false;
        }
        const pa_usec_t deadline = pa_rtclock_now() + kConnectTimeoutMs * 1000ull;
        while (true) {
            const pa_context_state_t state = pa_context_get_state(context_);
            if (state == PA_CONTEXT_READY) {
                return true;
            }
            if (!PA_CONTEXT_IS_GOOD(state) || pa_rtclock_now() > deadline) {
                return false;
            }
            // No timed wait in the API: let the loop run a little and look again.
            pa_threaded_mainloop_unlock(loop_);
            std::this_thread::sleep_for(std::chrono::milliseconds(10));
            pa_threaded_mainloop_lock(loop_);
        }
    }

    static DeviceName NameOf(const char* description, const char* name)
    {
        return {description != nullptr && *description != '\0' ? description : name, name};
    }

    static void OnContextState(pa_context*, void* user)
    {
        auto* self = static_cast<PulseDevice*>(user);
        pa_threaded_mainloop_signal(self->loop_, 0);
    }

    static void OnOperationState(pa_operation*, void* user)
    {
        auto* self = static_cast<PulseDevice*>(user);
        pa_threaded_mainloop_signal(self->loop_, 0);
    }

    static void OnSinkInfo(pa_context*, const pa_sink_info* info, int eol, void* user)
    {
        auto* request = static_cast<ListRequest*>(user);
        if (eol == 0 && info != nullptr) {
            request->names.push_back(NameOf(info->description, info->name));
        }
    }

    static void OnSourceInfo(pa_context*, const pa_source_info* info, int eol, void* user)
    {
        auto* request = static_cast<ListRequest*>(user);
        if (eol == 0 && info != nullptr) {
            (info->monitor_of_sink == PA_INVALID_INDEX ? request->names : request->monitors)
                .push_back(NameOf(info->description, info->name));
        }
    }

    std::vector<DeviceName> List(bool playout)
    {
        ListRequest request{this, {}, {}};
        pa_threaded_mainloop_lock(loop_);
        // Between calls a restarted server is reached again; during one the list may be empty.
        const bool connected =
            sink_ == nullptr ? EnsureContext() : pa_context_get_state(context_) == PA_CONTEXT_READY;
        pa_operation* op = nullptr;
        if (connected) {
            op = playout
                     ? pa_context_get_sink_info_list(context_, &PulseDevice::OnSinkInfo, &request)
                     : pa_context_get_source_info_list(context_, &PulseDevice::OnSourceInfo,
                                                       &request);
        }
        if (op != nullptr) {
            // The operation's state callback wakes us when the list is complete, and also when
            // the connection drops and the operation is cancelled.
            pa_operation_set_state_callback(op, &PulseDevice::OnOperationState, this);
            while (pa_operation_get_state(op) == PA_OPERATION_RUNNING) {
                pa_threaded_mainloop_wait(loop_);
            }
            pa_operation_set_state_callback(op, nullptr, nullptr);
            pa_operation_unref(op);
        }
        pa_threaded_mainloop_unlock(loop_);
        request.names.insert(request.names.end(), request.monitors.begin(), request.monitors.end());
        return request.names;
    }

    bool Select(Side& side, int index)
    {
        std::string name;
        if (index >= 0) {
            const auto names = List(side.playout);
            if (static_cast<size_t>(index) >= names.size()) {
                return false;
            }
            name = names[static_cast<size_t>(index)].guid;
        }
        pa_threaded_mainloop_lock(loop_);
        side.chosen = name;
        if (sink_ != nullptr) {  // move the call's stream to the new device at once
            Close(side);
            Open(side, side.chosen);
        }
        pa_threaded_mainloop_unlock(loop_);
        return true;
    }

    // Called with the main-loop lock held. Opens `side`'s stream on `device` (empty = default).
    bool Open(Side& side, const std::string& device)
    {
        const pa_sample_spec format{PA_SAMPLE_S16LE, kDeviceRate, 1};
        pa_proplist* props = pa_proplist_new();
        pa_proplist_sets(props, PA_PROP_MEDIA_ROLE, "phone");
        side.stream = pa_stream_new_with_proplist(context_, side.playout ? "playout" : "capture",
                                                  &format, nullptr, props);
        pa_proplist_free(props);
        if (side.stream == nullptr) {
            LogWarning("audio %s stream not created: %s", side.what(),
                       pa_strerror(pa_context_errno(context_)));
            return false;
        }
        side.opened = device;
        pa_stream_set_state_callback(side.stream, &PulseDevice::OnStreamState, &side);
        const uint32_t frameBytes = kDeviceFrame * 2;
        pa_buffer_attr attr{};
        attr.maxlength = static_cast<uint32_t>(-1);
        const auto flags = static_cast<pa_stream_flags_t>(PA_STREAM_ADJUST_LATENCY);
        const char* target = device.empty() ? nullptr : device.c_str();
        int result = 0;
        if (side.playout) {
            attr.tlength = frameBytes * 4;
            attr.prebuf = frameBytes * 2;
            attr.minreq = frameBytes;
            result =
                pa_stream_connect_playback(side.stream, target, &attr, flags, nullptr, nullptr);
        } else {
            attr.fragsize = frameBytes;
            pa_stream_set_read_callback(side.stream, &PulseDevice::OnRead, this);
            result = pa_stream_connect_record(side.stream, target, &attr, flags);
        }
        if (result != 0) {
            LogWarning("audio %s stream not connected: %s", side.what(),
                       pa_strerror(pa_context_errno(context_)));
            Close(side);
            return false;
        }
        return true;
    }

    // Called with the main-loop lock held.
    static void Close(Side& side)
    {
        side.reopenPending = false;
        if (side.stream == nullptr) {
            return;
        }
        pa_stream_set_read_callback(side.stream, nullptr, nullptr);
        pa_stream_set_state_callback(side.stream, nullptr, nullptr);
        pa_stream_disconnect(side.stream);
        pa_stream_unref(side.stream);
        side.stream = nullptr;
    }

    static void OnStreamState(pa_stream* stream, void* user)
    {
        auto* side = static_cast<Side*>(user);
        PulseDevice* self = side->self;
        if (pa_stream_get_state(stream) != PA_STREAM_FAILED || self->sink_ == nullptr ||
            side->stream != stream) {
            return;
        }
        const char* reason = pa_strerror(pa_context_errno(self->context_));
        if (side->opened.empty()) {
            // Already on the default device: nothing left to fall back to.
            LogWarning("audio %s stream failed on the default device: %s", side->what(), reason);
            return;
        }
        // The device went away (or was missing): carry on with the default. The stream is
        // replaced outside its own callback.
        LogWarning("audio %s device \"%s\" lost (%s); continuing on the default device",
                   side->what(), side->opened.c_str(), reason);
        if (!side->reopenPending) {
            side->reopenPending = true;
            pa_mainloop_api* api = pa_threaded_mainloop_get_api(self->loop_);
            api->defer_new(api, &PulseDevice::OnDeferredReopen, side);
        }
    }

    static void OnDeferredReopen(pa_mainloop_api* api, pa_defer_event* event, void* user)
    {
        api->defer_free(event);
        auto* side = static_cast<Side*>(user);
        if (side->reopenPending && side->self->sink_ != nullptr) {
            Close(*side);
            side->self->Open(*side, std::string());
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
        size_t used = 0;
        while (self->captured_.size() - used >= kDeviceFrame && self->sink_ != nullptr) {
            int16_t playout[kDeviceFrame] = {};
            self->sink_->OnAudioTick(self->captured_.data() + used, playout);
            used += kDeviceFrame;
            pa_stream* out = self->playback_.stream;
            if (out != nullptr && pa_stream_get_state(out) == PA_STREAM_READY) {
                pa_stream_write(out, playout, sizeof(playout), nullptr, 0, PA_SEEK_RELATIVE);
            }
        }
        self->captured_.erase(self->captured_.begin(),
                              self->captured_.begin() + static_cast<long>(used));
    }

    pa_threaded_mainloop* loop_ = nullptr;
    pa_context* context_ = nullptr;
    Side record_;
    Side playback_;
    AudioDeviceSink* sink_ = nullptr;
    std::vector<int16_t> captured_;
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
