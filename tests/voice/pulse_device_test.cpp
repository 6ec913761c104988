// SPDX-License-Identifier: GPL-3.0-or-later
// The PulseAudio device against a real, private pulseaudio daemon: device names are the server's
// descriptions and open the named sinks and sources; the streams carry media.role=phone; a call's
// audio played into a null sink comes back from its monitor; a sink unloaded during a call moves
// the call to the default device without ending it, and the next call starts there too; a
// restarted server is reached again.
#include <gtest/gtest.h>

#include <atomic>
#include <memory>
#include <string>
#include <vector>

#include "common/wait_until.h"
#include "voice/audio_test_util.h"
#include "voice/pulse_server.h"
#include "voice/voice_endpoint.h"

namespace orvale::voice {
namespace {

using orvale::testing::Endpoint;
using orvale::testing::PulseServer;
using orvale::testing::WaitUntil;

constexpr const char* kSecondSink = "orvale_second_sink";
constexpr const char* kSecondDescription = "Orvale-Second-Sink";
constexpr double kToneHz = 1000.0;
constexpr int kPcmu = 0;

struct ErrorCounter : VoiceEngineObserver {
    std::atomic<int> errors{0};
    void CallbackOnError(int, int) override { ++errors; }
};

struct Listed {
    std::string name;  // what the user sees
    std::string guid;  // what the device is opened by
};

std::vector<Listed> DeviceList(VoiceEngine& engine, bool playout)
{
    int count = 0;
    playout ? engine.GetNumOfPlayoutDevices(count) : engine.GetNumOfRecordingDevices(count);
    std::vector<Listed> names;
    for (int i = 0; i < count; ++i) {
        char name[128] = {};
        char guid[128] = {};
        playout ? engine.GetPlayoutDeviceName(i, name, guid)
                : engine.GetRecordingDeviceName(i, name, guid);
        names.push_back({name, guid});
    }
    return names;
}

int IndexOf(VoiceEngine& engine, bool playout, const std::string& guid)
{
    const auto names = DeviceList(engine, playout);
    for (size_t i = 0; i < names.size(); ++i) {
        if (names[i].guid == guid) {
            return static_cast<int>(i);
        }
    }
    return -1;
}

// Plays out on `sink` and records from `source` (both by the server's names).
void Route(VoiceEngine& engine, const std::string& sink, const std::string& source)
{
    const int out = IndexOf(engine, true, sink);
    const int in = IndexOf(engine, false, source);
    ASSERT_GE(out, 0) << sink;
    ASSERT_GE(in, 0) << source;
    ASSERT_EQ(engine.SetPlayoutDevice(out), 0);
    ASSERT_EQ(engine.SetRecordingDevice(in), 0);
}

// Whether this client's playout and capture streams sit on `sink` and `source`.
bool StreamsOn(const std::string& sink, const std::string& source)
{
    const auto inputs = PulseServer::Streams("sink-inputs", "application.name = \"ORVALE\"");
    const auto outputs = PulseServer::Streams("source-outputs", "application.name = \"ORVALE\"");
    return inputs.size() == 1 && outputs.size() == 1 &&
           PulseServer::DeviceOf("sink-inputs", inputs[0]) == sink &&
           PulseServer::DeviceOf("source-outputs", outputs[0]) == source;
}

// Adds the endpoint's new playout to `heard`; true once its last 400 ms carry the tone clearly.
bool HearsTone(Endpoint& endpoint, std::vector<int16_t>& heard)
{
    const auto more = endpoint.playout->Take();
    heard.insert(heard.end(), more.begin(), more.end());
    constexpr long kWindow = 400L * 16;  // 400 ms at 16 kHz
    if (heard.size() < static_cast<size_t>(kWindow)) {
        return false;
    }
    const std::vector<int16_t> tail(heard.end() - kWindow, heard.end());
    return orvale::testing::Rms(tail) > 500.0 &&
           orvale::testing::TailMarginDb(tail, kToneHz, 400) > 20.0;
}

class PulseDeviceTest : public ::testing::Test {
protected:
    void SetUp() override
    {
        if (!PulseServer::Installed()) {
            GTEST_SKIP() << "the pulseaudio program is not installed (scripts/install-deps "
                            "installs it); the sound server tests need it";
        }
        server_ = std::make_unique<PulseServer>();
        ASSERT_TRUE(server_->ready()) << server_->Log();
    }

    // A voice engine on the sound server, with its one channel on loopback.
    std::unique_ptr<Endpoint> PulseEndpoint()
    {
        auto endpoint =
            std::make_unique<Endpoint>([](AudioDeviceConfig& config) { config.kind = "pulse"; });
        EXPECT_STREQ(endpoint->engine->DeviceKind(), "pulse");
        endpoint->engine->RegisterVoiceEngineObserver(errors_);
        return endpoint;
    }

    std::unique_ptr<PulseServer> server_;
    ErrorCounter errors_;
};

TEST_F(PulseDeviceTest, DeviceNamesAreTheServersDescriptions)
{
    ASSERT_GE(PulseServer::LoadNullSink(kSecondSink, kSecondDescription), 0);
    auto phone = PulseEndpoint();
    VoiceEngine& engine = *phone->engine;

    const auto sinks = DeviceList(engine, true);
    ASSERT_EQ(sinks.size(), 2u);
    EXPECT_EQ(sinks[0].name, PulseServer::kSinkDescription);
    EXPECT_EQ(sinks[0].guid, PulseServer::kSink);
    EXPECT_EQ(sinks[1].name, kSecondDescription);
    EXPECT_EQ(sinks[1].guid, kSecondSink);

    // This server has no microphone: only the sinks' monitors, under their descriptions.
    const auto sources = DeviceList(engine, false);
    ASSERT_EQ(sources.size(), 2u);
    EXPECT_EQ(sources[0].name, std::string("Monitor of ") + PulseServer::kSinkDescription);
    EXPECT_EQ(sources[0].guid, std::string(PulseServer::kSink) + ".monitor");
    EXPECT_EQ(sources[1].guid, std::string(kSecondSink) + ".monitor");

    EXPECT_EQ(engine.SetPlayoutDevice(2), -1);
    EXPECT_EQ(engine.SetRecordingDevice(2), -1);
    EXPECT_EQ(engine.SetPlayoutDevice(-1), 0);
    bool available = false;
    engine.GetPlayoutDeviceStatus(available);
    EXPECT_TRUE(available);
}

TEST_F(PulseDeviceTest, StreamsCarryThePhoneRoleAndOpenTheChosenDevices)
{
    ASSERT_GE(PulseServer::LoadNullSink(kSecondSink, kSecondDescription), 0);
    auto phone = PulseEndpoint();
    VoiceEngine& engine = *phone->engine;
    const std::string secondMonitor = std::string(kSecondSink) + ".monitor";
    ASSERT_NO_FATAL_FAILURE(Route(engine, kSecondSink, secondMonitor));
    ASSERT_EQ(engine.StartPlayout(phone->channel), 0);

    ASSERT_TRUE(WaitUntil([&] { return StreamsOn(kSecondSink, secondMonitor); }, 5000))
        << PulseServer::Pactl("list sink-inputs") << PulseServer::Pactl("list source-outputs");
    for (const char* kind : {"sink-inputs", "source-outputs"}) {
        const auto streams = PulseServer::Streams(kind, "application.name = \"ORVALE\"");
        ASSERT_EQ(streams.size(), 1u) << kind;
        EXPECT_NE(streams[0].find("media.role = \"phone\""), std::string::npos) << streams[0];
    }

    // Choosing another device during the call moves the stream there; -1 is the default.
    ASSERT_EQ(engine.SetPlayoutDevice(IndexOf(engine, true, PulseServer::kSink)), 0);
    EXPECT_TRUE(WaitUntil([&] { return StreamsOn(PulseServer::kSink, secondMonitor); }, 5000));
    ASSERT_EQ(engine.SetRecordingDevice(-1), 0);
    std::string defaultSource = PulseServer::Pactl("get-default-source");
    defaultSource.erase(defaultSource.find_last_not_of('\n') + 1);
    EXPECT_TRUE(WaitUntil([&] { return StreamsOn(PulseServer::kSink, defaultSource); }, 5000));

    // The streams end with the call.
    ASSERT_EQ(engine.StopPlayout(phone->channel), 0);
    EXPECT_TRUE(
        WaitUntil([] { return PulseServer::Streams("sink-inputs", "ORVALE").empty(); }, 5000));
    EXPECT_EQ(errors_.errors.load(), 0);
}

TEST_F(PulseDeviceTest, CallAudioPlayedIntoTheSinkComesBackFromItsMonitor)
{
    auto phone = PulseEndpoint();
    Endpoint far;
    far.SendTone(kToneHz);
    ASSERT_NO_FATAL_FAILURE(
        Route(*phone->engine, PulseServer::kSink, std::string(PulseServer::kSink) + ".monitor"));
    phone->ConnectTo(far, kPcmu);
    far.ConnectTo(*phone, kPcmu);

    // The far end's tone goes over RTP to the phone, out through the sound server into the
    // null sink, back in from its monitor and over RTP to the far end again.
    std::vector<int16_t> heard;
    EXPECT_TRUE(WaitUntil([&] { return HearsTone(far, heard); }, 8000))
        << "heard " << heard.size() / 16 << " ms";
    EXPECT_EQ(errors_.errors.load(), 0);
}

TEST_F(PulseDeviceTest, SinkUnloadedDuringTheCallLeavesItAndTheNextOnTheDefault)
{
    const int module = PulseServer::LoadNullSink(kSecondSink, kSecondDescription);
    ASSERT_GE(module, 0);
    auto phone = PulseEndpoint();
    Endpoint far;
    far.SendTone(kToneHz);
    const std::string secondMonitor = std::string(kSecondSink) + ".monitor";
    ASSERT_NO_FATAL_FAILURE(Route(*phone->engine, kSecondSink, secondMonitor));
    phone->ConnectTo(far, kPcmu);
    far.ConnectTo(*phone, kPcmu);
    ASSERT_TRUE(WaitUntil([&] { return StreamsOn(kSecondSink, secondMonitor); }, 5000));
    std::vector<int16_t> heard;
    ASSERT_TRUE(WaitUntil([&] { return HearsTone(far, heard); }, 8000));

    // The call's streams sit on the first sink and its monitor, and the tone comes back through
    // them; nothing told the call that its device went.
    const std::string defaultMonitor = std::string(PulseServer::kSink) + ".monitor";
    const auto toneBackThroughTheDefaults = [&] {
        EXPECT_TRUE(WaitUntil([&] { return StreamsOn(PulseServer::kSink, defaultMonitor); }, 5000))
            << PulseServer::Pactl("list sink-inputs") << PulseServer::Pactl("list source-outputs");
        heard.clear();
        far.playout->Clear();
        EXPECT_TRUE(WaitUntil([&] { return HearsTone(far, heard); }, 8000))
            << "heard " << heard.size() / 16 << " ms";
        EXPECT_EQ(errors_.errors.load(), 0);
    };

    // The sink goes, and its monitor with it: the server moves both streams to its defaults.
    PulseServer::UnloadModule(module);
    toneBackThroughTheDefaults();

    // The next call still asks for the sink that is gone, and starts on the defaults instead.
    VoiceEngine& engine = *phone->engine;
    engine.StopSend(phone->channel);
    engine.StopPlayout(phone->channel);
    ASSERT_TRUE(WaitUntil(
        [] { return PulseServer::Streams("source-outputs", "application.name").empty(); }, 5000));
    engine.StartPlayout(phone->channel);
    engine.StartSend(phone->channel);
    toneBackThroughTheDefaults();
}

TEST_F(PulseDeviceTest, RestartedServerIsReachedAgainByTheNextCall)
{
    auto phone = PulseEndpoint();
    VoiceEngine& engine = *phone->engine;
    ASSERT_EQ(engine.StartPlayout(phone->channel), 0);
    ASSERT_TRUE(WaitUntil(
        [] { return PulseServer::Streams("sink-inputs", "application.name").size() == 1; }, 5000));

    // The daemon ends during the call (a desktop's sound server restarting): nothing hangs, the
    // lists are empty and a call started meanwhile has no device.
    server_->Stop();
    int devices = -1;
    EXPECT_EQ(engine.GetNumOfPlayoutDevices(devices), 0);
    EXPECT_EQ(devices, 0);
    engine.StopPlayout(phone->channel);
    engine.StartPlayout(phone->channel);
    engine.StopPlayout(phone->channel);
    EXPECT_GT(errors_.errors.load(), 0);

    // Once a server answers again, the lists and the next call reach it.
    PulseServer restarted;
    ASSERT_TRUE(restarted.ready()) << restarted.Log();
    ASSERT_EQ(engine.GetNumOfPlayoutDevices(devices), 0);
    EXPECT_EQ(devices, 1);
    ASSERT_EQ(engine.StartPlayout(phone->channel), 0);
    EXPECT_TRUE(WaitUntil(
        [] { return PulseServer::Streams("sink-inputs", "media.role = \"phone\"").size() == 1; },
        5000));
}

}  // namespace
}  // namespace orvale::voice
