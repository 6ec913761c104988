// SPDX-License-Identifier: GPL-3.0-or-later
// Presence documents byte for byte, NOTIFY status reading, the one-way format switch, DTMF relay
// bodies and the loopback test for local-only requests.
#include <string>

#include <gtest/gtest.h>

#include "common/settings.h"
#include "signalling/info_body.h"
#include "signalling/presence_document.h"

namespace orvale {
namespace {

// Every document builder gets this entity, and the expected texts below write the same URI out
// literally.
const std::string kEntity = "sip:alice@127.0.0.1";

// Only status and substatus vary here; presentity, atom id and the address priority are fixed
// text.
std::string Xpidf(const char* status, const char* substatus)
{
    return "<?xml version=\"1.0\"?>\n<!DOCTYPE presence PUBLIC \"-//IETF//DTD RFCxxxx XPIDF "
           "1.0//EN\" "
           "\"xpidf.dtd\">\n<presence>\n<presentity uri=\"sip:alice@127.0.0.1;method=SUBSCRIBE\" "
           "/>\n"
           "<atom id=\"1000\">\n<address uri=\"sip:alice@127.0.0.1\" priority=\"0.800000\">\n"
           "<status status=\"" +
           std::string(status) + "\" />\n<msnsubstatus substatus=\"" + substatus +
           "\" />\n</address>\n</atom>\n</presence>";
}

// The vendor form differs from XPIDF in its DOCTYPE, taken from the PresenceDtd setting, and has
// no priority on the address. The expectation follows whatever settings are current.
std::string Vendor(const char* status, const char* substatus)
{
    return "<?xml version=\"1.0\"?>\n<!DOCTYPE presence SYSTEM \"" +
           GetSetting(Setting::PresenceDtd) +
           "\">\n<presence>\n<presentity uri=\"sip:alice@127.0.0.1;method=SUBSCRIBE\" />\n"
           "<atom id=\"1000\">\n<address uri=\"sip:alice@127.0.0.1\">\n"
           "<status status=\"" +
           status + "\" />\n<msnsubstatus substatus=\"" + substatus +
           "\" />\n</address>\n</atom>\n</presence>";
}

const std::string kPidfHead =
    "<?xml version=\"1.0\" encoding=\"UTF-8\"?>\n<presence xmlns=\"urn:ietf:params:xml:ns:pidf\" "
    "xmlns:dm=\"urn:ietf:params:xml:ns:pidf:data-model\" "
    "xmlns:rpid=\"urn:ietf:params:xml:ns:pidf:rpid\" "
    "entity=\"sip:alice@127.0.0.1\">\n";

// With nullptr the document is a plain open tuple with no person element. Otherwise the activity
// name is written as an empty element inside rpid:activities.
std::string Pidf(const char* activity)
{
    std::string text = kPidfHead +
                       "<tuple id=\"sg89ae\">\n<status><basic>open</basic></status>\n"
                       "<contact priority=\"0.8\">sip:alice@127.0.0.1</contact>\n</tuple>\n";
    if (activity != nullptr) {
        text += "<dm:person id=\"sg89aep\">\n<rpid:activities><" + std::string(activity) +
                "/></rpid:activities>\n</dm:person>\n";
    }
    return text + "</presence>";
}

// Comparison is byte for byte, so whitespace counts: the lunch document has its own ids, a note
// and a space before the newline, and the closed one ends with a newline. Status 7 matches 2, 8
// matches 4, and the unknown 42 falls back to status 0.
TEST(PresenceDocument, EveryStatusInEveryFamily)
{
    const std::string pidfLunch =
        kPidfHead +
        "<tuple id=\"7777\">\n<status><basic>open</basic></status>\n"
        "<contact priority=\"0.8\">sip:alice@127.0.0.1</contact>\n</tuple>\n"
        "<dm:person id=\"78787878\">\n<rpid:activities><rpid:meal/></rpid:activities>\n"
        "<rpid:note>Out to lunch</rpid:note> \n</dm:person>\n</presence>";
    const std::string pidfClosed =
        kPidfHead +
        "<tuple id=\"sg89ae\">\n<status><basic>closed</basic></status>\n"
        "<contact priority=\"0.8\">sip:alice@127.0.0.1</contact>\n</tuple>\n</presence>\n";
    const struct {
        int status;
        std::string xpidf, vendor, pidf;
    } cases[] = {
        {0, Xpidf("closed", "away"), Vendor("closed", "offline"), pidfClosed},
        {1, Xpidf("open", "online"), Vendor("open", "online"), Pidf(nullptr)},
        {2, Xpidf("inuse", "busy"), Vendor("inuse", "busy"), Pidf("rpid:busy")},
        {3, Xpidf("open", "berightback"), Vendor("inactive", "berightback"),
         Pidf("rpid:in-transit")},
        {4, Xpidf("open", "away"), Vendor("inactive", "idle"), Pidf("rpid:away")},
        {5, Xpidf("inuse", "onthephone"), Vendor("inuse", "onthephone"), Pidf("rpid:on-the-phone")},
        {6, Xpidf("open", "outtolunch"), Vendor("inactive", "outtolunch"), pidfLunch},
        {7, Xpidf("inuse", "busy"), Vendor("inuse", "busy"), Pidf("rpid:busy")},
        {8, Xpidf("open", "away"), Vendor("inactive", "idle"), Pidf("rpid:away")},
        {42, Xpidf("closed", "away"), Vendor("closed", "offline"), pidfClosed},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.status);
        EXPECT_EQ(presence_document(PresenceFormat::xpidf, c.status, kEntity), c.xpidf);
        EXPECT_EQ(presence_document(PresenceFormat::vendor, c.status, kEntity), c.vendor);
        EXPECT_EQ(presence_document(PresenceFormat::pidf, c.status, kEntity), c.pidf);
    }
}

// presence_status_from_body tests markers in a fixed order and the first hit wins. So "pending"
// beside an open basic gives offline, busy beats away, closed is checked before open, and a body
// with no known marker is offline.
TEST(PresenceDocument, NotifyBodiesReadInTheFixedOrder)
{
    const struct {
        const char* body;
        PresenceStatus status;
    } cases[] = {
        {"<basic>open</basic> pending", presence_offline},
        {"<rpid:busy/> <rpid:away/>", presence_busy},
        {"berightback", presence_berightback},
        {"<rpid:in-transit/>", presence_berightback},
        {"substatus=\"idle\"", presence_away},
        {"onthephone", presence_onthephone},
        {"<rpid:on-the-phone/>", presence_onthephone},
        {"<rpid:meal/>", presence_outtolunch},
        {"<basic>closed</basic>", presence_offline},
        {"<basic>open</basic>", presence_online},
        {"status=\"online\"", presence_online},
        {"nothing known", presence_offline},
        {"", presence_offline},
    };
    for (const auto& c : cases) {
        EXPECT_EQ(presence_status_from_body(c.body), c.status) << c.body;
    }
}

// The format is one process-wide state that starts at pidf. An XPIDF body moves it to xpidf, a
// later PIDF body never moves it back, and a body with the vendor DTD moves it to vendor.
TEST(PresenceDocument, FormatSwitchesOnceAndNeverBack)
{
    presence_document_format_reset();
    EXPECT_EQ(presence_document_format(), PresenceFormat::pidf);
    EXPECT_STREQ(presence_content_type(), "application/pidf+xml");
    presence_learn_format(Pidf(nullptr));
    EXPECT_EQ(presence_document_format(), PresenceFormat::pidf);

    presence_learn_format(Xpidf("open", "online"));
    EXPECT_EQ(presence_document_format(), PresenceFormat::xpidf);
    EXPECT_STREQ(presence_content_type(), "application/xpidf+xml");
    // The two-argument presence_document builds in the learned format, here XPIDF.
    EXPECT_EQ(presence_document(7, kEntity), Xpidf("inuse", "busy"));
    presence_learn_format(Pidf(nullptr));
    EXPECT_EQ(presence_document_format(), PresenceFormat::xpidf) << "never switches back";

    presence_learn_format(Vendor("open", "online"));
    EXPECT_EQ(presence_document_format(), PresenceFormat::vendor);
    EXPECT_STREQ(presence_content_type(), "application/xpidf+xml");
    // Resetting at the end lets other tests start from pidf again.
    presence_document_format_reset();
}

// dtmf_relay_digit finds a Signal key on any line, in either case, with spaces or tabs around '='.
// It needs both the '=' and a character after it, or it gives nothing.
TEST(InfoBody, DtmfRelayDigits)
{
    const struct {
        const char* body;
        std::optional<char> digit;
    } cases[] = {
        {"Signal= 5\r\nDuration=250\r\n", '5'},
        {"signal=#\r\n", '#'},
        {"Signal =  *\r\n", '*'},
        {"Signal\t=\t1", '1'},
        {"Duration=250\r\nSignal=9\r\n", '9'},
        {"Signal 5", std::nullopt},
        {"Signal=", std::nullopt},
        {"Duration=250\r\n", std::nullopt},
        {"", std::nullopt},
    };
    for (const auto& c : cases) {
        EXPECT_EQ(dtmf_relay_digit(c.body), c.digit) << c.body;
    }
    EXPECT_EQ(dtmf_relay_body('7'), "Signal=7\r\nDuration=250\r\n");
    // The built body reads back to the same digit.
    EXPECT_EQ(dtmf_relay_digit(dtmf_relay_body('#')), '#');
}

// sipfrag_status needs the text to begin with SIP/2.0, in either case, followed by exactly three
// digits from 100 up. Any reason text after the code is optional. Lines with a leading space,
// request lines, codes of two or four digits, and 099 all give nothing.
TEST(InfoBody, SipfragStatusLines)
{
    const struct {
        std::string body;
        std::optional<int> status;
    } cases[] = {
        {"SIP/2.0 200 OK\r\n", 200},
        {"SIP/2.0 100 Trying", 100},
        {std::string("SIP/2.0 100 Trying\0", 19), 100},
        {"sip/2.0 486 Busy Here\r\nContact: <sip:a@b>\r\n", 486},
        {"SIP/2.0 603\r\n", 603},
        {"SIP/2.0 180", 180},
        {"SIP/2.0 20 OK", std::nullopt},
        {"SIP/2.0 2000 OK", std::nullopt},
        {"SIP/2.0 099 Low", std::nullopt},
        {"INVITE sip:a@b SIP/2.0\r\n", std::nullopt},
        {" SIP/2.0 200 OK", std::nullopt},
        {"", std::nullopt},
    };
    for (const auto& c : cases) {
        EXPECT_EQ(sipfrag_status(c.body), c.status) << c.body;
    }
    EXPECT_EQ(sipfrag_body(100), "SIP/2.0 100 Trying\r\n");
    EXPECT_EQ(sipfrag_body(200), "SIP/2.0 200 OK\r\n");
    EXPECT_EQ(sipfrag_body(487), "SIP/2.0 487 Request Terminated\r\n");
    EXPECT_EQ(sipfrag_status(sipfrag_body(603)), 603);
}

// A request counts as local only if the Via host, the received value when it is present, and the
// actual source address all name loopback. An IPv4-mapped loopback source counts, and a source
// that is not an address never does.
TEST(InfoBody, LoopbackRequestsNeedALoopbackSender)
{
    const struct {
        const char* via;
        const char* received;
        const char* source;
        bool local;
    } cases[] = {
        {"127.0.0.1", "", "127.0.0.1", true},
        {"::1", "", "::1", true},
        {"127.0.0.1", "127.0.0.1", "127.0.0.1", true},
        {"127.0.0.1", "", "::ffff:127.0.0.1", true},
        {"127.0.0.1", "", "192.168.1.9", false},  // forged loopback Via from another host
        {"127.0.0.1", "::1", "10.0.0.3", false},  // forged received too
        {"192.168.1.9", "", "127.0.0.1", false},  // a Via that names another host
        {"127.0.0.1", "192.168.1.9", "127.0.0.1", false},
        {"127.0.0.1", "", "not an address", false},
    };
    for (const auto& c : cases) {
        EXPECT_EQ(request_is_from_loopback(c.via, c.received, c.source), c.local)
            << c.via << " " << c.received << " " << c.source;
    }
}

}  // namespace
}  // namespace orvale
