// SPDX-License-Identifier: GPL-3.0-or-later
// orvale-cli answering at once (--auto-answer) while a scripted caller on loopback cancels its
// INVITE after a delay swept across the client's answer time, many calls in a row: whichever of
// the answer and the CANCEL comes first wins, and the wire (200 and ACK/BYE, or 487), the
// client's events (call-connected or not) and its call record (answered or missed) agree.
#include <chrono>
#include <memory>
#include <sstream>
#include <string>
#include <thread>
#include <vector>

#include <gtest/gtest.h>

#include "sipstack/peer_process.h"
#include "sipstack/test_peer.h"
#include "tools/cli_process.h"
#include "tools/scratch_dir.h"

namespace orvale::test {
namespace {

using sip::SipMessage;
using sip::test::FreeUdpPort;
using sip::test::RawPeer;

constexpr int kRuns = 40;

const std::string kOffer =
    "v=0\r\no=race 1 1 IN IP4 127.0.0.1\r\ns=-\r\nc=IN IP4 127.0.0.1\r\nt=0 0\r\n"
    "m=audio 40000 RTP/AVP 0\r\na=rtpmap:0 PCMU/8000\r\n";

// What the client printed for one call, from its "new-call" line to its "call-record" line.
struct CliCall {
    bool connected = false;
    int status = -1;
};

std::vector<CliCall> CliCalls(const std::string& output)
{
    std::vector<CliCall> calls;
    std::istringstream in(output);
    std::string line;
    while (std::getline(in, line)) {
        if (line.rfind("new-call ", 0) == 0) {
            calls.emplace_back();
        } else if (!calls.empty() && line == "call-connected") {
            calls.back().connected = true;
        } else if (!calls.empty() && line.rfind("call-record ", 0) == 0) {
            const size_t at = line.find(" status=");
            calls.back().status = at == std::string::npos ? -1 : std::stoi(line.substr(at + 8));
        }
    }
    return calls;
}

class CliCancelRaceTest : public ::testing::Test {
protected:
    void SetUp() override
    {
        cliPort_ = FreeUdpPort();
        cli_ = std::make_unique<CliProcess>(
            std::vector<std::string>{"--scramble", "off", "--port", std::to_string(cliPort_),
                                     "--auto-answer"},
            dir_.Path("cli.log"));
        ASSERT_EQ(cli_->WaitListening(), cliPort_) << cli_->Output();
    }

    // A request of the caller in call `n`; `to` is the To header, `branch` the Via branch.
    std::string Request(const std::string& method, int n, int cseq, const std::string& to,
                        const std::string& branch, const std::string& body = "")
    {
        const std::string me = "127.0.0.1:" + std::to_string(sip_.port());
        std::string out = method + " sip:cli@127.0.0.1:" + std::to_string(cliPort_) +
                          " SIP/2.0\r\nVia: SIP/2.0/UDP " + me + ";rport;branch=" + branch +
                          "\r\nFrom: <sip:caller@" + me + ">;tag=caller" + std::to_string(n) +
                          "\r\nTo: " + to + "\r\nCall-ID: race-" + std::to_string(n) +
                          "\r\nCSeq: " + std::to_string(cseq) + " " + method +
                          "\r\nContact: <sip:caller@" + me + ">\r\nMax-Forwards: 70\r\n";
        if (!body.empty())
            out += "Content-Type: application/sdp\r\n";
        return out + "Content-Length: " + std::to_string(body.size()) + "\r\n\r\n" + body;
    }

    // Waits for the final answer to `method` in call `n`.
    SipMessage Final(int n, const std::string& method, int timeout_ms = 5000)
    {
        const std::string call_id = "race-" + std::to_string(n);
        const auto deadline =
            std::chrono::steady_clock::now() + std::chrono::milliseconds(timeout_ms);
        while (std::chrono::steady_clock::now() < deadline) {
            SipMessage m = sip_.Receive(200);
            if (m && m.IsAnswer() && m.CallId() == call_id && m.Method() == method &&
                m.StatusCode() >= 200) {
                return m;
            }
        }
        return {};
    }

    ScratchDir dir_{"cli-cancel-race"};
    int cliPort_ = 0;
    std::unique_ptr<CliProcess> cli_;
    RawPeer sip_;
};

TEST_F(CliCancelRaceTest, AnswerOrCancelWinsAndWireEventsAndRecordAgree)
{
    const std::string to = "<sip:cli@127.0.0.1:" + std::to_string(cliPort_) + ">";
    std::vector<int> wire;  // the INVITE's final status per call
    for (int n = 0; n < kRuns; ++n) {
        const std::string branch = "z9hG4bKrace" + std::to_string(n);
        sip_.SendTo(Request("INVITE", n, 1, to, branch, kOffer), cliPort_);
        // Swept from at once to well after the client's answer (a few milliseconds).
        std::this_thread::sleep_for(std::chrono::microseconds(20 * n));
        sip_.SendTo(Request("CANCEL", n, 1, to, branch), cliPort_);
        SipMessage answer = Final(n, "INVITE");
        ASSERT_TRUE(answer) << "call " << n << "\n" << cli_->Output();
        const int status = answer.StatusCode();
        ASSERT_TRUE(status == 200 || status == 487) << status;
        wire.push_back(status);
        if (status == 487) {
            sip_.SendTo(Request("ACK", n, 1, answer.To(), branch), cliPort_);
        } else {
            sip_.SendTo(Request("ACK", n, 1, answer.To(), branch + "ack"), cliPort_);
            sip_.SendTo(Request("BYE", n, 2, answer.To(), branch + "bye"), cliPort_);
            ASSERT_EQ(Final(n, "BYE").StatusCode(), 200) << "call " << n;
        }
        ASSERT_FALSE(cli_->WaitLine("call-record .*").empty()) << "call " << n << "\n"
                                                               << cli_->Output();
    }
    const std::vector<CliCall> calls = CliCalls(cli_->Output());
    ASSERT_EQ(calls.size(), wire.size()) << cli_->Output();
    int answered = 0;
    for (size_t n = 0; n < calls.size(); ++n) {
        const bool won_by_answer = wire[n] == 200;
        answered += won_by_answer ? 1 : 0;
        EXPECT_EQ(calls[n].connected, won_by_answer) << "call " << n << " got " << wire[n];
        EXPECT_EQ(calls[n].status, won_by_answer ? 0 : 2) << "call " << n << " got " << wire[n];
    }
    std::printf("answer won %d of %d calls, the CANCEL %d\n", answered, kRuns, kRuns - answered);
    EXPECT_EQ(cli_->Quit(), 0);
}

}  // namespace
}  // namespace orvale::test
