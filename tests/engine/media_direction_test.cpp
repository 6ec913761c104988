// SPDX-License-Identifier: GPL-3.0-or-later
// The media of a call against a scripted far end (SIP over a raw UDP socket, RTP from its own
// socket), checked on the wire: hold keeps the microphone private both ways and resume brings the
// audio back; telephone events at 48 kHz in our answer, our offer and both directions; a peer
// that goes silent ends the call, a peer that holds us does not.
#include <chrono>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <string>
#include <thread>

#include <gtest/gtest.h>

#include "common/settings.h"
#include "common/wait_until.h"
#include "engine/call_observer.h"
#include "engine/rtp_peer.h"
#include "engine/sip_engine_impl.h"
#include "sipstack/test_peer.h"
#include "tools/tone_util.h"

namespace orvale {
namespace {

using sip::SipMessage;
using sip::test::RawPeer;
using test::RtpPeer;

std::string Sdp(int version, int rtp_port, const std::string& media, const std::string& dir,
                const std::string& address = "127.0.0.1")
{
    return "v=0\r\no=peer 1 " + std::to_string(version) + " IN IP4 127.0.0.1\r\ns=-\r\nc=IN IP4 " +
           address + "\r\nt=0 0\r\nm=audio " + std::to_string(rtp_port) + " RTP/AVP " + media +
           (dir.empty() ? "" : "a=" + dir + "\r\n");
}

const std::string kPcmu =
    "0 101\r\na=rtpmap:0 PCMU/8000\r\na=rtpmap:101 telephone-event/8000\r\na=fmtp:101 0-15\r\n";
// As WebRTC-based peers offer: events at the clock of opus only.
const std::string kOpusEvents48k =
    "96 101\r\na=rtpmap:96 opus/48000/2\r\n"
    "a=rtpmap:101 telephone-event/48000\r\na=fmtp:101 0-15\r\n";

// The value of the first "a=" direction attribute of an SDP body, "" when none.
std::string Direction(const std::string& sdp)
{
    for (const char* dir : {"sendrecv", "sendonly", "recvonly", "inactive"}) {
        if (sdp.find(std::string("a=") + dir) != std::string::npos) {
            return dir;
        }
    }
    return "";
}

// The audio port of an SDP body's m= line.
int AudioPort(const std::string& sdp)
{
    const size_t at = sdp.find("m=audio ");
    return at == std::string::npos ? 0 : std::atoi(sdp.c_str() + at + 8);
}

class ScriptedFarEndTest : public ::testing::Test {
protected:
    void SetUp() override
    {
        dir_ = std::filesystem::temp_directory_path() /
               ("orvale-media-" + std::to_string(getpid()) + "-" +
                ::testing::UnitTest::GetInstance()->current_test_info()->name());
        std::filesystem::create_directories(dir_);
        // The microphone: a 1000 Hz tone for the whole test.
        test::WriteToneWav((dir_ / "mic.wav").string(), 1000.0, 60.0);
        setenv("ORVALE_AUDIO", "file", 1);
        setenv("ORVALE_AUDIO_IN", (dir_ / "mic.wav").c_str(), 1);
        setenv("ORVALE_AUDIO_OUT", (dir_ / "out.wav").c_str(), 1);
    }
    void TearDown() override
    {
        if (engine_) {
            engine_->HangupAll();
            engine_->Release();
            engine_.reset();
        }
        unsetenv("ORVALE_AUDIO_IN");
        unsetenv("ORVALE_AUDIO_OUT");
        ResetSettingsToBuiltIn();
        std::filesystem::remove_all(dir_);
    }

    void StartEngine(const char* codecs = "PCMU,opus,telephone-event")
    {
        engine_ = std::make_unique<SipEngineImpl>();
        engine_->SetObserver(&observer_);
        ASSERT_EQ(engine_->Init(), 0);
        engine_->SetScrambling(0, 0);
        ASSERT_EQ(engine_->SetSipPort(0), 0);
        engine_->SetAudioCodecs(codecs);
        port_ = engine_->SipPort();
        ASSERT_GT(port_, 0);
    }

    // Runs the engine for `ms`, keeping the SIP messages that arrive.
    void Pump(int ms)
    {
        const auto end = std::chrono::steady_clock::now() + std::chrono::milliseconds(ms);
        while (std::chrono::steady_clock::now() < end) {
            engine_->Iterate();
            Drain();
            std::this_thread::sleep_for(std::chrono::milliseconds(5));
        }
    }
    void Drain()
    {
        while (auto raw = sip_.ReceiveRaw(0)) {
            SipMessage msg = SipMessage::Parse(*raw);
            if (msg) {
                inbox_.push_back(std::move(msg));
            }
        }
    }
    // Runs the engine until a request `method` or an answer `status` to `method` arrives.
    SipMessage Expect(const std::string& method, int status = 0, int timeout_ms = 5000)
    {
        SipMessage found;
        testing::WaitUntil(
            [&] {
                engine_->Iterate();
                Drain();
                for (auto it = inbox_.begin(); it != inbox_.end(); ++it) {
                    if (it->Method() == method && it->StatusCode() == status) {
                        found = std::move(*it);
                        inbox_.erase(it);
                        return true;
                    }
                }
                return false;
            },
            std::chrono::milliseconds(timeout_ms));
        return found;
    }

    std::string Me() const { return "127.0.0.1:" + std::to_string(sip_.port()); }
    std::string Engine() const { return "127.0.0.1:" + std::to_string(port_); }

    // An in-dialog or initial INVITE from the far end carrying `sdp`.
    void SendInvite(const std::string& sdp)
    {
        ++cseq_;
        const std::string to = engine_to_.empty() ? "<sip:bob@" + Engine() + ">" : engine_to_;
        sip_.SendRawTo(
            "INVITE " + (engine_contact_.empty() ? "sip:bob@" + Engine() : engine_contact_) +
                " SIP/2.0\r\nVia: SIP/2.0/UDP " + Me() + ";branch=z9hG4bK-inv" +
                std::to_string(cseq_) + ";rport\r\nMax-Forwards: 70\r\nFrom: <sip:alice@" + Me() +
                ">;tag=far\r\nTo: " + to + "\r\nCall-ID: media@test\r\nCSeq: " +
                std::to_string(cseq_) + " INVITE\r\nContact: <sip:alice@" + Me() +
                ">\r\nContent-Type: application/sdp\r\nContent-Length: " +
                std::to_string(sdp.size()) + "\r\n\r\n" + sdp,
            port_);
    }
    void SendAck()
    {
        sip_.SendRawTo("ACK " + engine_contact_ + " SIP/2.0\r\nVia: SIP/2.0/UDP " + Me() +
                           ";branch=z9hG4bK-ack" + std::to_string(cseq_) +
                           ";rport\r\nMax-Forwards: 70\r\nFrom: <sip:alice@" + Me() +
                           ">;tag=far\r\nTo: " + engine_to_ + "\r\nCall-ID: media@test\r\nCSeq: " +
                           std::to_string(cseq_) + " ACK\r\nContent-Length: 0\r\n\r\n",
                       port_);
    }
    // The far end offers `sdp` in a re-INVITE; returns our answer's body after the ACK.
    std::string Reinvite(const std::string& sdp)
    {
        SendInvite(sdp);
        SipMessage ok = Expect("INVITE", 200);
        EXPECT_TRUE(ok) << "no 200 to the re-INVITE";
        SendAck();
        return ok ? ok.Body() : "";
    }

    // The far end calls the engine, which answers; returns our answer's body.
    std::string IncomingCall(const std::string& sdp)
    {
        SendInvite(sdp);
        EXPECT_TRUE(testing::WaitUntil(
            [&] {
                Pump(5);
                return !observer_.new_calls.empty();
            },
            std::chrono::seconds(5)));
        engine_->AnswerCall();
        SipMessage ok = Expect("INVITE", 200);
        EXPECT_TRUE(ok) << "the call was not answered";
        if (!ok) {
            return "";
        }
        engine_to_ = ok.To();
        const auto contact = ok.ContactHostPort();
        engine_contact_ = "sip:bob@" + contact->host + ":" + std::to_string(contact->port);
        SendAck();
        media_port_ = AudioPort(ok.Body());
        rtp_.SendTo(media_port_);
        return ok.Body();
    }

    // RTP packets of voice that reach the far end in `ms`, counted from a short pause on.
    int VoicePacketsOver(int ms)
    {
        Pump(150);  // packets already on their way
        rtp_.Reset();
        Pump(ms);
        return rtp_.VoicePackets();
    }

    // The far end answers an INVITE of ours with `sdp` and takes the ACK.
    void AnswerOurInvite(const SipMessage& invite, const std::string& sdp)
    {
        sip_.SendRawTo(
            sip::test::AnswerText(
                invite, 200, "OK",
                "Contact: <sip:alice@" + Me() + ">\r\nContent-Type: application/sdp\r\n", sdp),
            port_);
        EXPECT_TRUE(Expect("ACK")) << "no ACK to our 200";
    }

    std::filesystem::path dir_;
    std::unique_ptr<SipEngineImpl> engine_;
    test::CallObserver observer_;
    int port_ = 0;
    RawPeer sip_;
    RtpPeer rtp_;
    std::vector<SipMessage> inbox_;
    int cseq_ = 0;
    std::string engine_to_;
    std::string engine_contact_;
    int media_port_ = 0;
};

TEST_F(ScriptedFarEndTest, HoldKeepsTheMicrophonePrivateBothWaysAndResumeBringsAudioBack)
{
    StartEngine();
    int version = 1;
    ASSERT_EQ(Direction(IncomingCall(Sdp(version, rtp_.port(), kPcmu, "sendrecv"))), "sendrecv");
    ASSERT_GT(VoicePacketsOver(1000), 30);
    EXPECT_GT(rtp_.ToneShare(1000.0), 0.5) << "the microphone's tone reaches the far end";

    // The far end holds us in each of the three ways: we answer without receiving from it and
    // send no RTP at all until it resumes.
    const struct {
        const char* offer_dir;
        const char* address;
        const char* answer_dir;
    } holds[] = {
        {"sendonly", "127.0.0.1", "recvonly"},
        {"inactive", "127.0.0.1", "inactive"},
        {"sendrecv", "0.0.0.0", "recvonly"},  // the older form of hold
    };
    for (const auto& hold : holds) {
        SCOPED_TRACE(std::string(hold.offer_dir) + " c=" + hold.address);
        const std::string answer =
            Reinvite(Sdp(++version, rtp_.port(), kPcmu, hold.offer_dir, hold.address));
        EXPECT_EQ(Direction(answer), hold.answer_dir);
        EXPECT_EQ(VoicePacketsOver(1000), 0) << "RTP while the far end holds us";

        EXPECT_EQ(Direction(Reinvite(Sdp(++version, rtp_.port(), kPcmu, "sendrecv"))), "sendrecv");
        EXPECT_GT(VoicePacketsOver(1000), 30) << "no audio after the far end resumed";
        EXPECT_GT(rtp_.ToneShare(1000.0), 0.5);
    }

    // We hold: our offer is sendonly, and the held party hears nothing of our microphone.
    ASSERT_EQ(engine_->HoldCall(), 0);
    SipMessage hold = Expect("INVITE");
    ASSERT_TRUE(hold);
    EXPECT_EQ(Direction(hold.Body()), "sendonly");
    AnswerOurInvite(hold, Sdp(++version, rtp_.port(), kPcmu, "recvonly"));
    const int heldPackets = VoicePacketsOver(1500);
    EXPECT_TRUE(heldPackets == 0 || rtp_.ToneShare(1000.0) == 0.0)
        << heldPackets << " packets carried the microphone while we held the call";

    ASSERT_EQ(engine_->ResumeCall(), 0);
    SipMessage resume = Expect("INVITE");
    ASSERT_TRUE(resume);
    EXPECT_EQ(Direction(resume.Body()), "sendrecv");
    AnswerOurInvite(resume, Sdp(++version, rtp_.port(), kPcmu, "sendrecv"));
    EXPECT_GT(VoicePacketsOver(1000), 30) << "no audio after we resumed";
    EXPECT_GT(rtp_.ToneShare(1000.0), 0.5);
    EXPECT_TRUE(observer_.failed.empty());
}

TEST_F(ScriptedFarEndTest, TelephoneEventsAt48kHzAreAnsweredReportedAndSent)
{
    StartEngine();
    const std::string answer = IncomingCall(Sdp(1, rtp_.port(), kOpusEvents48k, "sendrecv"));
    EXPECT_NE(answer.find("a=rtpmap:101 telephone-event/48000"), std::string::npos) << answer;

    // Theirs reach the observer.
    rtp_.SendEvent(101, 5, 48000);
    ASSERT_TRUE(testing::WaitUntil(
        [&] {
            Pump(5);
            return observer_.dtmf == "5";
        },
        std::chrono::seconds(3)))
        << "received: \"" << observer_.dtmf << "\"";

    // Ours go out under their number, with durations at 48 kHz: 160 ms is 7680 ticks.
    rtp_.Reset();
    ASSERT_EQ(engine_->SendDtmf("7"), 0);
    Pump(600);
    const auto events = rtp_.Events();
    ASSERT_FALSE(events.empty()) << "no telephone event reached the far end";
    for (const auto& event : events) {
        EXPECT_EQ(event.payloadType, 101);
        EXPECT_EQ(event.event, 7);
    }
    EXPECT_TRUE(events.back().end);
    EXPECT_EQ(events.back().duration, 7680);
}

TEST_F(ScriptedFarEndTest, OurOfferCarriesEventsAtEveryCodecClock)
{
    // With opus offered, events at 48 kHz join those at 8 kHz; without it only 8 kHz remains.
    const struct {
        const char* codecs;
        bool events48k;
    } cases[] = {{"opus,PCMU,telephone-event", true}, {"PCMU,telephone-event", false}};
    for (const auto& c : cases) {
        SCOPED_TRACE(c.codecs);
        StartEngine(c.codecs);
        ASSERT_EQ(engine_->CallAddress(("sip:alice@" + Me()).c_str(), false), 0);
        SipMessage invite = Expect("INVITE");
        ASSERT_TRUE(invite);
        const std::string offer = invite.Body();
        EXPECT_NE(offer.find("telephone-event/8000"), std::string::npos) << offer;
        EXPECT_EQ(offer.find("telephone-event/48000") != std::string::npos, c.events48k) << offer;
        sip_.SendRawTo(sip::test::AnswerText(invite, 486, "Busy Here"), port_);
        Pump(200);
        engine_->Release();
        engine_.reset();
        inbox_.clear();
    }
}

TEST_F(ScriptedFarEndTest, APeerThatGoesSilentEndsTheCallButOneThatHoldsUsDoesNot)
{
    ASSERT_FALSE(ApplyProvisioning("media_timeout=2\n", "test"));
    StartEngine();
    int version = 1;
    IncomingCall(Sdp(version, rtp_.port(), kPcmu, "sendrecv"));
    Pump(1000);

    // Held by the far end and silent for twice the time-out: the call stays.
    Reinvite(Sdp(++version, rtp_.port(), kPcmu, "sendonly"));
    rtp_.SendTo(0);
    Pump(4500);
    EXPECT_TRUE(observer_.failed.empty());
    EXPECT_TRUE(engine_->HasCall());
    Drain();
    for (const auto& msg : inbox_) {
        EXPECT_NE(msg.Method(), "BYE") << "a held call was ended";
    }

    // Resumed but silent: the call ends with BYE, the failure says why, the record keeps it.
    Reinvite(Sdp(++version, rtp_.port(), kPcmu, "sendrecv"));
    SipMessage bye = Expect("BYE", 0, 8000);
    ASSERT_TRUE(bye) << "a silent peer's call did not end";
    sip_.SendRawTo(sip::test::AnswerText(bye, 200, "OK"), port_);
    Pump(100);
    EXPECT_EQ(observer_.failed, std::vector<int>{kCallFailedMediaTimeout});
    ASSERT_EQ(observer_.records.size(), 1u);
    EXPECT_EQ(observer_.records[0].status, 1);  // aborted
    EXPECT_GE(observer_.records[0].duration, 6);
    EXPECT_FALSE(engine_->HasCall());
}

}  // namespace
}  // namespace orvale
