// SPDX-License-Identifier: GPL-3.0-or-later
// orvale-cli calling a sipp callee that asks for a longer session interval (422 Min-SE), echoes
// the client's Via with a bare rport in its 180, makes the client the refresher and refuses its
// refresh: the client retries with the Min-SE, keeps its own port in its Contact, refreshes with a
// re-INVITE repeating its SDP, ends the call with a BYE when the refresh fails, and reports an
// answered call that ended. Intervals in seconds through --session-expires and --min-se.
#include <memory>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "sipstack/sipp_fixture.h"
#include "tools/cli_process.h"
#include "tools/scratch_dir.h"

namespace orvale::test {
namespace {

using sip::SipMessage;
using sip::test::FreeUdpPort;
using sip::test::Logged;
using sip::test::Sipp;
using sip::test::SippMessages;

TEST(CliSessionTimerTest, MinSeIsHonouredAndAFailedRefreshEndsTheCallWithBye)
{
    ScratchDir dir("cli-session-timer");
    // Two sipp calls: the client's OPTIONS ping before it calls, then the call.
    Sipp sipp(std::string(ORVALE_SOURCE_DIR) + "/tests/tools/peers/uas_session_refresh_fails.xml",
              "", {"-m", "2"});
    const int port = FreeUdpPort();
    CliProcess cli({"--scramble", "off", "--port", std::to_string(port), "--session-expires", "4",
                    "--min-se", "2"},
                   dir.Path("cli.log"));
    ASSERT_EQ(cli.WaitListening(), port) << cli.Output();
    cli.Send("call " + sipp.uri());
    ASSERT_FALSE(cli.WaitLine("call-connected").empty()) << cli.Output() << sipp.Log();
    // The refresh is due 3 s after the answer; its 481 ends the call.
    ASSERT_FALSE(cli.WaitLine("call-ended", 8000).empty()) << cli.Output() << sipp.Log();
    // An answered call that ended (its record comes just before the ended line).
    EXPECT_TRUE(cli.HasLine("call-record .* status=0 direction=0 .*")) << cli.Output();
    EXPECT_EQ(sipp.Wait(), 0) << sipp.Log();

    const std::vector<Logged> log = SippMessages(sipp.Messages());
    std::vector<const SipMessage*> invites;
    std::vector<const SipMessage*> acks;
    int byes = 0;
    for (const Logged& l : log) {
        if (!l.from_us || !l.msg.IsRequest())
            continue;
        if (l.msg.Method() == "INVITE")
            invites.push_back(&l.msg);
        if (l.msg.Method() == "ACK")
            acks.push_back(&l.msg);
        byes += l.msg.Method() == "BYE" ? 1 : 0;
    }
    ASSERT_EQ(invites.size(), 3u) << sipp.Messages();  // first, after the 422, refresh
    EXPECT_EQ(invites[0]->Header("Session-Expires").value_or(""), "4");
    EXPECT_EQ(invites[0]->Header("Supported").value_or(""), "timer");
    EXPECT_EQ(invites[1]->Header("Session-Expires").value_or(""), "6");
    EXPECT_EQ(invites[1]->Header("Min-SE").value_or(""), "6");
    EXPECT_EQ(invites[2]->Header("Session-Expires").value_or(""), "6;refresher=uac");
    EXPECT_EQ(invites[2]->Body(), invites[1]->Body());
    EXPECT_EQ(invites[2]->CallId(), invites[1]->CallId());
    EXPECT_GT(invites[2]->CSeqNumber(), invites[1]->CSeqNumber());
    // The ACK of the 200 carries the dialog's Contact, corrected by the 180's bare rport: the
    // client's own port still.
    int with_contact = 0;
    for (const SipMessage* ack : acks) {
        if (std::optional<sip::HostPort> contact = ack->ContactHostPort()) {
            ++with_contact;
            EXPECT_EQ(contact->port, port) << ack->ToString();
        }
    }
    EXPECT_EQ(with_contact, 1);
    EXPECT_EQ(byes, 1);
    EXPECT_EQ(cli.Quit(), 0);
}

}  // namespace
}  // namespace orvale::test
