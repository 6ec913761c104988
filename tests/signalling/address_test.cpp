// SPDX-License-Identifier: GPL-3.0-or-later
// SIP addresses as the core edits them: parsing, display names, user, host, port and transport.
#include <gtest/gtest.h>

#include "signalling/signalling_address.h"

namespace orvale {
namespace {

// A missing port reads as 0. A bare URI comes back wrapped in angle brackets, and a URI with no
// user gives an empty Username.
TEST(SignallingAddress, ParsesAndRendersNameAddrs)
{
    struct Case {
        const char* in;
        const char* display;
        const char* user;
        const char* host;
        int port;
        const char* out;
    };
    const Case cases[] = {
        {"\"Alice Li\" <sip:alice@example.org:5070>", "Alice Li", "alice", "example.org", 5070,
         "\"Alice Li\" <sip:alice@example.org:5070>"},
        {"sip:bob@10.0.0.1", "", "bob", "10.0.0.1", 0, "<sip:bob@10.0.0.1>"},
        {"<sip:10.0.0.2;transport=udp>", "", "", "10.0.0.2", 0, "<sip:10.0.0.2;transport=udp>"},
    };
    for (const Case& c : cases) {
        auto addr = SignallingAddress::Parse(c.in);
        ASSERT_TRUE(addr) << c.in;
        EXPECT_EQ(addr->DisplayName(), c.display);
        EXPECT_EQ(addr->Username(), c.user);
        EXPECT_EQ(addr->Host(), c.host);
        EXPECT_EQ(addr->Port(), c.port);
        EXPECT_EQ(addr->ToString(), c.out);
    }
    // Empty text and an unclosed angle bracket both give no address.
    EXPECT_FALSE(SignallingAddress::Parse(""));
    EXPECT_FALSE(SignallingAddress::Parse("<not an address"));
}

TEST(SignallingAddress, EditsUserHostPortAndTransport)
{
    // The setters edit the parsed address in place; ToString always renders the current parts.
    auto addr = SignallingAddress::Parse("<sip:me@192.168.1.5:5080>");
    ASSERT_TRUE(addr);
    addr->SetUsername("8613800000000");
    addr->SetHost("203.0.113.9");
    addr->SetPort(5060);  // the default port is written as none
    EXPECT_EQ(addr->ToString(), "<sip:8613800000000@203.0.113.9>");
    addr->SetPort(5062);
    // Transport goes into the URI as a parameter after the port, and the display name is quoted
    // ahead of the bracketed URI.
    addr->SetTransportTcp();
    addr->SetDisplayName("Me");
    EXPECT_EQ(addr->ToString(), "\"Me\" <sip:8613800000000@203.0.113.9:5062;transport=tcp>");
}

}  // namespace
}  // namespace orvale
