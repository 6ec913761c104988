// SPDX-License-Identifier: GPL-3.0-or-later
// orvale-cli against a scripted SIP and RTP peer on loopback: the audio and the telephone events
// of a call travel under the payload numbers negotiated for it, both ways, on an incoming call,
// after a re-INVITE that renumbers them and on the early media of an outgoing call; and offers
// that cannot be used get 488 Not Acceptable Here with a Warning, before anything rings.
#include <atomic>
#include <cmath>
#include <filesystem>
#include <fstream>
#include <map>
#include <memory>
#include <mutex>
#include <numbers>
#include <regex>
#include <set>
#include <string>
#include <thread>
#include <vector>

#include <gtest/gtest.h>

#include "sipstack/peer_process.h"
#include "sipstack/test_peer.h"
#include "tools/cli_process.h"
#include "tools/scratch_dir.h"
#include "tools/tone_util.h"
#include "voice/codecs/audio_codec.h"
#include "voice/rtp/rtp_packet.h"
#include "voice/telephone_event.h"
#include "voice/wav_file.h"

namespace orvale::test {
namespace {

using sip::SipMessage;
using sip::test::FreeUdpPort;
using sip::test::RawPeer;

constexpr double kCliTone = 700.0;
constexpr double kPeerTone = 1000.0;

// The RTP side of the scripted peer. Every 20 ms it sends a tone encoded with one codec under the
// payload number the test chooses (or an RFC 4733 event instead), and it keeps what arrives: the
// payload numbers seen, the events and the decoded audio of the numbers the test declares.
class RtpPeer {
public:
    RtpPeer() : fd_(sip::test::BindLoopbackUdp(&port_))
    {
        thread_ = std::thread([this] { Run(); });
    }
    ~RtpPeer()
    {
        stop_ = true;
        thread_.join();
        close(fd_);
    }
    RtpPeer(const RtpPeer&) = delete;
    RtpPeer& operator=(const RtpPeer&) = delete;

    int port() const { return port_; }

    // Starts (or switches) sending the peer's tone as `codec` (name/rate) under `number` to `to`.
    void Send(int to, const std::string& codec, int number)
    {
        std::lock_guard lock(mutex_);
        to_ = to;
        number_ = number;
        const int index = FindList(codec);
        encoder_ = voice::CreateEncoder(voice::CodecList()[static_cast<size_t>(index)]);
        rtpClock_ = voice::RtpClockRate(voice::CodecList()[static_cast<size_t>(index)]);
    }
    // One DTMF event of 100 ms under `number`, in place of the audio.
    void SendEvent(int number, int event)
    {
        std::lock_guard lock(mutex_);
        eventNumber_ = number;
        event_ = event;
        eventTicks_ = 0;
    }
    // What arrives under `number` is read as `codec` ("telephone-event" for events).
    void Expect(int number, const std::string& codec)
    {
        std::lock_guard lock(mutex_);
        const auto& entry = voice::CodecList()[static_cast<size_t>(FindList(codec))];
        if (voice::KindOf(entry) == voice::CodecKind::kTelephoneEvent) {
            decoders_.erase(number);
            eventNumbers_.insert(number);
        } else {
            decoders_[number] = voice::CreateDecoder(entry);
        }
    }
    // Forgets what arrived so far.
    void Clear()
    {
        std::lock_guard lock(mutex_);
        seen_.clear();
        events_.clear();
        decoded_.clear();
    }
    std::set<int> Seen()
    {
        std::lock_guard lock(mutex_);
        return seen_;
    }
    std::vector<int> Events(int number)
    {
        std::lock_guard lock(mutex_);
        return events_[number];
    }
    // Share of the decoded audio of `number` at `hz` (through a WAV file for ToneShare).
    double ToneShareOf(int number, double hz, const std::string& path)
    {
        std::vector<int16_t> pcm;
        int rate = 0;
        {
            std::lock_guard lock(mutex_);
            pcm = decoded_[number];
            auto found = decoders_.find(number);
            rate = found != decoders_.end() && found->second ? found->second->PcmRate() : 8000;
        }
        const std::vector<uint8_t> bytes = voice::MakeWav(pcm.data(), pcm.size(), rate);
        std::ofstream(path, std::ios::binary)
            .write(reinterpret_cast<const char*>(bytes.data()),
                   static_cast<std::streamsize>(bytes.size()));
        return ToneShare(path, hz);
    }

private:
    static int FindList(const std::string& codec)
    {
        voice::CodecInst wanted{};
        const size_t slash = codec.find('/');
        std::snprintf(wanted.plname, sizeof(wanted.plname), "%s", codec.substr(0, slash).c_str());
        wanted.plfreq = std::stoi(codec.substr(slash + 1));
        const int index = voice::FindCodec(wanted);
        EXPECT_GE(index, 0) << codec;
        return std::max(index, 0);
    }

    void Run()
    {
        auto next = std::chrono::steady_clock::now();
        while (!stop_) {
            pollfd p{fd_, POLLIN, 0};
            const auto wait = std::chrono::duration_cast<std::chrono::milliseconds>(
                next - std::chrono::steady_clock::now());
            if (poll(&p, 1, static_cast<int>(std::max<int64_t>(0, wait.count()))) == 1) {
                uint8_t packet[2048];
                const ssize_t n = recv(fd_, packet, sizeof(packet), 0);
                if (n > 0) {
                    Received(packet, static_cast<size_t>(n));
                }
                continue;
            }
            next += std::chrono::milliseconds(20);
            SendTick();
        }
    }

    void Received(const uint8_t* packet, size_t length)
    {
        const auto header = voice::ParseRtpHeader(packet, length);
        if (!header || voice::LooksLikeRtcp(packet, length)) {
            return;
        }
        const uint8_t* payload = packet + header->headerLength;
        std::lock_guard lock(mutex_);
        seen_.insert(header->payloadType);
        if (eventNumbers_.count(header->payloadType) != 0) {
            const auto event = voice::ParseTelephoneEvent(payload, header->payloadLength);
            auto& list = events_[header->payloadType];
            if (event && event->end && (list.empty() || header->timestamp != lastEventStamp_)) {
                list.push_back(event->event);
                lastEventStamp_ = header->timestamp;
            }
            return;
        }
        auto decoder = decoders_.find(header->payloadType);
        if (decoder == decoders_.end() || !decoder->second) {
            return;
        }
        int16_t pcm[5760];
        const int samples =
            decoder->second->Decode(payload, header->payloadLength, pcm, std::size(pcm));
        if (samples > 0) {
            auto& out = decoded_[header->payloadType];
            out.insert(out.end(), pcm, pcm + samples);
        }
    }

    void SendTick()
    {
        std::lock_guard lock(mutex_);
        if (to_ <= 0 || !encoder_) {
            return;
        }
        uint8_t packet[1500];
        size_t length = 0;
        const uint32_t step = static_cast<uint32_t>(rtpClock_ / 50);
        if (event_ >= 0) {
            // 100 ms: five packets of growing duration, the last one sent three times with E set.
            if (++eventTicks_ == 1) {
                eventStamp_ = timestamp_;
            }
            voice::TelephoneEventPayload ev;
            ev.event = static_cast<uint8_t>(event_);
            ev.volume = 10;
            ev.duration = static_cast<uint16_t>(std::min(eventTicks_, 5) * 160);
            ev.end = eventTicks_ >= 5;
            length =
                voice::WriteRtpHeader(packet, eventTicks_ == 1, static_cast<uint8_t>(eventNumber_),
                                      sequence_++, eventStamp_, 0x5eed);
            voice::WriteTelephoneEvent(packet + length, ev);
            length += voice::kTelephoneEventSize;
            if (eventTicks_ >= 7) {
                event_ = -1;
            }
        } else {
            const int rate = encoder_->PcmRate();
            const std::vector<int16_t> tone = testing::Tone(
                kPeerTone, rate, static_cast<size_t>(rate / 50), 9000.0,
                2.0 * std::numbers::pi * kPeerTone * static_cast<double>(samplesSent_) / rate);
            samplesSent_ += tone.size();
            length = voice::WriteRtpHeader(packet, false, static_cast<uint8_t>(number_),
                                           sequence_++, timestamp_, 0x5eed);
            const int n = encoder_->Encode(tone.data(), tone.size(), packet + length,
                                           sizeof(packet) - length);
            if (n <= 0) {
                return;
            }
            length += static_cast<size_t>(n);
        }
        timestamp_ += step;
        sockaddr_in to{};
        to.sin_family = AF_INET;
        to.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
        to.sin_port = htons(static_cast<uint16_t>(to_));
        sendto(fd_, packet, length, 0, reinterpret_cast<sockaddr*>(&to), sizeof(to));
    }

    int port_ = 0;
    int fd_ = -1;
    std::atomic<bool> stop_{false};
    std::thread thread_;
    std::mutex mutex_;
    // sending
    int to_ = 0;
    int number_ = 0;
    std::unique_ptr<voice::AudioEncoder> encoder_;
    int rtpClock_ = 8000;
    uint16_t sequence_ = 1;
    uint32_t timestamp_ = 1000;
    size_t samplesSent_ = 0;
    int event_ = -1;
    int eventNumber_ = 0;
    int eventTicks_ = 0;
    uint32_t eventStamp_ = 0;
    // receiving
    std::map<int, std::unique_ptr<voice::AudioDecoder>> decoders_;
    std::set<int> eventNumbers_;
    std::set<int> seen_;
    std::map<int, std::vector<int>> events_;
    uint32_t lastEventStamp_ = 0;
    std::map<int, std::vector<int16_t>> decoded_;
};

// The first "m=audio PORT RTP/AVP ..." line of an SDP body, without the port.
std::string AudioFormats(const std::string& sdp)
{
    std::smatch m;
    static const std::regex re("m=audio \\d+ RTP/AVP([ 0-9]*)\r?\n");
    return std::regex_search(sdp, m, re) ? "RTP/AVP" + m[1].str() : "";
}
int AudioPort(const std::string& sdp)
{
    std::smatch m;
    static const std::regex re("m=audio (\\d+) ");
    return std::regex_search(sdp, m, re) ? std::stoi(m[1]) : 0;
}

std::string Offer(int rtpPort, const std::string& formats, const std::string& attributes)
{
    return "v=0\r\no=peer 1 1 IN IP4 127.0.0.1\r\ns=-\r\nc=IN IP4 127.0.0.1\r\nt=0 0\r\n"
           "m=audio " +
           std::to_string(rtpPort) + " RTP/AVP " + formats + "\r\n" + attributes;
}

class CliPayloadNumbersTest : public ::testing::Test {
protected:
    void SetUp() override
    {
        WriteToneWav(Path("in.wav"), kCliTone, 20.0);
        cliPort_ = FreeUdpPort();
        cli_ = std::make_unique<CliProcess>(
            std::vector<std::string>{"--scramble", "off", "--port", std::to_string(cliPort_),
                                     "--auto-answer", "--audio",
                                     "file:" + Path("in.wav") + "," + Path("out.wav")},
            Path("cli.log"));
        ASSERT_FALSE(cli_->WaitLine("engine 1").empty()) << cli_->Output();
    }
    void TearDown() override { cli_.reset(); }
    std::string Path(const std::string& name) const { return dir_.Path(name); }

    // A request of the peer to the client.
    std::string Request(const std::string& method, int cseq, const std::string& to,
                        const std::string& body = "", const std::string& callId = "numbers-1")
    {
        std::string out = method + " sip:cli@127.0.0.1:" + std::to_string(cliPort_) +
                          " SIP/2.0\r\nVia: SIP/2.0/UDP 127.0.0.1:" + std::to_string(sip_.port()) +
                          ";branch=z9hG4bK" + callId + method + std::to_string(cseq) +
                          "\r\nFrom: <" + sip_.uri() + ">;tag=peer\r\nTo: " + to +
                          "\r\nCall-ID: " + callId + "\r\nCSeq: " + std::to_string(cseq) + " " +
                          method + "\r\nContact: <" + sip_.uri() + ">\r\nMax-Forwards: 70\r\n";
        if (!body.empty()) {
            out += "Content-Type: application/sdp\r\n";
        }
        return out + "Content-Length: " + std::to_string(body.size()) + "\r\n\r\n" + body;
    }
    std::string ToCli() const { return "<sip:cli@127.0.0.1:" + std::to_string(cliPort_) + ">"; }

    // Sends an INVITE (or re-INVITE) and returns the final answer, ACKed when it is a 2xx.
    SipMessage Invite(int cseq, const std::string& to, const std::string& body,
                      const std::string& callId = "numbers-1")
    {
        sip_.SendTo(Request("INVITE", cseq, to, body, callId), cliPort_);
        const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(5);
        while (std::chrono::steady_clock::now() < deadline) {
            SipMessage answer = sip_.Receive(5000);
            if (!answer || answer.IsRequest() || answer.StatusCode() < 200 ||
                answer.CallId() != callId) {
                continue;
            }
            if (answer.StatusCode() < 300) {
                sip_.SendTo(Request("ACK", cseq, answer.To(), "", callId), cliPort_);
            }
            return answer;
        }
        return {};
    }

    // Waits until the client has sent audio under `number` for a while.
    bool Hears(RtpPeer& rtp, int number)
    {
        for (int i = 0; i < 100 && rtp.Seen().count(number) == 0; ++i) {
            std::this_thread::sleep_for(std::chrono::milliseconds(20));
        }
        return rtp.Seen().count(number) != 0;
    }
    static bool WaitEvents(RtpPeer& rtp, int number, size_t count)
    {
        for (int i = 0; i < 150 && rtp.Events(number).size() < count; ++i) {
            std::this_thread::sleep_for(std::chrono::milliseconds(20));
        }
        return rtp.Events(number).size() >= count;
    }

    // The call runs both ways under `audio` and `events` only: the client's tone decodes under
    // `audio`, the peer's event `peerEvent` reaches the client, and the client's digit arrives as
    // event `cliEvent`. What arrived before (under older numbers) is forgotten first.
    void ExpectBothWays(RtpPeer& rtp, int audio, int events, int peerEvent, int cliEvent)
    {
        const char* digits = "0123456789*#";
        std::this_thread::sleep_for(std::chrono::milliseconds(300));
        rtp.Clear();
        ASSERT_TRUE(Hears(rtp, audio)) << cli_->Output();
        rtp.SendEvent(events, peerEvent);
        EXPECT_FALSE(cli_->WaitLine(std::string("dtmf ") + digits[peerEvent]).empty())
            << cli_->Output();
        cli_->Send(std::string("dtmf ") + digits[cliEvent]);
        EXPECT_TRUE(WaitEvents(rtp, events, 1));
        std::this_thread::sleep_for(std::chrono::milliseconds(1500));
        EXPECT_EQ(rtp.Seen(), (std::set<int>{audio, events}));
        EXPECT_EQ(rtp.Events(events), std::vector<int>{cliEvent});
        const std::string wav = Path("peer_" + std::to_string(audio) + ".wav");
        EXPECT_GT(rtp.ToneShareOf(audio, kCliTone, wav), 0.5);
    }

    ScratchDir dir_{"cli-numbers"};
    int cliPort_ = 0;
    std::unique_ptr<CliProcess> cli_;
    RawPeer sip_;
};

TEST_F(CliPayloadNumbersTest, IncomingCallFollowsTheOffersNumbersAndARenumberingReinvite)
{
    RtpPeer rtp;
    // opus on 98 (our table has comfort noise there), PCMU also under a dynamic number, events
    // on 101. The client keeps one codec (and the events) in its answer.
    const std::string first =
        Offer(rtp.port(), "98 0 96 101",
              "a=rtpmap:98 opus/48000/2\r\na=rtpmap:0 PCMU/8000\r\na=rtpmap:96 PCMU/8000\r\n"
              "a=rtpmap:101 telephone-event/8000\r\na=fmtp:101 0-15\r\n");
    rtp.Expect(98, "opus/48000");
    rtp.Expect(101, "telephone-event/8000");
    rtp.Send(0, "opus/48000", 98);
    SipMessage ok = Invite(1, ToCli(), first);
    ASSERT_TRUE(ok) << cli_->Output();
    ASSERT_EQ(ok.StatusCode(), 200);
    EXPECT_EQ(AudioFormats(ok.Body()), "RTP/AVP 98 101") << ok.Body();
    ASSERT_FALSE(cli_->WaitLine("call-connected").empty()) << cli_->Output();
    rtp.Send(AudioPort(ok.Body()), "opus/48000", 98);

    ExpectBothWays(rtp, 98, 101, 5, 3);

    // The re-INVITE moves to PCMU under the dynamic number 96 and the events to 102.
    const std::string second = Offer(rtp.port(), "96 100 102",
                                     "a=rtpmap:96 PCMU/8000\r\na=rtpmap:100 opus/48000/2\r\n"
                                     "a=rtpmap:102 telephone-event/8000\r\n");
    rtp.Expect(96, "PCMU/8000");
    rtp.Expect(102, "telephone-event/8000");
    SipMessage reok = Invite(2, ok.To(), second);
    ASSERT_TRUE(reok) << cli_->Output();
    ASSERT_EQ(reok.StatusCode(), 200);
    EXPECT_EQ(AudioFormats(reok.Body()), "RTP/AVP 96 102") << reok.Body();
    rtp.Send(AudioPort(reok.Body()), "PCMU/8000", 96);
    ExpectBothWays(rtp, 96, 102, 9, 11);

    // A re-INVITE with nothing in common is refused, and the call goes on as it was.
    SipMessage refused = Invite(3, ok.To(), Offer(rtp.port(), "97", "a=rtpmap:97 iLBC/8000\r\n"));
    ASSERT_TRUE(refused);
    EXPECT_EQ(refused.StatusCode(), 488);
    EXPECT_EQ(refused.Header("Warning").value_or("").rfind("305 ", 0), 0u);
    rtp.Clear();
    EXPECT_TRUE(Hears(rtp, 96));

    sip_.SendTo(Request("BYE", 4, ok.To()), cliPort_);
    EXPECT_FALSE(cli_->WaitLine("call-ended").empty()) << cli_->Output();
    EXPECT_EQ(cli_->Quit(), 0);
    // The client played the peer's tone after the renumbering (the file device's output starts
    // again when the streams restart).
    EXPECT_GT(ToneShare(Path("out.wav"), kPeerTone), 0.5);
    EXPECT_GT(SoundSeconds(Path("out.wav")), 1.5);
}

TEST_F(CliPayloadNumbersTest, OutgoingCallSendsWithTheAnswersNumbersFromEarlyMediaOn)
{
    RtpPeer rtp;
    cli_->Send("call sip:peer@127.0.0.1:" + std::to_string(sip_.port()));
    SipMessage invite = sip_.ReceiveRequest("INVITE", 5000);
    ASSERT_TRUE(invite) << cli_->Output();
    EXPECT_NE(AudioFormats(invite.Body()).find(" 111 "), std::string::npos) << invite.Body();
    // The answer renumbers opus to 98 and the events to 101.
    const std::string answer = Offer(
        rtp.port(), "98 101", "a=rtpmap:98 opus/48000/2\r\na=rtpmap:101 telephone-event/8000\r\n");
    const std::string contact =
        "Contact: <" + sip_.uri() + ">\r\nContent-Type: application/sdp\r\n";
    sip_.SendTo(sip::test::AnswerText(invite, 183, "Session Progress", contact, answer), cliPort_);
    rtp.Expect(98, "opus/48000");
    rtp.Expect(101, "telephone-event/8000");
    rtp.Send(AudioPort(invite.Body()), "opus/48000", 98);
    std::this_thread::sleep_for(std::chrono::milliseconds(1500));
    rtp.SendEvent(101, 7);
    EXPECT_FALSE(cli_->WaitLine("dtmf 7").empty()) << cli_->Output();

    sip_.SendTo(sip::test::AnswerText(invite, 200, "OK", contact, answer), cliPort_);
    EXPECT_TRUE(sip_.ReceiveRequest("ACK", 5000));
    ASSERT_FALSE(cli_->WaitLine("call-connected").empty()) << cli_->Output();
    ExpectBothWays(rtp, 98, 101, 2, 4);
    cli_->Send("hangup");
    EXPECT_FALSE(cli_->WaitLine("call-ended").empty()) << cli_->Output();
    EXPECT_EQ(cli_->Quit(), 0);
    // Early media and the call itself were played.
    EXPECT_GT(ToneShare(Path("out.wav"), kPeerTone), 0.5);
    EXPECT_GT(SoundSeconds(Path("out.wav")), 2.5);
}

TEST_F(CliPayloadNumbersTest, UnusableOffersGet488WithAWarningAndManyStreamsAnAnswerOfTheirShape)
{
    const std::string head = "v=0\r\no=peer 1 1 IN IP4 127.0.0.1\r\ns=-\r\n";
    const std::string c = "c=IN IP4 127.0.0.1\r\nt=0 0\r\n";
    const struct {
        const char* name;
        std::string sdp;
        const char* warning;
    } cases[] = {
        {"no connection address", head + "t=0 0\r\nm=audio 4000 RTP/AVP 0\r\n", "399 "},
        {"port does not parse", head + c + "m=audio 4x00 RTP/AVP 0\r\n", "307 "},
        {"format does not parse", head + c + "m=audio 4000 RTP/AVP pcmu\r\n", "305 "},
        {"no codec in common", head + c + "m=audio 4000 RTP/AVP 97\r\na=rtpmap:97 iLBC/8000\r\n",
         "305 "},
        {"RTP/SAVP only", head + c + "m=audio 4000 RTP/SAVP 0\r\n", "302 "},
        {"not SDP at all", "this is not a session description\r\n", "399 "},
    };
    int n = 0;
    for (const auto& k : cases) {
        SCOPED_TRACE(k.name);
        const std::string callId = "refused-" + std::to_string(++n);
        SipMessage answer = Invite(1, ToCli(), k.sdp, callId);
        ASSERT_TRUE(answer);
        EXPECT_EQ(answer.StatusCode(), 488);
        EXPECT_EQ(answer.Header("Warning").value_or("").rfind(k.warning, 0), 0u)
            << answer.Header("Warning").value_or("(none)");
        EXPECT_TRUE(answer.Body().empty()) << answer.Body();
    }
    EXPECT_FALSE(cli_->HasLine("new-call .*")) << cli_->Output();

    // Forty media sections: one audio stream is taken, the others are refused in place.
    RtpPeer rtp;
    std::string many = head + c;
    for (int i = 0; i < 40; ++i) {
        many += i % 2 == 0 ? "m=audio " + std::to_string(rtp.port()) + " RTP/AVP 0\r\n"
                           : "m=video 5000 RTP/AVP 31\r\n";
    }
    SipMessage ok = Invite(1, ToCli(), many, "forty");
    ASSERT_TRUE(ok) << cli_->Output();
    ASSERT_EQ(ok.StatusCode(), 200);
    const std::string body = ok.Body();
    std::vector<std::string> lines;
    static const std::regex mline("m=[^\r\n]*");
    for (auto it = std::sregex_iterator(body.begin(), body.end(), mline);
         it != std::sregex_iterator(); ++it) {
        lines.push_back(it->str());
    }
    ASSERT_EQ(lines.size(), 40u) << body;
    EXPECT_EQ(AudioFormats(body), "RTP/AVP 0");
    EXPECT_NE(AudioPort(body), 0);
    for (size_t i = 1; i < lines.size(); ++i) {
        EXPECT_EQ(lines[i], i % 2 == 0 ? "m=audio 0 RTP/AVP 0" : "m=video 0 RTP/AVP 31") << i;
    }
    sip_.SendTo(Request("BYE", 2, ok.To(), "", "forty"), cliPort_);
    EXPECT_FALSE(cli_->WaitLine("call-ended").empty()) << cli_->Output();
    EXPECT_EQ(cli_->Quit(), 0);
}

}  // namespace
}  // namespace orvale::test
