// SPDX-License-Identifier: GPL-3.0-or-later
// orvale-cli options: values, defaults and errors.
#include <gtest/gtest.h>

#include "cli_options.h"

namespace orvale::cli {
namespace {

TEST(CliOptionsTest, ParsesEveryOptionAndKeepsDefaults)
{
    // With no arguments the parser gives the defaults; port 0 is allowed here as a default, though
    // "--port 0" given by hand is rejected in RejectsBadValues.
    ParseResult r = ParseCliOptions({});
    ASSERT_FALSE(r.error);
    EXPECT_TRUE(r.options.scramble);
    EXPECT_EQ(r.options.audio, "null");
    EXPECT_EQ(r.options.port, 0);
    EXPECT_EQ(r.options.session_expires, 1800);
    EXPECT_EQ(r.options.min_se, 90);

    // "--auto-answer" takes no value, so the "--log" right after it must still be read as an
    // option for this parse to succeed.
    r = ParseCliOptions({"--server", "127.0.0.1:5060", "--user", "1001", "--password", "pw",
                         "--scramble", "off", "--provision", "p.txt", "--audio",
                         "file:in.wav,out.wav", "--port", "9000", "--auto-answer", "--log", "x.log",
                         "--web", "http://127.0.0.1:9/"});
    ASSERT_FALSE(r.error) << *r.error;
    EXPECT_EQ(r.options.server, "127.0.0.1:5060");
    EXPECT_EQ(r.options.user, "1001");
    EXPECT_EQ(r.options.password, "pw");
    // "--scramble off" turns off a flag whose default is on.
    EXPECT_FALSE(r.options.scramble);
    EXPECT_EQ(r.options.provision, "p.txt");
    EXPECT_EQ(r.options.port, 9000);
    EXPECT_TRUE(r.options.auto_answer);
    EXPECT_EQ(r.options.log_file, "x.log");
    EXPECT_EQ(r.options.web, "http://127.0.0.1:9/");
    // A session expiry of 0 is accepted, while a min-se of 0 is an error, and min-se may be set
    // far below its default of 90.
    r = ParseCliOptions({"--session-expires", "0", "--min-se", "2"});
    ASSERT_FALSE(r.error) << *r.error;
    EXPECT_EQ(r.options.session_expires, 0);
    EXPECT_EQ(r.options.min_se, 2);
    EXPECT_TRUE(ParseCliOptions({"--help"}).options.help);
    EXPECT_TRUE(ParseCliOptions({"--version"}).options.version);
}

TEST(CliOptionsTest, IceOptions)
{
    ParseResult r = ParseCliOptions({});
    EXPECT_FALSE(r.options.ice);
    EXPECT_FALSE(r.options.turn_tcp);
    // "--turn-tcp" is a bare flag like "--auto-answer", so the "--turn-user" after it still parses
    // as an option.
    r = ParseCliOptions({"--ice", "on", "--stun", "stun.example.net", "--turn", "198.51.100.1:5000",
                         "--turn-tcp", "--turn-user", "u", "--turn-password", "p"});
    ASSERT_FALSE(r.error) << *r.error;
    EXPECT_TRUE(r.options.ice);
    EXPECT_EQ(r.options.stun, "stun.example.net");
    EXPECT_EQ(r.options.turn, "198.51.100.1:5000");
    EXPECT_TRUE(r.options.turn_tcp);
    EXPECT_EQ(r.options.turn_user, "u");
    EXPECT_EQ(r.options.turn_password, "p");
    EXPECT_FALSE(ParseCliOptions({"--ice", "off"}).options.ice);
}

TEST(CliOptionsTest, RejectsBadValues)
{
    // Each case must fail on its own: ports out of range or with trailing characters, values that
    // are not numbers, unknown audio kinds, a "file:" value without a comma, unknown options and
    // options given as the last token with no value.
    const std::vector<std::vector<std::string>> bad = {
        {"--scramble", "maybe"},
        {"--port", "0"},
        {"--port", "70000"},
        {"--port", "12x"},
        {"--session-expires", "-1"},
        {"--session-expires", "90000"},
        {"--min-se", "0"},
        {"--min-se", "x"},
        {"--audio", "alsa"},
        {"--audio", "file:x"},
        {"--user"},
        {"--nonsense"},
        {"--web"},
        {"--ice", "yes"},
        {"--ice"},
        {"--stun"},
        {"--turn-password"},
    };
    for (const auto& args : bad) {
        // The first argument names the case when a bad value is accepted.
        EXPECT_TRUE(ParseCliOptions(args).error) << args[0];
    }
}

TEST(CliOptionsTest, AudioChoices)
{
    // A "file:" value is split at the comma into the input path and the output path.
    auto a = ParseAudioOption("file:in.wav,out.wav");
    ASSERT_TRUE(a);
    EXPECT_EQ(a->kind, "file");
    EXPECT_EQ(a->input, "in.wav");
    EXPECT_EQ(a->output, "out.wav");
    // The text after "pulse:" is kept whole as the device name, and plain "pulse" leaves the
    // device empty.
    a = ParseAudioOption("pulse:alsa_output.usb");
    ASSERT_TRUE(a);
    EXPECT_EQ(a->kind, "pulse");
    EXPECT_EQ(a->device, "alsa_output.usb");
    EXPECT_EQ(ParseAudioOption("pulse")->device, "");
    EXPECT_EQ(ParseAudioOption("null")->kind, "null");
}

}  // namespace
}  // namespace orvale::cli
