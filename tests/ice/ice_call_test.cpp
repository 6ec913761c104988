// SPDX-License-Identifier: GPL-3.0-or-later
// Two orvale-cli with ICE on call each other on this machine: both streams negotiate and a tone
// goes each way over the ICE transport.
#include <filesystem>
#include <memory>
#include <thread>

#include <gtest/gtest.h>

#include "sipstack/peer_process.h"
#include "tools/cli_process.h"
#include "tools/tone_util.h"

namespace orvale::test {
namespace {

// Distinct frequencies let the checks at the end tell whose input reached each output file: a
// sends 700 and must hear 1300, b the reverse.
constexpr double kToneA = 700.0;
constexpr double kToneB = 1300.0;

TEST(IceCall, TwoClientsWithIceCarryATone)
{
    const std::filesystem::path dir = sip::test::TempDir("ice-call");
    auto path = [&](const std::string& name) { return (dir / name).string(); };
    // Each client reads its own tone file and writes what it receives to <name>_out.wav, which the
    // checks after both processes quit inspect.
    WriteToneWav(path("a_in.wav"), kToneA, 6.0);
    WriteToneWav(path("b_in.wav"), kToneB, 6.0);
    // Every client gets its own free UDP port; the flags in `extra` are appended after the shared
    // ones.
    auto client = [&](const std::string& name, std::vector<std::string> extra) {
        std::vector<std::string> args = {
            "--scramble", "off",
            "--ice",      "on",
            "--port",     std::to_string(sip::test::FreeUdpPort()),
            "--audio",    "file:" + path(name + "_in.wav") + "," + path(name + "_out.wav")};
        args.insert(args.end(), extra.begin(), extra.end());
        return std::make_unique<CliProcess>(args, path(name + ".log"), 60);
    };
    auto a = client("a", {});
    // With --auto-answer, b answers a's call without a command being sent to it.
    auto b = client("b", {"--auto-answer"});
    // WaitListening gives the bound port, or 0 or less on failure; b's port is needed to build the
    // call URI.
    ASSERT_GT(a->WaitListening(), 0);
    const int port_b = b->WaitListening();
    ASSERT_GT(port_b, 0);

    a->Send("call sip:b@127.0.0.1:" + std::to_string(port_b));
    EXPECT_FALSE(a->WaitLine("ice gathered").empty()) << a->Output();
    // The answer connects the call and starts the checks; the stream is negotiated after.
    ASSERT_FALSE(a->WaitLine("call-connected").empty()) << a->Output();
    // Each side reports negotiation on its own, so both outputs are waited on.
    ASSERT_FALSE(a->WaitLine("ice negotiated").empty()) << a->Output();
    ASSERT_FALSE(b->WaitLine("ice negotiated").empty()) << b->Output();
    // The call is held 2.5 s after negotiation so audio flows long enough for the output file to
    // hold more than 1 s of sound.
    std::this_thread::sleep_for(std::chrono::milliseconds(2500));
    a->Send("hangup");
    EXPECT_FALSE(a->WaitLine("call-ended").empty()) << a->Output();
    EXPECT_FALSE(b->WaitLine("call-ended").empty()) << b->Output();
    EXPECT_EQ(a->Quit(), 0);
    EXPECT_EQ(b->Quit(), 0);

    EXPECT_GT(SoundSeconds(path("a_out.wav")), 1.0);
    EXPECT_GT(ToneShare(path("a_out.wav"), kToneB), 0.5);
    EXPECT_GT(ToneShare(path("b_out.wav"), kToneA), 0.5);
    const std::string log = sip::test::ReadFile(path("a.log"));
    EXPECT_NE(log.find("ICE negotiation successful"), std::string::npos);
    // On any failure the directory is kept so the logs and WAV files can be inspected.
    if (!HasFailure()) {
        std::filesystem::remove_all(dir);
    }
}

}  // namespace
}  // namespace orvale::test
