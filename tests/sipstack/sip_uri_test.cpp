// SPDX-License-Identifier: GPL-3.0-or-later
// The stack's SIP address type: name-addrs and bare URIs parsed, edited, printed and compared, and
// the %-escaping of URI parts.
#include <gtest/gtest.h>

#include "sipstack/sip_uri.h"

namespace orvale::sip {
namespace {

TEST(SipUri, ParsesAndPrintsNameAddrsAndUris)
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
        {"sip:bob@10.0.0.1", "", "bob", "10.0.0.1", 5060, "sip:bob@10.0.0.1"},
        {"<sip:10.0.0.2;transport=udp>", "", "", "10.0.0.2", 5060, "<sip:10.0.0.2;transport=udp>"},
        // An unquoted display name, surrounding blanks and a header parameter after the URI.
        {"  Bob Smith <sip:bob@h>;tag=1a ", "Bob Smith", "bob", "h", 5060,
         "\"Bob Smith\" <sip:bob@h>"},
        // A quoted display name may hold '<', '>' and escaped quotes.
        {"\"a<b> \\\"c\\\"\" <sip:x@y>", "a<b> \\\"c\\\"", "x", "y", 5060,
         "\"a<b> \\\"c\\\"\" <sip:x@y>"},
        // Parameters after a bare URI belong to the header field.
        {"sip:bob@10.0.0.1:5080;tag=9", "", "bob", "10.0.0.1", 5080, "sip:bob@10.0.0.1:5080"},
        {"<sips:u:pw@[2001:db8::1]:5061;lr?Subject=hi&X=1>", "", "u", "2001:db8::1", 5061,
         "<sips:u:pw@[2001:db8::1]:5061;lr?Subject=hi&X=1>"},
        {"<SIP:Carol@Example.COM>", "", "Carol", "Example.COM", 5060, "sip:Carol@Example.COM"},
    };
    for (const Case& c : cases) {
        auto addr = SipAddress::Parse(c.in);
        ASSERT_TRUE(addr) << c.in;
        EXPECT_EQ(addr->display_name, c.display) << c.in;
        EXPECT_EQ(addr->user, c.user) << c.in;
        EXPECT_EQ(addr->host, c.host) << c.in;
        EXPECT_EQ(addr->PortOr5060(), c.port) << c.in;
        EXPECT_EQ(addr->ToString(), c.out) << c.in;
    }
}

TEST(SipUri, RefusesWhatIsNoSipAddress)
{
    for (const char* bad :
         {"", "   ", "alice", "tel:+123", "<not an address", "<sip:a@b", "\"Name\" sip:a@b",
          "\"unterminated <sip:a@b>", "sip:", "sip:@host", "sip:a@", "sip:a@h:", "sip:a@h:50x0",
          "sip:a@[::1", "<sip:a b@h>", ":a@h", "1sip:a@h"}) {
        EXPECT_FALSE(SipAddress::Parse(bad)) << bad;
    }
    // Other schemes parse where any URI is welcome (a REFER's target).
    auto tel = SipAddress::ParseAnyScheme("<tel:+4930123>");
    ASSERT_TRUE(tel);
    EXPECT_EQ(tel->UriText(), "tel:+4930123");
}

TEST(SipUri, EditsUserHostPortAndParameters)
{
    auto addr = SipAddress::Parse("<sip:me@192.168.1.5:5080>");
    ASSERT_TRUE(addr);
    addr->user = "8613800000000";
    addr->host = "203.0.113.9";
    addr->SetPort(5060);  // the default port is written as none
    EXPECT_EQ(addr->ToString(), "sip:8613800000000@203.0.113.9");
    addr->SetPort(5062);
    addr->SetParam("transport", "udp");
    addr->SetParam("transport", "tcp");  // replaces, not appends
    addr->display_name = "Me";
    EXPECT_EQ(addr->ToString(), "\"Me\" <sip:8613800000000@203.0.113.9:5062;transport=tcp>");
    addr->ClearParams();
    addr->display_name.clear();
    EXPECT_EQ(addr->ToString(), "sip:8613800000000@203.0.113.9:5062");
    addr->host = "::1";
    EXPECT_EQ(addr->UriText(), "sip:8613800000000@[::1]:5062");
}

TEST(SipUri, ComparesUserHostAndPort)
{
    auto a = SipAddress::Parse("\"Alice Liddell\" <sip:alice@example.net;transport=udp>");
    auto b = SipAddress::Parse("sip:alice@example.net:5060");
    ASSERT_TRUE(a && b);
    EXPECT_TRUE(sip_address_weak_equal(*a, *b));
    b->SetPort(5061);
    EXPECT_FALSE(sip_address_weak_equal(*a, *b));
    b->SetPort(5060);
    b->user = "Alice";
    EXPECT_FALSE(sip_address_weak_equal(*a, *b));
    EXPECT_EQ(sip_address_user("<sip:1001@10.0.0.1>"), "1001");
    EXPECT_EQ(sip_address_user("sip:10.0.0.1"), "");
    EXPECT_EQ(sip_address_user("tel:1001"), "");
}

TEST(SipUri, HeadersAreFoundWithoutCaseAndUnescaped)
{
    auto refer_to = SipAddress::ParseAnyScheme(
        "<sip:carol@127.0.0.1?replaces=a1%40h%3Bto-tag%3D7%3Bfrom-tag%3D8&Other=x>");
    ASSERT_TRUE(refer_to);
    EXPECT_EQ(refer_to->Header("Replaces"), "a1@h;to-tag=7;from-tag=8");
    EXPECT_EQ(refer_to->Header("OTHER"), "x");
    EXPECT_FALSE(refer_to->Header("Subject"));
    refer_to->headers.clear();
    EXPECT_EQ(refer_to->UriText(), "sip:carol@127.0.0.1");
}

TEST(SipUri, EscapesAndUnescapes)
{
    const std::string raw = "a1@h;to-tag=7 \"x\"%\xC3\xA9";
    const std::string escaped = uri_escape(raw);
    EXPECT_EQ(escaped, "a1%40h%3Bto-tag%3D7%20%22x%22%25%C3%A9");
    EXPECT_EQ(uri_unescape(escaped), raw);
    EXPECT_EQ(uri_escape("a=b;c", "=;"), "a=b;c");
    // A '%' without two hex digits after it is left alone, also at the very end.
    EXPECT_EQ(uri_unescape("100%"), "100%");
    EXPECT_EQ(uri_unescape("%4"), "%4");
    EXPECT_EQ(uri_unescape("%zz%41%4a"), "%zzAJ");
}

}  // namespace
}  // namespace orvale::sip
