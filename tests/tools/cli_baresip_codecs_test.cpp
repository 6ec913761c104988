// SPDX-License-Identifier: GPL-3.0-or-later
// orvale-cli and baresip call each other directly on loopback, baresip limited to one codec at a
// time and using its own payload numbers: each side hears the other's tone and DTMF arrives both
// ways, for every codec both speak and in both directions.
#include <filesystem>
#include <memory>
#include <string>
#include <thread>

#include <gtest/gtest.h>

#include "sipstack/peer_process.h"
#include "tools/baresip_peer.h"
#include "tools/cli_process.h"
#include "tools/scratch_dir.h"
#include "tools/tone_util.h"

namespace orvale::test {
namespace {

using sip::test::FreeUdpPort;

// The client sends this tone from in.wav and baresip's decoded dump must mostly hold it; the two
// tones differ so that each side's recording can be told apart from its own sound.
constexpr double kCliTone = 700.0;
// Matches the 1000 Hz that BaresipPeer configures for ausine, so out.wav must mostly hold this
// tone.
constexpr double kBaresipTone = 1000.0;

struct Case {
    const char* name;
    const char* codec;  // baresip's audio_codecs entry
    // True: orvale-cli sends the INVITE; false: baresip dials through ctrl_tcp.
    bool cliCalls;
};

// Lets gtest print a failing parameter as its codec and direction.
void PrintTo(const Case& c, std::ostream* out)
{
    *out << c.codec << (c.cliCalls ? ", orvale-cli calls" : ", baresip calls");
}

class CliBaresipCodecTest : public ::testing::TestWithParam<Case> {
protected:
    std::string Path(const std::string& name) const { return dir_.Path(name); }

    ScratchDir dir_{"cli-baresip"};
};

TEST_P(CliBaresipCodecTest, ToneAndDtmfBothWays)
{
    const Case& c = GetParam();
    // Ten seconds of tone outlasts the call's waits, so the client never runs out of sound to
    // send.
    WriteToneWav(Path("in.wav"), kCliTone, 10.0);
    const int cliPort = FreeUdpPort();
    CliProcess cli({"--scramble", "off", "--port", std::to_string(cliPort), "--auto-answer",
                    "--audio", "file:" + Path("in.wav") + "," + Path("out.wav")},
                   Path("cli.log"), 60);
    // regint=0 keeps baresip from registering, and audio_codecs leaves it exactly one codec to
    // offer or accept.
    BaresipPeer baresip(dir_.path() / "baresip", std::string("<sip:bs@127.0.0.1>;regint=0;") +
                                                     "answermode=auto;audio_codecs=" + c.codec);
    ASSERT_FALSE(cli.WaitLine("engine 1").empty()) << cli.Output();
    ASSERT_TRUE(baresip.WaitLog("baresip is ready")) << baresip.Log();

    // Both branches leave orvale-cli answering on its own (--auto-answer) or baresip answering
    // (answermode=auto).
    if (c.cliCalls) {
        cli.Send("call sip:bs@127.0.0.1:" + std::to_string(baresip.port()));
    } else {
        ASSERT_TRUE(baresip.Command("dial", "sip:cli@127.0.0.1:" + std::to_string(cliPort)));
    }
    ASSERT_FALSE(cli.WaitLine("call-connected").empty()) << cli.Output() << baresip.Log();

    // Lets audio flow for a while before the DTMF, so both recordings hold tone.
    std::this_thread::sleep_for(std::chrono::milliseconds(1500));
    cli.Send("dtmf 5");
    EXPECT_TRUE(baresip.WaitLog("received event: '5'")) << baresip.Log();
    // sndcode makes baresip send digit 3 toward the client.
    ASSERT_TRUE(baresip.Command("sndcode", "3"));
    EXPECT_FALSE(cli.WaitLine("dtmf 3", 5000).empty()) << cli.Output() << baresip.Log();
    std::this_thread::sleep_for(std::chrono::milliseconds(1000));

    cli.Send("hangup");
    EXPECT_FALSE(cli.WaitLine("call-ended").empty()) << cli.Output();
    EXPECT_EQ(cli.Quit(), 0);
    std::this_thread::sleep_for(std::chrono::milliseconds(200));
    baresip.Stop();

    // baresip really ran the one codec.
    const std::string codec = std::string(c.codec).substr(0, std::string(c.codec).find('/'));
    // For "opus/48000/2" the name is "opus"; the space after it keeps a longer encoder name that
    // starts the same way from matching.
    EXPECT_NE(baresip.Log().find("Set audio encoder: " + codec + " "), std::string::npos)
        << baresip.Log();
    // out.wav is what the client decoded from baresip; over half of it must be the 1000 Hz tone.
    EXPECT_GT(ToneShare(Path("out.wav"), kBaresipTone), 0.5) << baresip.Log();
    const std::string received = baresip.ReceivedWav();
    ASSERT_FALSE(received.empty()) << baresip.Log();
    EXPECT_GT(ToneShare(received, kCliTone), 0.5) << baresip.Log();
}

// Each codec appears twice, once per caller; `name` becomes the test's name through the generator
// below.
const Case kCases[] = {
    {"OpusBaresipCalls", "opus/48000/2", false}, {"OpusCliCalls", "opus/48000/2", true},
    {"G722BaresipCalls", "G722/16000/1", false}, {"G722CliCalls", "G722/16000/1", true},
    {"PcmuBaresipCalls", "PCMU/8000/1", false},  {"PcmuCliCalls", "PCMU/8000/1", true},
    {"PcmaBaresipCalls", "PCMA/8000/1", false},  {"PcmaCliCalls", "PCMA/8000/1", true},
    {"GsmBaresipCalls", "GSM/8000/1", false},    {"GsmCliCalls", "GSM/8000/1", true},
};

INSTANTIATE_TEST_SUITE_P(Codecs, CliBaresipCodecTest, ::testing::ValuesIn(kCases),
                         [](const ::testing::TestParamInfo<Case>& param) {
                             return std::string(param.param.name);
                         });

}  // namespace
}  // namespace orvale::test
