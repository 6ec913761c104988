// SPDX-License-Identifier: GPL-3.0-or-later
// Test support for the signalling layer: a scripted SIP peer on a raw UDP socket, and a fixture
// that runs a signalling context on loopback and records every upcall.
#pragma once

#include <arpa/inet.h>
#include <netinet/in.h>
#include <poll.h>
#include <strings.h>
#include <sys/socket.h>
#include <unistd.h>

#include <chrono>
#include <cstring>
#include <functional>
#include <mutex>
#include <optional>
#include <sstream>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "common/log.h"
#include "signalling/signalling.h"
#include "sipstack/sip_message.h"

namespace orvale::testing_support {

// One datagram as the peer read it.
struct Datagram {
    std::string text;
    int source_port = 0;
    sip::SipMessage msg;

    std::string Method() const { return msg ? msg.Method() : ""; }
    int Status() const { return msg ? msg.StatusCode() : 0; }
    bool IsRequest() const { return msg && msg.IsRequest(); }
    std::string Header(const char* name) const { return msg ? msg.Header(name).value_or("") : ""; }
    std::string Body() const { return msg ? msg.Body() : ""; }
};

// Lines of `text` whose header name (before the colon) equals `name` without case.
inline std::vector<std::string> HeaderLines(const std::string& text, const std::string& name)
{
    std::vector<std::string> out;
    std::istringstream in(text);
    std::string line;
    while (std::getline(in, line)) {
        if (!line.empty() && line.back() == '\r')
            line.pop_back();
        if (line.empty())
            break;
        const size_t colon = line.find(':');
        if (colon == std::string::npos)
            continue;
        std::string key = line.substr(0, colon);
        while (!key.empty() && key.back() == ' ')
            key.pop_back();
        if (strcasecmp(key.c_str(), name.c_str()) == 0)
            out.push_back(line);
    }
    return out;
}

// A SIP peer scripted by the test: it reads what the layer sends and writes raw messages back.
class ScriptedPeer {
public:
    explicit ScriptedPeer(const char* address = "127.0.0.1")
    {
        fd_ = socket(AF_INET, SOCK_DGRAM, 0);
        sockaddr_in sa{};
        sa.sin_family = AF_INET;
        inet_pton(AF_INET, address, &sa.sin_addr);
        bind(fd_, reinterpret_cast<sockaddr*>(&sa), sizeof sa);
        socklen_t len = sizeof sa;
        getsockname(fd_, reinterpret_cast<sockaddr*>(&sa), &len);
        port_ = ntohs(sa.sin_port);
    }
    ~ScriptedPeer() { close(fd_); }
    ScriptedPeer(const ScriptedPeer&) = delete;
    ScriptedPeer& operator=(const ScriptedPeer&) = delete;

    int port() const { return port_; }
    std::string uri(const char* user = "peer") const
    {
        return std::string("sip:") + user + "@127.0.0.1:" + std::to_string(port_);
    }

    void Send(const std::string& text, int port) const
    {
        sockaddr_in sa{};
        sa.sin_family = AF_INET;
        sa.sin_port = htons(static_cast<uint16_t>(port));
        inet_pton(AF_INET, "127.0.0.1", &sa.sin_addr);
        sendto(fd_, text.data(), text.size(), 0, reinterpret_cast<sockaddr*>(&sa), sizeof sa);
    }

    // Waits for the next SIP message that `want` accepts (keep-alives, retransmissions of
    // other messages and unwanted ones are skipped), pumping the context meanwhile.
    std::optional<Datagram> Receive(SignallingContext* ctx,
                                    const std::function<bool(const Datagram&)>& want,
                                    int timeout_ms = 3000)
    {
        const auto end = std::chrono::steady_clock::now() + std::chrono::milliseconds(timeout_ms);
        while (std::chrono::steady_clock::now() < end) {
            if (ctx != nullptr)
                signalling_iterate(ctx);
            pollfd p{fd_, POLLIN, 0};
            if (poll(&p, 1, 10) <= 0)
                continue;
            char buf[8192];
            sockaddr_in from{};
            socklen_t len = sizeof from;
            const ssize_t n =
                recvfrom(fd_, buf, sizeof buf, 0, reinterpret_cast<sockaddr*>(&from), &len);
            if (n <= 0)
                continue;
            Datagram d;
            d.text.assign(buf, static_cast<size_t>(n));
            d.source_port = ntohs(from.sin_port);
            d.msg = sip::SipMessage::Parse(d.text);
            if (!d.msg)
                continue;
            if (want(d))
                return d;
        }
        return std::nullopt;
    }
    std::optional<Datagram> ReceiveRequest(SignallingContext* ctx, const std::string& method,
                                           int timeout_ms = 3000)
    {
        return Receive(
            ctx, [&](const Datagram& d) { return d.IsRequest() && d.Method() == method; },
            timeout_ms);
    }
    std::optional<Datagram> ReceiveAnswer(SignallingContext* ctx, const std::string& method,
                                          int status, int timeout_ms = 3000)
    {
        return Receive(
            ctx,
            [&](const Datagram& d) {
                return !d.IsRequest() && d.Method() == method &&
                       (status == 0 || d.Status() == status);
            },
            timeout_ms);
    }

    // RFC 3581 as a server does it: an empty `rport` of a Via line gets the source port.
    static std::string StampRport(std::string via, int source_port)
    {
        const size_t at = via.find(";rport");
        if (at != std::string::npos && (at + 6 >= via.size() || via[at + 6] != '=')) {
            via.insert(at + 6, "=" + std::to_string(source_port));
        }
        return via;
    }

    // The request's top Via line with `params` appended (e.g. ";received=10.0.0.9;rport=5099"
    // after its own `rport` was removed).
    static std::string TopViaWith(const Datagram& request, const std::string& params)
    {
        std::string via = HeaderLines(request.text, "Via").at(0);
        const size_t at = via.find(";rport");
        if (at != std::string::npos) {
            size_t end = via.find(';', at + 1);
            via.erase(at, end == std::string::npos ? std::string::npos : end - at);
        }
        return via + params;
    }

    // An answer to `request` (the top Via's empty `rport` filled, or `top_via` instead): its Via,
    // From, Call-ID and CSeq lines, its To with `to_tag` added when it has none, then `extra`
    // header lines and the body.
    static std::string Answer(const Datagram& request, int status, const std::string& reason,
                              const std::string& extra = "", const std::string& body = "",
                              const std::string& content_type = "application/sdp",
                              const std::string& to_tag = "peertag",
                              const std::string& top_via = "")
    {
        std::string out = "SIP/2.0 " + std::to_string(status) + " " + reason + "\r\n";
        bool top = true;
        for (std::string line : HeaderLines(request.text, "Via")) {
            if (top)
                line = top_via.empty() ? StampRport(line, request.source_port) : top_via;
            top = false;
            out += line + "\r\n";
        }
        for (const std::string& line : HeaderLines(request.text, "From"))
            out += line + "\r\n";
        for (std::string line : HeaderLines(request.text, "To")) {
            if (line.find(";tag=") == std::string::npos && !to_tag.empty()) {
                line += ";tag=" + to_tag;
            }
            out += line + "\r\n";
        }
        for (const std::string& line : HeaderLines(request.text, "Call-ID"))
            out += line + "\r\n";
        for (const std::string& line : HeaderLines(request.text, "CSeq"))
            out += line + "\r\n";
        out += extra;
        if (!body.empty())
            out += "Content-Type: " + content_type + "\r\n";
        out += "Content-Length: " + std::to_string(body.size()) + "\r\n\r\n" + body;
        return out;
    }

    // A request from this peer. `via` is the top Via's sent-by (default: this socket).
    std::string Request(const std::string& method, const std::string& request_uri,
                        const std::string& call_id, int cseq, const std::string& from_tag,
                        const std::string& to, const std::string& extra = "",
                        const std::string& body = "",
                        const std::string& content_type = "application/sdp",
                        const std::string& via = "") const
    {
        const std::string sent_by = via.empty() ? "127.0.0.1:" + std::to_string(port_) : via;
        std::string out = method + " " + request_uri + " SIP/2.0\r\n";
        out += "Via: SIP/2.0/UDP " + sent_by + ";branch=z9hG4bK" + call_id + method +
               std::to_string(cseq) + std::to_string(++branch_) + "\r\n";
        out += "From: <" + uri() + ">;tag=" + from_tag + "\r\n";
        out += "To: " + to + "\r\n";
        out += "Call-ID: " + call_id + "\r\n";
        out += "CSeq: " + std::to_string(cseq) + " " + method + "\r\n";
        out += "Contact: <" + uri() + ">\r\n";
        out += "Max-Forwards: 70\r\n";
        out += extra;
        if (!body.empty())
            out += "Content-Type: " + content_type + "\r\n";
        out += "Content-Length: " + std::to_string(body.size()) + "\r\n\r\n" + body;
        return out;
    }

private:
    int fd_ = -1;
    int port_ = 0;
    mutable int branch_ = 0;
};

// One upcall as recorded.
struct Upcall {
    std::string name;
    SignallingOp* op = nullptr;
    std::string text1;
    std::string text2;
    int int1 = 0;
    int int2 = 0;
    int int3 = 0;
};

// Runs a signalling context on a loopback port and records every upcall.
class SignallingFixture : public ::testing::Test {
protected:
    void SetUp() override;
    void TearDown() override;

    // Pumps the context until an upcall named `name` was recorded (returns it) or time runs out.
    std::optional<Upcall> WaitUpcall(const std::string& name, int timeout_ms = 3000);
    // Pumps the context for `ms` milliseconds.
    void Pump(int ms);
    int CountUpcalls(const std::string& name) const;
    // The layer's own SIP URI ("sip:user@127.0.0.1:port").
    std::string LocalUri(const char* user = "me") const;
    // An audio description on 127.0.0.1 with PCMU, PCMA and telephone-event 101.
    static MediaDescription* NewLocalMedia(int port = 40000);
    // An op owned by the fixture (destroyed at tear-down).
    SignallingOp* NewOp();
    SignallingOp* Adopt(SignallingOp* op);

    SignallingContext* ctx_ = nullptr;
    int port_ = 0;
    std::vector<Upcall> upcalls_;
    std::vector<SignallingOp*> ops_;
    // The engine log as captured so far (written by the stack's thread too).
    std::string LogText() const
    {
        std::lock_guard lock(logMutex_);
        return log_;
    }
    void ClearLog()
    {
        std::lock_guard lock(logMutex_);
        log_.clear();
    }
    // What the callbacks do besides recording (set by a test).
    std::function<void(const Upcall&)> on_upcall_;
    uint64_t quality_tick_ = 0;
    int quality_ms_ = -1;

private:
    mutable std::mutex logMutex_;
    std::string log_;
};

}  // namespace orvale::testing_support
