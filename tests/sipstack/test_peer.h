// SPDX-License-Identifier: GPL-3.0-or-later
// Test helpers: a raw UDP peer on loopback and waiting for stack events.
#pragma once

#include <arpa/inet.h>
#include <netinet/in.h>
#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

#include <chrono>
#include <cstring>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "scramble/scramble.h"
#include "sipstack/sipstack.h"

namespace orvale::sip::test {

// A UDP socket bound to 127.0.0.1 on a port chosen by the system; returns it and sets `port`.
inline int BindLoopbackUdp(int* port)
{
    int fd = socket(AF_INET, SOCK_DGRAM | SOCK_CLOEXEC, 0);
    sockaddr_in addr{};
    addr.sin_family = AF_INET;
    addr.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    bind(fd, reinterpret_cast<sockaddr*>(&addr), sizeof addr);
    socklen_t len = sizeof addr;
    getsockname(fd, reinterpret_cast<sockaddr*>(&addr), &len);
    *port = ntohs(addr.sin_port);
    return fd;
}

// A stack listening on 127.0.0.1 with a system-chosen port, scrambling off.
class StackFixture : public ::testing::Test {
protected:
    void SetUp() override
    {
        SetSipScrambling(0);
        ASSERT_EQ(stack.Init(), kSipOk);
        ASSERT_EQ(stack.Listen("127.0.0.1", 0), kSipOk);
    }
    void TearDown() override { stack.Shutdown(); }

    SipStack stack;
};

// A UDP socket on 127.0.0.1 with a port chosen by the system.
class RawPeer {
public:
    RawPeer() { fd_ = BindLoopbackUdp(&port_); }
    ~RawPeer() { close(fd_); }
    RawPeer(const RawPeer&) = delete;
    RawPeer& operator=(const RawPeer&) = delete;

    int port() const { return port_; }
    std::string uri(const std::string& user = "peer") const
    {
        return "sip:" + user + "@127.0.0.1:" + std::to_string(port_);
    }

    // Receives one datagram (raw bytes), nullopt after the timeout. Remembers the sender.
    std::optional<std::string> ReceiveRaw(int timeout_ms = 3000)
    {
        pollfd p{fd_, POLLIN, 0};
        if (poll(&p, 1, timeout_ms) != 1)
            return std::nullopt;
        char buf[8192];
        sockaddr_in from{};
        socklen_t len = sizeof from;
        ssize_t n = recvfrom(fd_, buf, sizeof buf, 0, reinterpret_cast<sockaddr*>(&from), &len);
        if (n < 0)
            return std::nullopt;
        last_from_ = from;
        return std::string(buf, static_cast<size_t>(n));
    }

    // Receives one datagram and parses it as SIP (unscrambling when `scrambled`), skipping
    // keep-alives.
    SipMessage Receive(int timeout_ms = 3000, bool scrambled = false)
    {
        auto deadline = std::chrono::steady_clock::now() + std::chrono::milliseconds(timeout_ms);
        while (true) {
            auto left = std::chrono::duration_cast<std::chrono::milliseconds>(
                deadline - std::chrono::steady_clock::now());
            if (left.count() <= 0)
                return {};
            auto raw = ReceiveRaw(static_cast<int>(left.count()));
            if (!raw)
                return {};
            if (scrambled)
                ScrambleBuffer(raw->data(), static_cast<int>(raw->size()));
            if (raw->size() <= 6)
                continue;
            SipMessage m = SipMessage::Parse(*raw);
            if (m)
                return m;
        }
    }

    // Receives until a message with this method (request) or status (answer) arrives.
    SipMessage ReceiveRequest(const std::string& method, int timeout_ms = 3000,
                              bool scrambled = false)
    {
        auto deadline = std::chrono::steady_clock::now() + std::chrono::milliseconds(timeout_ms);
        while (std::chrono::steady_clock::now() < deadline) {
            auto left = std::chrono::duration_cast<std::chrono::milliseconds>(
                deadline - std::chrono::steady_clock::now());
            SipMessage m = Receive(static_cast<int>(left.count()), scrambled);
            if (!m)
                return {};
            if (m.IsRequest() && m.Method() == method)
                return m;
        }
        return {};
    }
    SipMessage ReceiveAnswer(int status, int timeout_ms = 3000, bool scrambled = false)
    {
        auto deadline = std::chrono::steady_clock::now() + std::chrono::milliseconds(timeout_ms);
        while (std::chrono::steady_clock::now() < deadline) {
            auto left = std::chrono::duration_cast<std::chrono::milliseconds>(
                deadline - std::chrono::steady_clock::now());
            SipMessage m = Receive(static_cast<int>(left.count()), scrambled);
            if (!m)
                return {};
            if (!m.IsRequest() && m.StatusCode() == status)
                return m;
        }
        return {};
    }

    void SendRawTo(const std::string& bytes, int port)
    {
        sockaddr_in to{};
        to.sin_family = AF_INET;
        to.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
        to.sin_port = htons(static_cast<uint16_t>(port));
        sendto(fd_, bytes.data(), bytes.size(), 0, reinterpret_cast<sockaddr*>(&to), sizeof to);
    }
    void SendTo(const std::string& text, int port, bool scrambled = false)
    {
        std::string bytes = text;
        if (scrambled)
            ScrambleBuffer(bytes.data(), static_cast<int>(bytes.size()));
        SendRawTo(bytes, port);
    }

private:
    int fd_ = -1;
    int port_ = 0;
    sockaddr_in last_from_{};
};

// Builds the answer `status` to `request` as a simple UAS would (To tag added when missing).
inline std::string AnswerText(const SipMessage& request, int status, const std::string& reason,
                              const std::string& extra = "", const std::string& body = "")
{
    std::string out = "SIP/2.0 " + std::to_string(status) + " " + reason + "\r\n";
    for (int i = 0;; ++i) {
        auto via = request.Header("Via", i);
        if (!via)
            break;
        out += "Via: " + *via + "\r\n";
    }
    out += "From: " + request.From() + "\r\n";
    std::string to = request.To();
    if (request.ToTag().empty() && status > 100)
        to += ";tag=peer" + std::to_string(status);
    out += "To: " + to + "\r\n";
    out += "Call-ID: " + request.CallId() + "\r\n";
    out += "CSeq: " + request.Header("CSeq").value_or("") + "\r\n";
    out += extra;
    out += "Content-Length: " + std::to_string(body.size()) + "\r\n\r\n" + body;
    return out;
}

// Waits for an event of `type`, dropping others; null after the timeout.
inline std::unique_ptr<SipEvent> WaitFor(SipStack& stack, SipEventType type, int timeout_ms = 3000,
                                         std::vector<SipEventType>* seen = nullptr)
{
    auto deadline = std::chrono::steady_clock::now() + std::chrono::milliseconds(timeout_ms);
    while (true) {
        auto left = std::chrono::duration_cast<std::chrono::milliseconds>(
            deadline - std::chrono::steady_clock::now());
        if (left.count() <= 0)
            return nullptr;
        auto event = stack.WaitEvent(static_cast<int>(left.count()));
        if (!event)
            return nullptr;
        if (seen != nullptr)
            seen->push_back(event->type);
        if (event->type == type)
            return event;
    }
}

// Sends an OPTIONS from `peer` and returns the types of the events the stack queued up to and
// including its kMessageNew. The stack handles one source's datagrams in order, so an event
// missing from this list never came from anything the peer sent before.
inline std::vector<SipEventType> EventsUntilMarker(SipStack& stack, RawPeer& peer)
{
    static int marker = 0;
    const std::string tag = "marker" + std::to_string(++marker);
    peer.SendTo("OPTIONS sip:ua@127.0.0.1:" + std::to_string(stack.ListenPort()) +
                    " SIP/2.0\r\nVia: SIP/2.0/UDP 127.0.0.1:" + std::to_string(peer.port()) +
                    ";branch=z9hG4bK" + tag + "\r\nFrom: <sip:peer@127.0.0.1>;tag=" + tag +
                    "\r\nTo: <sip:ua@127.0.0.1>\r\nCall-ID: " + tag +
                    "\r\nCSeq: 1 OPTIONS\r\nMax-Forwards: 70\r\nContent-Length: 0\r\n\r\n",
                stack.ListenPort());
    std::vector<SipEventType> seen;
    EXPECT_TRUE(WaitFor(stack, SipEventType::kMessageNew, 3000, &seen));
    return seen;
}

inline bool Contains(const std::vector<SipEventType>& seen, SipEventType type)
{
    for (SipEventType t : seen) {
        if (t == type)
            return true;
    }
    return false;
}

}  // namespace orvale::sip::test
