// SPDX-License-Identifier: GPL-3.0-or-later
// Calls with real peers: baresip answers our offer; sipp offers several media sections with a
// session-level connection line only.
#include "signalling/scripted_peer.h"
#include "sipstack/peer_process.h"

namespace orvale::testing_support {
namespace {

using sip::test::FreeUdpPort;
using sip::test::PeerProcess;
using sip::test::ReadFile;
using sip::test::TempDir;
using sip::test::UdpPortBusy;

// Runs calls against real SIP peer processes on loopback, driven through the fixture's signalling
// stack. In the first test the stack calls an auto-answering peer started from a configuration
// directory written here, then reads the peer's answer and the negotiated result before hanging
// up. In the second the stack answers an offer replayed from a scenario file, using an upcall
// handler set before the peer starts. Both tests wait on named upcalls with a timeout and print
// the peer's logs when an assertion fails.
class InteropTest : public SignallingFixture {};

// baresip, headless: sine source, bridge player, auto answer, PCMA only.
TEST_F(InteropTest, BaresipAcceptsOurOfferAndItsAnswerIsRead)
{
    // Only this SIP port comes from the free-port helper; the RTP range is derived from it, e.g.
    // port 5070 gives rtp_ports 5072-5110.
    const int port = FreeUdpPort();
    const auto dir = TempDir("baresip");
    {
        std::ofstream config(dir / "config");
        config << "poll_method\tepoll\n"
               << "sip_listen\t127.0.0.1:" << port << "\n"
               << "sip_trans_def\tudp\n"
               << "net_interface\t127.0.0.1\n"
               << "audio_player\taubridge,nil\n"
               << "audio_source\tausine,440\n"
               << "audio_alert\taubridge,nil\n"
               << "ausrc_srate\t48000\nauplay_srate\t48000\n"
               << "ausrc_channels\t2\nauplay_channels\t2\n"
               << "rtp_ports\t" << port + 2 << "-" << port + 40 << "\n"
               << "module_path\t/usr/lib/baresip/modules\n"
               << "module\tg711.so\nmodule\tausine.so\nmodule\taubridge.so\n"
               << "module_app\taccount.so\nmodule_app\tmenu.so\n";
        // regint=0 keeps the peer from registering, answermode=auto makes it answer at once, and
        // PCMA as its only codec is what the payload checks below expect.
        std::ofstream accounts(dir / "accounts");
        accounts << "<sip:bob@127.0.0.1:" << port
                 << ">;regint=0;answermode=auto;audio_codecs=PCMA\n";
        std::ofstream contacts(dir / "contacts");
    }
    PeerProcess baresip({"baresip", "-f", dir.string()}, dir / "baresip.log", 30);
    // Polls at most 150 times at 20 ms each, about 3 s, until the peer has bound its SIP port.
    for (int i = 0; i < 150 && !UdpPortBusy(port); ++i) {
        std::this_thread::sleep_for(std::chrono::milliseconds(20));
    }
    ASSERT_TRUE(UdpPortBusy(port)) << ReadFile(dir / "baresip.log");

    SignallingOp* op = NewOp();
    MediaDescription* md = NewLocalMedia(41000);
    signalling_op_set_local_media(op, md);
    media_description_unref(md);
    const std::string contact = "<" + LocalUri() + ">";
    signalling_op_set_contact(op, contact.c_str());
    const std::string target = "sip:bob@127.0.0.1:" + std::to_string(port);
    ASSERT_EQ(signalling_call(op, LocalUri().c_str(), target.c_str()), 0);

    auto answered = WaitUpcall("call_answered", 10000);
    ASSERT_TRUE(answered) << ReadFile(dir / "baresip.log") << LogText();
    ASSERT_NE(op->remote_media, nullptr);
    ASSERT_NE(op->result, nullptr);
    ASSERT_GE(op->remote_media->nstreams, 1);
    ASSERT_FALSE(op->remote_media->streams[0].payloads.empty());
    // With PCMA as the peer's only codec, its answer must pick static payload type 8, and the
    // negotiated result must agree on both number and name.
    const int chosen = op->remote_media->streams[0].payloads[0].number;
    EXPECT_EQ(chosen, 8);
    ASSERT_FALSE(op->result->streams[0].payloads.empty());
    EXPECT_EQ(op->result->streams[0].payloads[0].number, chosen);
    EXPECT_EQ(op->result->streams[0].payloads[0].mime_type, "PCMA");
    EXPECT_GT(op->result->streams[0].port, 0);

    ASSERT_EQ(signalling_call_terminate(op), 0);
    Pump(300);
    EXPECT_NE(ReadFile(dir / "baresip.log").find("bob"), std::string::npos);
    baresip.Stop();
    std::error_code ec;
    std::filesystem::remove_all(dir, ec);
}

TEST_F(InteropTest, SippOfferWithSessionConnectionAndSeveralStreamsIsAnswered)
{
    // Set before the peer starts so it is in place when the INVITE arrives: it gives the new op
    // local media, fills op->result with the final media, sends a ringing notice and accepts.
    on_upcall_ = [this](const Upcall& u) {
        if (u.name != "call_arrived")
            return;
        MediaDescription* md = NewLocalMedia(41010);
        signalling_op_set_local_media(u.op, md);
        media_description_unref(md);
        signalling_call_get_final_media(u.op);
        signalling_call_notify_ringing(u.op, false);
        signalling_call_accept(u.op);
    };
    const auto dir = TempDir("sipp-multi");
    const int sipp_port = FreeUdpPort();
    const std::string scenario =
        std::string(ORVALE_SOURCE_DIR) + "/tests/signalling/peers/uac_multi_stream.xml";
    // One call (-m 1) from its own port to the fixture's port; the message trace goes to
    // messages.log, which is printed with the log if the exit status is not 0.
    PeerProcess sipp(
        {"sipp", "-sf", scenario, "127.0.0.1:" + std::to_string(port_), "-s", "me", "-i",
         "127.0.0.1", "-p", std::to_string(sipp_port), "-m", "1", "-nostdin", "-timeout", "20",
         "-timeout_error", "-trace_msg", "-message_file", (dir / "messages.log").string()},
        dir / "sipp.log", 30, dir);
    auto arrived = WaitUpcall("call_arrived", 10000);
    ASSERT_TRUE(arrived) << ReadFile(dir / "sipp.log");
    SignallingOp* op = arrived->op;
    ASSERT_NE(op->remote_media, nullptr);
    EXPECT_EQ(op->remote_media->nstreams, 3);
    // Streams without their own c= line take the session address.
    EXPECT_TRUE(op->remote_media->streams[0].addr.empty());
    EXPECT_EQ(op->remote_media->addr, "127.0.0.1");
    ASSERT_NE(op->result, nullptr);
    // All three sections stay in the answer: only the first is accepted, and the others are
    // refused with port 0, which is how an SDP answer declines a stream.
    EXPECT_EQ(op->result->nstreams, 3);
    EXPECT_EQ(op->result->streams[0].port, 6000);
    EXPECT_EQ(op->result->streams[1].port, 0);
    EXPECT_EQ(op->result->streams[2].port, 0);

    // The scenario then sends its ACK and ends the call itself, after which the peer must exit
    // with status 0.
    EXPECT_TRUE(WaitUpcall("call_ack_received", 10000));
    EXPECT_TRUE(WaitUpcall("call_terminated", 10000));
    EXPECT_EQ(sipp.Wait(10000), 0) << ReadFile(dir / "sipp.log") << ReadFile(dir / "messages.log");
    std::error_code ec;
    std::filesystem::remove_all(dir, ec);
}

}  // namespace
}  // namespace orvale::testing_support
