// SPDX-License-Identifier: GPL-3.0-or-later
// Call links: what a sip: or tel: link dials, as a table.
#include <gtest/gtest.h>

#include "app/logic/call_link.h"

namespace orvale::test {
namespace {

using app::ParseCallLink;

TEST(CallLinkTest, WhatALinkDials)
{
    const struct {
        const char* link;
        const char* target;  // nullptr: rejected
    } cases[] = {
        {"sip:bob@example.org", "sip:bob@example.org"},
        {"SIP:1002@127.0.0.1:5070", "sip:1002@127.0.0.1:5070"},
        {"sip:1002@127.0.0.1;transport=tcp?Subject=x&Replaces=y", "sip:1002@127.0.0.1"},
        {"sip:alice:secret@example.org", "sip:alice@example.org"},
        {"tel:+49 30-1234", "+49301234"},
        {"tel:+49%2030-1234", "+49301234"},  // as a launcher passes it
        {"tel:(030) 123.45-6;ext=7;phone-context=example.org", "030123456"},
        {"TEL:*31#0800", "*31#0800"},
        {"sip:example.org", nullptr},  // no user
        {"sip:", nullptr},
        {"sips:bob@example.org", nullptr},
        {"http://example.org/", nullptr},
        {"callto:bob", nullptr},
        {"1002", nullptr},
        {"", nullptr},
        {"tel:", nullptr},
        {"tel:;ext=1", nullptr},
        {"tel:0800-CALL-ME", nullptr},
        {"tel:12%0A34", nullptr},
        {"sip:bob@example.org\nshow", nullptr},
        // Addresses the user part and host grammar of RFC 3261 allow, and ones they do not.
        {"sip:b%40b@example.org", "sip:b%40b@example.org"},
        {"sip:+4930;npdi@example.org:5080", "sip:+4930;npdi@example.org:5080"},
        {"sip:1002@[2001:db8::1]:5070;transport=udp", "sip:1002@[2001:db8::1]:5070"},
        {"sip:1002@[2001:db8::1]", "sip:1002@[2001:db8::1]"},
        {"sip:1002@2001:db8::1", nullptr},  // an IPv6 address needs its brackets
        {"sip:bob@example.org:0", nullptr},
        {"sip:bob@example.org:65536", nullptr},
        {"sip:bob@example.org:", nullptr},
        {"sip:bob@", nullptr},
        {"sip:@example.org", nullptr},
        {"sip:bob@exa mple.org", nullptr},
        {"sip:\"Bob\" <bob@example.org>", nullptr},
        {"sip:b%4@example.org", nullptr},  // a broken escape
        {"sip:bob@@example.org", nullptr},
        {"sip:bob@example..org", nullptr},
    };
    for (const auto& c : cases) {
        QString why;
        const auto target = ParseCallLink(QString::fromUtf8(c.link), &why);
        if (c.target == nullptr) {
            EXPECT_FALSE(target.has_value()) << c.link << " -> " << target->toStdString();
            EXPECT_FALSE(why.isEmpty()) << c.link;
        } else {
            ASSERT_TRUE(target.has_value()) << c.link << ": " << why.toStdString();
            EXPECT_EQ(*target, QString::fromUtf8(c.target)) << c.link;
        }
    }
    // The length limit holds whatever the scheme.
    const QString digits(app::kMaxCallLinkLength - 4, QLatin1Char('1'));
    EXPECT_TRUE(ParseCallLink(QStringLiteral("tel:") + digits));
    EXPECT_FALSE(ParseCallLink(QStringLiteral("tel:1") + digits));
}

}  // namespace
}  // namespace orvale::test
