// SPDX-License-Identifier: GPL-3.0-or-later
// SDP printing and reading, payload matching and offer/answer in both roles, as tables of cases.
#include <functional>
#include <memory>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "common/log.h"
#include "signalling/sdp_conversion.h"
#include "signalling/sdp_description.h"
#include "signalling/sdp_offer_answer.h"

namespace orvale {
namespace {

// Builds a mono payload type. recvFmtp fills only the receive fmtp; send_fmtp stays empty unless a
// case sets it.
PayloadType Pt(const char* name, int rate, int number, const char* recvFmtp = "")
{
    PayloadType pt;
    pt.mime_type = name;
    pt.clock_rate = rate;
    pt.channels = 1;
    pt.number = number;
    pt.recv_fmtp = recvFmtp;
    return pt;
}

// Owns one reference of a description for the length of a test.
struct Unref {
    // Releases one reference instead of deleting, so an Md drops the test's reference when it goes
    // out of scope.
    void operator()(MediaDescription* md) const { media_description_unref(md); }
};
using Md = std::unique_ptr<MediaDescription, Unref>;
Md NewMd()
{
    return Md(media_description_new());
}

// The payload types a core fills from the voice engine's codecs, as far as these cases need them.
const PayloadProfile* Profile()
{
    // Built once by the lambda and shared by every test. Keyed by payload number, it supplies the
    // codecs for formats listed without rtpmap, and the 16000 rate that G722 ends up with despite
    // an announced 8000.
    static const PayloadProfile profile = [] {
        PayloadProfile p;
        p.Set(0, Pt("PCMU", 8000, 0));
        p.Set(8, Pt("PCMA", 8000, 8));
        p.Set(9, Pt("G722", 16000, 9));
        return p;
    }();
    return &profile;
}

Md FromSdp(const std::string& text)
{
    Md md = NewMd();
    // EXPECT rather than ASSERT: a parse failure reports the text but still returns the
    // description, so the caller's own checks run.
    EXPECT_EQ(sdp_text_to_media_description(text, md.get(), Profile()), 0) << text;
    return md;
}

// Renders payloads as space-separated "number:mime/rate" entries with send_fmtp in brackets, e.g.
// "101:telephone-event/8000[0-16]". Channels and recv_fmtp are not shown, so cases compare only
// these fields.
std::string Payloads(const StreamDescription& s)
{
    std::string out;
    for (const PayloadType& pt : s.payloads) {
        out += (out.empty() ? "" : " ") + std::to_string(pt.number) + ":" + pt.mime_type + "/" +
               std::to_string(pt.clock_rate);
        if (!pt.send_fmtp.empty())
            out += "[" + pt.send_fmtp + "]";
    }
    return out;
}

std::string Sdp(const std::string& body)
{
    // Prepends the v=, o= and s= lines. Each case supplies its own c=, b=, t= and m= lines.
    std::string text = "v=0\r\no=bob 1 1 IN IP4 10.0.0.2\r\ns=-\r\n" + body;
    return text;
}

class SdpTest : public ::testing::Test {
protected:
    void SetUp() override
    {
        SetLogToStderr(false);
        SetLogMask(-1);
        // Tests search the captured text for the layer's warnings. The mask of -1 sets every bit,
        // so no line is filtered out.
        SetLogCapture([this](int, std::string_view line) { log_ += std::string(line); });
    }
    void TearDown() override
    {
        SetLogCapture({});
        SetLogToStderr(true);
        SetLogMask(kLogMaskAtStart);
    }
    std::string log_;
};

TEST_F(SdpTest, DescriptionPrintsTheLinesInOrder)
{
    // Each case fills an empty description, which must then print exactly the expected text, line
    // endings included.
    const struct {
        const char* name;
        std::function<void(MediaDescription*)> fill;
        const char* sdp;
    } cases[] = {
        {"plain call, channel counts in rtpmap, fmtp after its rtpmap",
         [](MediaDescription* md) {
             md->addr = "192.168.1.20";
             md->username = "alice";
             md->nstreams = 1;
             md->streams[0].port = 7078;
             md->streams[0].payloads = {Pt("PCMU", 8000, 0),
                                        Pt("telephone-event", 8000, 106, "0-15")};
         },
         "v=0\r\no=alice 123456 654321 IN IP4 192.168.1.20\r\ns=call\r\nc=IN IP4 192.168.1.20\r\n"
         "t=0 0\r\nm=audio 7078 RTP/AVP 0 106\r\na=rtpmap:0 PCMU/8000/1\r\n"
         "a=rtpmap:106 telephone-event/8000/1\r\na=fmtp:106 0-15\r\na=sendrecv\r\n"},
        {"hold: c= 0.0.0.0 and sendonly while o= keeps the address; bandwidths; ptime",
         [](MediaDescription* md) {
             md->addr = "192.168.1.20";
             md->username = "alice";
             // Session bandwidth prints as b=AS before t=, and the stream's bandwidth right after
             // its m= line.
             md->bandwidth = 80;
             md->nstreams = 1;
             md->streams[0].port = 7078;
             md->streams[0].bandwidth = 64;
             md->streams[0].ptime = 20;
             md->streams[0].dir = StreamDirection::send_only;
             md->streams[0].payloads = {Pt("PCMA", 8000, 8)};
         },
         "v=0\r\no=alice 123456 654321 IN IP4 192.168.1.20\r\ns=call\r\nc=IN IP4 0.0.0.0\r\n"
         "b=AS:80\r\nt=0 0\r\nm=audio 7078 RTP/AVP 8\r\nb=AS:64\r\na=ptime:20\r\n"
         "a=rtpmap:8 PCMA/8000/1\r\na=sendonly\r\n"},
        {"IPv6 on hold; inactive alone is not hold; a stream without a format is left out",
         [](MediaDescription* md) {
             md->addr = "2001:db8::5";
             md->username = "alice";
             md->nstreams = 2;
             md->streams[0].port = 7078;
             md->streams[0].dir = StreamDirection::send_only;
             md->streams[0].payloads = {Pt("PCMU", 8000, 0)};
             // The video stream has no payloads, so no m=video line is printed. The IP6 ::0 hold
             // address comes from the audio's send_only, not from this inactive stream.
             md->streams[1].type = kStreamTypeVideo;
             md->streams[1].port = 9078;
             md->streams[1].dir = StreamDirection::inactive;
         },
         "v=0\r\no=alice 123456 654321 IN IP6 2001:db8::5\r\ns=call\r\nc=IN IP6 ::0\r\nt=0 0\r\n"
         "m=audio 7078 RTP/AVP 0\r\na=rtpmap:0 PCMU/8000/1\r\na=sendonly\r\n"},
        {"ICE default candidate replaces the port and adds a=rtcp",
         [](MediaDescription* md) {
             md->addr = "192.168.1.20";
             md->username = "alice";
             md->nstreams = 1;
             md->streams[0].port = 7078;
             // The ICE default candidate's port 40000 replaces 7078 on the m= line, and its RTCP
             // port 40001 goes into a=rtcp.
             md->streams[0].ice = {"203.0.113.7", 40000, "203.0.113.7", 40001};
             md->streams[0].payloads = {Pt("opus", 48000, 111)};
             // Two channels print as opus/48000/2.
             md->streams[0].payloads[0].channels = 2;
         },
         "v=0\r\no=alice 123456 654321 IN IP4 192.168.1.20\r\ns=call\r\nc=IN IP4 192.168.1.20\r\n"
         "t=0 0\r\nm=audio 40000 RTP/AVP 111\r\na=rtcp:40001 IN IP4 203.0.113.7\r\n"
         "a=rtpmap:111 opus/48000/2\r\na=sendrecv\r\n"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        // A fresh description per case keeps fields from leaking between cases.
        Md md = NewMd();
        c.fill(md.get());
        EXPECT_EQ(media_description_to_sdp_text(md.get()), c.sdp);
    }
}

TEST_F(SdpTest, SdpReadsIntoADescription)
{
    // Session c= only, two sections, G722 announced at 8000, payloads without rtpmap from the
    // profile, an unknown one dropped, a strange ptime skipped, the first direction attribute wins.
    Md md =
        FromSdp(Sdp("c=IN IP4 10.0.0.2\r\nb=AS:50\r\nb=as:70\r\nt=0 0\r\n"
                    "m=audio 4000 RTP/AVP 9 0 8 77 101\r\nb=AS:64\r\n"
                    "a=ptime:abc\r\na=ptime:0x14\r\n"
                    "a=rtpmap:9 G722/8000\r\na=rtpmap:101 telephone-event/8000\r\n"
                    "a=fmtp:101 0-16\r\na=recvonly\r\na=sendonly\r\n"
                    "m=video 0 RTP/SAVP 31\r\nc=IN IP4 10.0.0.9\r\na=rtpmap:31 H261/90000\r\n"));
    EXPECT_EQ(md->addr, "10.0.0.2");
    EXPECT_EQ(md->bandwidth, 70) << "a later AS line overrides, type compared without case";
    ASSERT_EQ(md->nstreams, 2);
    const StreamDescription& audio = md->streams[0];
    EXPECT_EQ(audio.type, kStreamTypeAudio);
    EXPECT_EQ(audio.proto, kStreamProtoRtpAvp);
    EXPECT_EQ(audio.addr, "") << "no c= of its own: users take the session address";
    EXPECT_EQ(audio.port, 4000);
    EXPECT_EQ(audio.bandwidth, 64);
    EXPECT_EQ(audio.ptime, 20) << "read like %i: 0x14 is 20";
    // recvonly comes before sendonly in the text, so recv_only is the direction kept.
    EXPECT_EQ(audio.dir, StreamDirection::recv_only);
    // Order follows the m= line "9 0 8 77 101". G722 takes the profile's 16000 over the announced
    // 8000, 0 and 8 come from the profile without rtpmap, 77 is dropped, and 101 carries its fmtp
    // as send_fmtp.
    EXPECT_EQ(Payloads(audio),
              "9:G722/16000 0:PCMU/8000 8:PCMA/8000 101:telephone-event/8000[0-16]");
    EXPECT_NE(log_.find("sdp has a strange a=ptime line (abc) "), std::string::npos);
    EXPECT_NE(log_.find("payload number 77 has no rtpmap and is unknown in AV Profile, ignored."),
              std::string::npos);
    EXPECT_NE(log_.find("Found payload telephone-event/8000 fmtp=0-16"), std::string::npos);
    const StreamDescription& video = md->streams[1];
    EXPECT_EQ(video.type, kStreamTypeVideo);
    EXPECT_EQ(video.proto, kStreamProtoRtpSavp);
    EXPECT_EQ(video.addr, "10.0.0.9");
    EXPECT_EQ(video.port, 0);
    // The video section has no direction attribute, so it defaults to send_recv.
    EXPECT_EQ(video.dir, StreamDirection::send_recv);

    // Every media section is read, with its protocol text and format tokens.
    std::string five = "c=IN IP4 10.0.0.2\r\nt=0 0\r\n";
    // Five audio sections on ports 5000 to 5008 plus one image section make six, so index 4 has
    // port 5008.
    for (int i = 0; i < 5; ++i) {
        five += "m=audio " + std::to_string(5000 + 2 * i) + " RTP/AVP 0\r\n";
    }
    five += "m=image 5010 udptl t38\r\n";
    Md many = FromSdp(Sdp(five));
    ASSERT_EQ(many->nstreams, 6);
    EXPECT_EQ(many->streams[4].port, 5008);
    // The udptl section keeps its protocol text and its single format token t38.
    EXPECT_EQ(many->streams[5].proto_name, "udptl");
    EXPECT_EQ(many->streams[5].formats, std::vector<std::string>{"t38"});

    // Other media names are kept; not SDP at all is refused.
    Md other = FromSdp(Sdp("c=IN IP4 10.0.0.2\r\nt=0 0\r\nm=application 6000 udp wb\r\n"));
    // application is neither audio nor video, so both type and proto become Other while type_name
    // keeps the text.
    EXPECT_EQ(other->streams[0].type, kStreamTypeOther);
    EXPECT_EQ(other->streams[0].type_name, "application");
    EXPECT_EQ(other->streams[0].proto, kStreamProtoOther);
    Md broken = NewMd();
    EXPECT_EQ(sdp_text_to_media_description("this is not sdp", broken.get(), Profile()), -1);
    // The view's length of 5 covers v=0, a NUL and a carriage return, so text with an embedded NUL
    // is refused.
    EXPECT_EQ(
        sdp_text_to_media_description(std::string_view("v=0\0\r\n", 5), broken.get(), Profile()),
        -1);

    // A last line without its line end still reads; a mangled one (found by fuzzing: the parser
    // stepped past the end of the text) is read or refused, never overrun.
    Md unterminated = FromSdp(Sdp("c=IN IP4 10.0.0.2\r\nt=0 0\r\nm=audio 4000 RTP/AVP 0"));
    // The final m= line has no line end, yet its port 4000 is still read.
    EXPECT_EQ(unterminated->streams[0].port, 4000);
    const std::string mangled =
        Sdp("c=IN IP8 10.0.0.2\r\nt=0 0\r\nm=au 400\xadpmap:1lephone-event/80/80"
            "pmap:101 t-event/\n");
    // Only the absence of an overrun matters here, so the return value is ignored.
    Md any = NewMd();
    (void)sdp_text_to_media_description(mangled, any.get(), Profile());
}

TEST_F(SdpTest, PayloadMatching)
{
    // Our codecs in priority order, with speex at 16000 as 97 and telephone-event as 101.
    const std::vector<PayloadType> local = {Pt("PCMU", 8000, 0), Pt("PCMA", 8000, 8),
                                            Pt("G729", 8000, 18), Pt("speex", 16000, 97),
                                            Pt("telephone-event", 8000, 101)};
    // An identity helper, so a braced list can be written where the table needs a std::vector.
    auto remote = [](std::vector<PayloadType> list) { return list; };
    const struct {
        const char* name;
        std::vector<PayloadType> theirs;
        bool answer;
        bool one;
        const char* result;
    } cases[] = {
        {"remote order kept, unknown skipped",
         remote({Pt("PCMA", 8000, 8), Pt("iLBC", 8000, 98), Pt("PCMU", 8000, 0)}), false, false,
         "8:PCMA/8000 0:PCMU/8000"},
        {"clock rates must agree", remote({Pt("speex", 8000, 97)}), false, false, ""},
        {"G729A served by our G729", remote({Pt("G729A", 8000, 18)}), false, false, "18:G729/8000"},
        {"one matching codec keeps every telephone-event",
         remote({Pt("PCMU", 8000, 0), Pt("PCMA", 8000, 8), Pt("telephone-event", 8000, 101)}),
         false, true, "0:PCMU/8000 101:telephone-event/8000"},
        {"answer renumbering keeps a second copy under our number",
         remote({Pt("speex", 16000, 96)}), true, false, "96:speex/16000 97:speex/16000"},
        {"offer renumbering: only the peer's number", remote({Pt("speex", 16000, 96)}), false,
         false, "96:speex/16000"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        StreamDescription s;
        // Arguments are local, remote, answer and one. With answer true, speex offered as 96 comes
        // back under both 96 and our 97; with it false, only under 96. With one set, only the
        // first matching codec is kept, plus telephone-event.
        s.payloads = match_payloads(local, c.theirs, c.answer, c.one);
        EXPECT_EQ(Payloads(s), c.result);
    }
    // iLBC from the first case has no local match, and that is logged.
    EXPECT_NE(log_.find("No match for iLBC/8000"), std::string::npos);
    EXPECT_NE(
        log_.find(
            "For payload type speex, proposed number was 97 but the remote phone answered 96"),
        std::string::npos);

    // H.264: the same packetization mode wins, else the last candidate; the peer's fmtp is kept.
    const std::vector<PayloadType> video = {Pt("H264", 90000, 102, "packetization-mode=1"),
                                            Pt("H264", 90000, 103, "profile-level-id=42e01f")};
    PayloadType mode0 = Pt("H264", 90000, 120);
    mode0.send_fmtp = "profile-level-id=42e01f;packetization-mode=0";
    PayloadType mode1 = Pt("H264", 90000, 121);
    mode1.send_fmtp = "packetization-mode=1";
    // mode0 asks for packetization-mode=0, which neither candidate has, so the last one (103)
    // wins. mode1 matches 102's mode 1.
    const auto m0 = match_payloads(video, {mode0}, false, false);
    const auto m1 = match_payloads(video, {mode1}, false, false);
    ASSERT_EQ(m0.size(), 1u);
    ASSERT_EQ(m1.size(), 1u);
    EXPECT_EQ(m0[0].recv_fmtp, "profile-level-id=42e01f");
    // The match keeps the peer's fmtp as its send_fmtp, unchanged.
    EXPECT_EQ(m0[0].send_fmtp, mode0.send_fmtp);
    EXPECT_EQ(m1[0].recv_fmtp, "packetization-mode=1");
}

// A local audio description as the core builds it.
void FillLocal(MediaDescription* md, StreamDirection dir = StreamDirection::send_recv)
{
    md->addr = "192.168.1.20";
    md->username = "alice";
    md->nstreams = 1;
    md->streams[0].port = 7078;
    md->streams[0].ptime = 20;
    md->streams[0].dir = dir;
    md->streams[0].payloads = {Pt("PCMU", 8000, 0), Pt("PCMA", 8000, 8), Pt("speex", 16000, 97),
                               Pt("telephone-event", 8000, 101)};
}

TEST_F(SdpTest, AnswererResults)
{
    // Each case answers one offered audio section. An answerPort of 0 means the stream is refused.
    const struct {
        const char* name;
        StreamDirection local;
        std::string offer;
        bool one;
        const char* answerPayloads;
        int answerPort;
        StreamDirection answerDir;
    } cases[] = {
        {"plain offer", StreamDirection::send_recv,
         "m=audio 4000 RTP/AVP 8 0 101\r\na=rtpmap:101 telephone-event/8000\r\n", false,
         "8:PCMA/8000 0:PCMU/8000 101:telephone-event/8000", 7078, StreamDirection::send_recv},
        {"one matching codec", StreamDirection::send_recv,
         "m=audio 4000 RTP/AVP 0 8 101\r\na=rtpmap:101 telephone-event/8000\r\n", true,
         "0:PCMU/8000 101:telephone-event/8000", 7078, StreamDirection::send_recv},
        {"telephone-event first refuses the stream", StreamDirection::send_recv,
         "m=audio 4000 RTP/AVP 101 0\r\na=rtpmap:101 telephone-event/8000\r\n", false,
         "101:telephone-event/8000 0:PCMU/8000", 0, StreamDirection::send_recv},
        {"nothing in common", StreamDirection::send_recv,
         "m=audio 4000 RTP/AVP 3\r\na=rtpmap:3 GSM/8000\r\n", false, "", 0,
         StreamDirection::send_recv},
        {"peer holds us", StreamDirection::send_recv, "m=audio 4000 RTP/AVP 0\r\na=sendonly\r\n",
         false, "0:PCMU/8000", 7078, StreamDirection::recv_only},
        {"peer holds us the older way (c=0.0.0.0)", StreamDirection::send_recv,
         "m=audio 4000 RTP/AVP 0\r\nc=IN IP4 0.0.0.0\r\n", false, "0:PCMU/8000", 7078,
         StreamDirection::recv_only},
        {"c=0.0.0.0 and recvonly leaves nothing to carry", StreamDirection::send_recv,
         "m=audio 4000 RTP/AVP 0\r\nc=IN IP4 0.0.0.0\r\na=recvonly\r\n", false, "0:PCMU/8000", 7078,
         StreamDirection::inactive},
        {"peer only receives", StreamDirection::send_recv,
         "m=audio 4000 RTP/AVP 0\r\na=recvonly\r\n", false, "0:PCMU/8000", 7078,
         StreamDirection::send_only},
        {"we hold, peer inactive", StreamDirection::send_only,
         "m=audio 4000 RTP/AVP 0\r\na=inactive\r\n", false, "0:PCMU/8000", 7078,
         StreamDirection::inactive},
        {"we hold, peer sendrecv", StreamDirection::send_only, "m=audio 4000 RTP/AVP 0\r\n", false,
         "0:PCMU/8000", 7078, StreamDirection::send_only},
        {"we only receive, peer only receives", StreamDirection::recv_only,
         "m=audio 4000 RTP/AVP 0\r\na=recvonly\r\n", false, "0:PCMU/8000", 7078,
         StreamDirection::inactive},
        {"we are inactive", StreamDirection::inactive, "m=audio 4000 RTP/AVP 0\r\n", false,
         "0:PCMU/8000", 7078, StreamDirection::inactive},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        Md local = NewMd();
        FillLocal(local.get(), c.local);
        Md remote = FromSdp(Sdp("c=IN IP4 10.0.0.2\r\nt=0 0\r\n" + c.offer));
        Md result = NewMd();
        // The last argument is the one-matching-codec flag.
        offer_answer_initiate_incoming(local.get(), remote.get(), result.get(), c.one);
        ASSERT_EQ(result->nstreams, 1);
        EXPECT_EQ(Payloads(result->streams[0]), c.answerPayloads);
        // A refused stream can still list its payloads, as in the telephone-event-first case, but
        // its port is 0.
        EXPECT_EQ(result->streams[0].port, c.answerPort);
        EXPECT_EQ(result->streams[0].dir, c.answerDir);
        EXPECT_EQ(result->addr, "192.168.1.20");
        EXPECT_EQ(result->username, "alice");
    }

    // A stream without a local partner is answered inactive with port 0; indexes are kept; then
    // the result is turned into the far end's description.
    Md local = NewMd();
    FillLocal(local.get());
    Md remote =
        FromSdp(Sdp("c=IN IP4 10.0.0.2\r\nb=AS:99\r\nt=0 0\r\nm=video 5000 RTP/AVP 31\r\n"
                    "a=rtpmap:31 H261/90000\r\nm=audio 4000 RTP/AVP 0\r\na=ptime:30\r\n"));
    Md result = NewMd();
    // The video offer has no local video partner, so it is answered inactive at port 0, and the
    // audio keeps index 1.
    offer_answer_initiate_incoming(local.get(), remote.get(), result.get(), false);
    ASSERT_EQ(result->nstreams, 2);
    EXPECT_EQ(result->streams[0].type, kStreamTypeVideo);
    EXPECT_EQ(result->streams[0].port, 0);
    EXPECT_EQ(result->streams[0].dir, StreamDirection::inactive);
    EXPECT_EQ(result->streams[1].port, 7078);
    // The result keeps our ptime of 20 until it is converted below.
    EXPECT_EQ(result->streams[1].ptime, 20);
    const std::string answer = media_description_to_sdp_text(result.get());
    // The refused section keeps the offered format 31 on a port-0 m= line.
    EXPECT_NE(answer.find("m=video 0 RTP/AVP 31\r\na=inactive\r\nm=audio 7078 RTP/AVP 0\r\n"),
              std::string::npos)
        << answer;
    offer_answer_result_to_far_end(result.get(), remote.get());
    EXPECT_EQ(result->addr, "10.0.0.2");
    EXPECT_EQ(result->bandwidth, 99);
    EXPECT_EQ(result->streams[1].port, 4000);
    EXPECT_EQ(result->streams[1].ptime, 30);
    EXPECT_EQ(result->streams[0].port, 0);
}

// What an offer gets: the refusal code (0: it is answered), as the signalling layer decides it.
int OfferRefusal(const std::string& text)
{
    // A textual check runs first, and a nonzero code refuses the offer without building an answer.
    const SdpRefusal check = sdp_text_check_offer(text);
    if (check.code != 0) {
        return check.code;
    }
    Md local = NewMd();
    FillLocal(local.get());
    Md remote = FromSdp(text);
    Md result = NewMd();
    offer_answer_initiate_incoming(local.get(), remote.get(), result.get(), false);
    // Otherwise the answer is built as the layer would build it and judged against the offer. A
    // code of 0 means the offer is answered.
    return offer_answer_refusal(remote.get(), result.get()).code;
}

TEST_F(SdpTest, UnusableOffersAreRefusedWithAWarningCode)
{
    std::string tooMany = "c=IN IP4 10.0.0.2\r\nt=0 0\r\n";
    // The loop runs kMaxSdpMediaSections + 1 times, one section more than are read.
    for (int i = 0; i <= kMaxSdpMediaSections; ++i) {
        tooMany += "m=audio " + std::to_string(5000 + 2 * i) + " RTP/AVP 0\r\n";
    }
    const struct {
        const char* name;
        std::string body;
        int code;
    } cases[] = {
        {"usable", "c=IN IP4 10.0.0.2\r\nt=0 0\r\nm=audio 4000 RTP/AVP 0\r\n", 0},
        {"connection address in the media section only",
         "t=0 0\r\nm=audio 4000 RTP/AVP 0\r\nc=IN IP4 10.0.0.2\r\n", 0},
        {"no connection address", "t=0 0\r\nm=audio 4000 RTP/AVP 0\r\n", 399},
        {"a refused stream needs no address",
         "t=0 0\r\nm=audio 4000 RTP/AVP 0\r\nc=IN IP4 10.0.0.2\r\nm=video 0 RTP/AVP 31\r\n", 0},
        {"port is not a number", "c=IN IP4 10.0.0.2\r\nt=0 0\r\nm=audio 40x0 RTP/AVP 0\r\n", 307},
        {"port out of range", "c=IN IP4 10.0.0.2\r\nt=0 0\r\nm=audio 70000 RTP/AVP 0\r\n", 307},
        {"RTP format is not a number",
         "c=IN IP4 10.0.0.2\r\nt=0 0\r\nm=audio 4000 RTP/AVP 0 pcmu\r\n", 305},
        {"RTP format above 127", "c=IN IP4 10.0.0.2\r\nt=0 0\r\nm=audio 4000 RTP/AVP 200\r\n", 305},
        {"no codec in common",
         "c=IN IP4 10.0.0.2\r\nt=0 0\r\nm=audio 4000 RTP/AVP 3\r\na=rtpmap:3 GSM/8000\r\n", 305},
        {"only telephone-event in common",
         "c=IN IP4 10.0.0.2\r\nt=0 0\r\nm=audio 4000 RTP/AVP 101\r\n"
         "a=rtpmap:101 telephone-event/8000\r\n",
         305},
        {"RTP/SAVP only", "c=IN IP4 10.0.0.2\r\nt=0 0\r\nm=audio 4000 RTP/SAVP 0\r\n", 302},
        {"video only", "c=IN IP4 10.0.0.2\r\nt=0 0\r\nm=video 4000 RTP/AVP 31\r\n", 304},
        {"audio offered with port 0", "c=IN IP4 10.0.0.2\r\nt=0 0\r\nm=audio 0 RTP/AVP 0\r\n", 305},
        {"more media sections than read", tooMany, 399},
    };
    // Codes by case: 399 for a missing address, too many sections or non-SDP text; 307 for a bad
    // port; 305 for bad formats, no usable codec or audio on port 0; 302 for SRTP only; 304 for
    // video only.
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        EXPECT_EQ(OfferRefusal(Sdp(c.body)), c.code);
    }
    // Text that is not SDP already fails the textual check, with 399.
    EXPECT_EQ(sdp_text_check_offer("this is not sdp").code, 399);
}

// What the SDP hooks see: the lines of a body with their fields, the connection address of the
// session and of each section, and attributes with and without a value, in order.
TEST_F(SdpTest, DescriptionGivesTheLinesAndFieldsOfABody)
{
    // The session has no c= here, so its connection address is empty while the audio section has
    // its own.
    SdpDescription sdp;
    ASSERT_TRUE(sdp_description_parse(
        Sdp("t=0 0\r\nm=audio 4000 RTP/AVP 0 101\r\nc=IN IP4 10.0.0.3\r\n"
            "a=ice-ufrag:abc\r\na=candidate:1 1 UDP 2130706431 10.0.0.3 4000 typ host\r\n"
            "a=sendrecv\r\nm=video 0 RTP/AVP 31\r\nm=image 6000 udptl t38\r\n"),
        &sdp));
    EXPECT_EQ(sdp.connection_address, "");
    ASSERT_EQ(sdp.media.size(), 3u);
    const SdpMediaLine& audio = sdp.media[0];
    EXPECT_EQ(audio.media, "audio");
    EXPECT_EQ(audio.port, 4000);
    EXPECT_EQ(audio.protocol, "RTP/AVP");
    EXPECT_EQ(audio.formats, (std::vector<std::string>{"0", "101"}));
    EXPECT_EQ(audio.connection_address, "10.0.0.3");
    // Attributes keep their order. The value is everything after the first colon, spaces included,
    // and a flag such as sendrecv has an empty value.
    ASSERT_EQ(audio.attributes.size(), 3u);
    EXPECT_EQ(audio.attributes[0].field, "ice-ufrag");
    EXPECT_EQ(audio.attributes[0].value, "abc");
    EXPECT_EQ(audio.attributes[1].value, "1 1 UDP 2130706431 10.0.0.3 4000 typ host");
    EXPECT_EQ(audio.attributes[2].field, "sendrecv");
    EXPECT_EQ(audio.attributes[2].value, "");
    // The port-0 video section has no c= of its own and does not inherit the audio's address.
    EXPECT_EQ(sdp.media[1].port, 0);
    EXPECT_EQ(sdp.media[1].connection_address, "");
    EXPECT_EQ(sdp.media[2].media, "image");
    EXPECT_EQ(sdp.media[2].protocol, "udptl");

    // Parsing again into the same object replaces what it held rather than appending to it.
    ASSERT_TRUE(sdp_description_parse(Sdp("c=IN IP4 10.0.0.2\r\nt=0 0\r\n"), &sdp));
    EXPECT_EQ(sdp.connection_address, "10.0.0.2");
    EXPECT_TRUE(sdp.media.empty()) << "the earlier content is gone";
    EXPECT_FALSE(sdp_description_parse("this is not sdp", &sdp));
}

TEST_F(SdpTest, AnswerHasOneMediaLinePerOfferedOneInOrder)
{
    // Forty sections: audio that we take, a second audio, video, SRTP audio, T.38, and so on.
    const char* kinds[][2] = {
        {"m=audio ", " RTP/AVP 0 101\r\na=rtpmap:101 telephone-event/8000\r\n"},
        {"m=audio ", " RTP/AVP 8\r\n"},
        {"m=video ", " RTP/AVP 31 34\r\n"},
        {"m=audio ", " RTP/SAVP 0\r\n"},
        {"m=image ", " udptl t38\r\n"}};
    std::string body = "c=IN IP4 10.0.0.2\r\nt=0 0\r\n";
    for (int i = 0; i < 40; ++i) {
        // Five kinds repeat eight times on ports 5000 + 2i, so the last section uses 5078.
        body += kinds[i % 5][0] + std::to_string(5000 + 2 * i) + kinds[i % 5][1];
    }
    Md local = NewMd();
    FillLocal(local.get());
    Md remote = FromSdp(Sdp(body));
    ASSERT_EQ(remote->nstreams, 40);
    Md result = NewMd();
    offer_answer_initiate_incoming(local.get(), remote.get(), result.get(), false);
    // The answer has as many sections as the offer, in the same order.
    ASSERT_EQ(result->nstreams, 40);
    const std::string answer = media_description_to_sdp_text(result.get());
    // One local audio stream takes one offered stream; the rest keep their formats with port 0.
    const char* expected[] = {"m=audio 7078 RTP/AVP 0 101", "m=audio 0 RTP/AVP 8",
                              "m=video 0 RTP/AVP 31 34", "m=audio 0 RTP/SAVP 0",
                              "m=image 0 udptl t38"};
    std::vector<std::string> lines;
    // The first search finds the first m= line. Later searches look for a newline followed by m=
    // and step over the newline, and each line is then cut at its carriage return.
    for (size_t at = answer.find("m="); at != std::string::npos; at = answer.find("\nm=", at)) {
        at += answer[at] == '\n' ? 1 : 0;
        lines.push_back(answer.substr(at, answer.find('\r', at) - at));
    }
    ASSERT_EQ(lines.size(), 40u) << answer;
    for (size_t i = 0; i < lines.size(); ++i) {
        // Section 0 takes the single local audio stream at port 7078. Sections 5, 10 and so on are
        // the same kind but get port 0, keeping formats 0 101, because that stream is already
        // taken.
        EXPECT_EQ(lines[i],
                  i == 0 ? expected[0] : (i % 5 == 0 ? "m=audio 0 RTP/AVP 0 101" : expected[i % 5]))
            << i;
    }
    // One accepted section is enough: the 39 refused ones produce no refusal code.
    EXPECT_EQ(offer_answer_refusal(remote.get(), result.get()).code, 0);
}

TEST_F(SdpTest, OffererResults)
{
    // Here the result describes the far end: address and port come from the answer, and payloads
    // from matching.
    const struct {
        const char* name;
        StreamDirection local;
        std::string answer;
        const char* payloads;
        int port;
        StreamDirection dir;
    } cases[] = {
        {"plain answer", StreamDirection::send_recv, "m=audio 4000 RTP/AVP 0\r\n", "0:PCMU/8000",
         4000, StreamDirection::send_recv},
        {"renumbered codec received under both numbers", StreamDirection::send_recv,
         "m=audio 4000 RTP/AVP 96\r\na=rtpmap:96 speex/16000\r\n", "96:speex/16000 97:speex/16000",
         4000, StreamDirection::send_recv},
        {"peer refused the stream", StreamDirection::send_recv, "m=audio 0 RTP/AVP 0\r\n", "", 0,
         StreamDirection::send_recv},
        {"peer answers recvonly", StreamDirection::send_recv,
         "m=audio 4000 RTP/AVP 0\r\na=recvonly\r\n", "0:PCMU/8000", 4000,
         StreamDirection::send_only},
        {"peer answers sendonly", StreamDirection::send_recv,
         "m=audio 4000 RTP/AVP 0\r\na=sendonly\r\n", "0:PCMU/8000", 4000,
         StreamDirection::recv_only},
        {"we hold, peer recvonly", StreamDirection::send_only,
         "m=audio 4000 RTP/AVP 0\r\na=recvonly\r\n", "0:PCMU/8000", 4000,
         StreamDirection::send_only},
        {"we hold, peer inactive", StreamDirection::send_only,
         "m=audio 4000 RTP/AVP 0\r\na=inactive\r\n", "0:PCMU/8000", 4000,
         StreamDirection::inactive},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        Md local = NewMd();
        FillLocal(local.get(), c.local);
        Md remote = FromSdp(Sdp("c=IN IP4 10.0.0.2\r\nt=0 0\r\n" + c.answer));
        Md result = NewMd();
        // The offerer path takes no one-matching-codec flag.
        offer_answer_initiate_outgoing(local.get(), remote.get(), result.get());
        ASSERT_EQ(result->nstreams, 1);
        EXPECT_EQ(Payloads(result->streams[0]), c.payloads);
        EXPECT_EQ(result->streams[0].port, c.port);
        EXPECT_EQ(result->streams[0].dir, c.dir);
        EXPECT_EQ(result->addr, "10.0.0.2");
    }

    // A local stream the answer has no partner for is left out.
    Md local = NewMd();
    FillLocal(local.get());
    Md remote = FromSdp(Sdp("c=IN IP4 10.0.0.2\r\nt=0 0\r\nm=video 5000 RTP/AVP 31\r\n"));
    Md result = NewMd();
    offer_answer_initiate_outgoing(local.get(), remote.get(), result.get());
    // Our audio finds no audio section in the answer, so no stream remains and the mismatch is
    // logged.
    EXPECT_EQ(result->nstreams, 0);
    EXPECT_NE(log_.find("No matching stream for 0"), std::string::npos);
}

TEST_F(SdpTest, ReferenceCountFreesOnLastRelease)
{
    MediaDescription* md = media_description_new();
    // A new description starts at one reference. ref returns the same pointer and adds one
    // reference.
    EXPECT_EQ(md->refcount, 1);
    EXPECT_EQ(media_description_ref(md), md);
    EXPECT_EQ(md->refcount, 2);
    media_description_unref(md);
    EXPECT_EQ(md->refcount, 1);
    media_description_unref(md);  // freed here; ASan reports a leak or double free otherwise
}

}  // namespace
}  // namespace orvale
