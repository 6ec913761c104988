// SPDX-License-Identifier: GPL-3.0-or-later
// Addresses, password digest and the reading of the service's answers: list text, advertisement,
// balance.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "common/settings.h"
#include "service/server_list_text.h"
#include "service/web_requests.h"

namespace orvale {
namespace {

// Fixture that installs a settings set where the balance script sits on a different host from
// every other page, so tests can tell which addresses follow web_site and which do not; the tests
// treat a false result from ApplyProvisioning as success.
class ServiceTextTest : public ::testing::Test {
protected:
    void SetUp() override
    {
        // Resetting first keeps settings left by an earlier test out of this test's addresses.
        ResetSettingsToBuiltIn();
        ASSERT_FALSE(
            ApplyProvisioning("web_site=http://svc.test/\n"
                              "account_page=http://svc.test/user/acct.php\n"
                              "balance_script=http://pay.test/bal.php\n"
                              "recharge_page=http://svc.test/pay.php\n"
                              "password_page=http://svc.test/pwd.php\n"
                              "register_page=http://svc.test/reg/\n"
                              "default_server_host=sip.svc.test\n",
                              "test"));
    }
    // Resetting again gives later tests, including those without this fixture, the built-in
    // settings.
    void TearDown() override { ResetSettingsToBuiltIn(); }
};

TEST_F(ServiceTextTest, PasswordDigestIsLowercaseMd5OfTheBytes)
{
    EXPECT_EQ(PasswordDigest(""), "d47674ac2c7e54972b55dccb0338e717");
    EXPECT_EQ(PasswordDigest("pw1001"), "b5337cff6ddc7480c1b110ecd278ba1f");
    // Bytes as typed: a UTF-8 password is digested as its bytes.
    EXPECT_EQ(PasswordDigest("\xe5\xaf\x86"), "44ea2934eb8735263451d8eb54dc7f5f");
}

TEST_F(ServiceTextTest, ScriptAndPageAddresses)
{
    // The digest is computed here rather than written out, so the two password-bearing addresses
    // are checked against the same PasswordDigest that the earlier test pins.
    const std::string d = PasswordDigest("pw");
    // Every address is built in the initializer, from the fixture's settings, before any
    // comparison runs.
    struct Case {
        std::string got, want;
    } cases[] = {
        {ServerListUrl(""), "http://svc.test/get_srv_list.php?username="},
        {ServerListUrl("1001"), "http://svc.test/get_srv_list.php?username=1001"},
        {AdvertisementUrl("1001"), "http://svc.test/get_ad_info.php?username=1001&version=4.8.3"},
        {BalanceUrl("1001", "pw"), "http://pay.test/bal.php?username=1001&password=" + d},
        {WebSitePageUrl(), "http://svc.test/"},
        {RegistrationPageUrl(), "http://svc.test/reg/"},
        {PasswordPageUrl(), "http://svc.test/pwd.php"},
        {PasswordPageUrlFor("1001"), "http://svc.test/pwd.php?username=1001"},
        {RechargePageUrl("1001"), "http://svc.test/pay.php?username=1001"},
        {AccountPageUrl("1001", "pw"), "http://svc.test/user/acct.php?username=1001&password=" + d},
        // Query values are percent-encoded: nothing in a name can add a parameter.
        {ServerListUrl("a b&c=1#\xe5"),
         "http://svc.test/get_srv_list.php?username=a%20b%26c%3D1%23%E5"},
    };
    for (const Case& c : cases) {
        EXPECT_EQ(c.got, c.want);
    }
}

TEST_F(ServiceTextTest, RebaseMovesAddressesUnderTheWebSiteOnly)
{
    // Only pages built on web_site move: the site itself, the recharge page and the registration
    // page all take the new base with their path kept.
    ASSERT_FALSE(RebaseServiceAddresses("http://127.0.0.1:9/"));
    EXPECT_EQ(WebSitePageUrl(), "http://127.0.0.1:9/");
    EXPECT_EQ(RechargePageUrl("u"), "http://127.0.0.1:9/pay.php?username=u");
    EXPECT_EQ(RegistrationPageUrl(), "http://127.0.0.1:9/reg/");
    // The balance script lives elsewhere and stays there.
    EXPECT_EQ(BalanceUrl("u", "").rfind("http://pay.test/bal.php?", 0), 0u);
    // A base with a line break in it is refused, which shows as a non-empty result.
    EXPECT_TRUE(RebaseServiceAddresses("http://a\nb/").has_value());
}

// ParseAdvertisement splits on '#': first piece title, second buttons, third url, and anything
// after the third is ignored. Fewer than three pieces gives no advertisement, while "##" gives
// three empty pieces and still counts as one.
TEST(ServiceAnswers, Advertisement)
{
    struct Case {
        std::string answer;
        bool shown;
        std::string title, buttons, url;
    } cases[] = {
        {"Sale#OK|Later#http://x/ad", true, "Sale", "OK|Later", "http://x/ad"},
        {"Sale#OK#http://x/ad#more#pieces", true, "Sale", "OK", "http://x/ad"},
        {"##", true, "", "", ""},
        {"Sale#OK", false, "", "", ""},
        {"", false, "", "", ""},
        {"no pieces", false, "", "", ""},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.answer);
        const std::optional<Advertisement> ad = ParseAdvertisement(c.answer);
        ASSERT_EQ(ad.has_value(), c.shown);
        if (ad) {
            EXPECT_EQ(ad->title, c.title);
            EXPECT_EQ(ad->buttons, c.buttons);
            EXPECT_EQ(ad->url, c.url);
        }
    }
}

// ParseBalance reads a leading number after spaces and stops at trailing text, so "10abc" is 10;
// text that does not start with a number, and nan, inf or an overflow such as 1e999, all end as 0.
// FormatBalance keeps two decimals, so 3.14159 shows as "3.14".
TEST(ServiceAnswers, Balance)
{
    struct Case {
        std::string answer, shown;
    } cases[] = {
        {"12.5", "12.50"},  {"12.5\n", "12.50"}, {" 7", "7.00"},  {"3.14159", "3.14"},
        {"-2.5", "-2.50"},  {"10abc", "10.00"},  {"abc", "0.00"}, {"", "0.00"},
        {"<html>", "0.00"}, {"nan", "0.00"},     {"inf", "0.00"}, {"1e999", "0.00"},
    };
    for (const Case& c : cases) {
        EXPECT_EQ(FormatBalance(ParseBalance(c.answer)), c.shown) << c.answer;
    }
}

// SplitGbk steps through bytes so that a lead byte takes the next byte with it; a ';' in that
// trail position stays inside the piece. Empty pieces keep their place, but one final separator
// ends no piece.
TEST(ServerListText, SplitKeepsPositionsAndReadsGbk)
{
    using V = std::vector<std::string_view>;
    struct Case {
        std::string text;
        V pieces;
    } cases[] = {
        {"a;b", V{"a", "b"}},
        {"a;b;", V{"a", "b"}},      // no empty last piece
        {"a;;b", V{"a", "", "b"}},  // the empty piece keeps its place
        {"a;;", V{"a", ""}},        // only the very last separator ends nothing
        {";a", V{"", "a"}},
        {"", V{}},
        // 0x3B (";") as the second byte of a double-byte character does not split.
        {"\x81\x3b;b", V{"\x81\x3b", "b"}},
        // A lone lead byte at the end is just a byte.
        {"a;\x81", V{"a", "\x81"}},
    };
    for (const Case& c : cases) {
        EXPECT_EQ(SplitGbk(c.text, ';'), c.pieces) << c.text;
    }
}

// ParseServerPiece needs at least three comma fields: host, port and priority. Each number is read
// up to its first non-digit, junk reads as 0, and 99999999999 is held at 2147483647. A
// 70-character host is cut to 63.
TEST(ServerListText, EntryFields)
{
    struct Case {
        std::string piece;
        bool made;
        std::string host;
        int port, priority;
    } cases[] = {
        {"sip.a,65061,2,0", true, "sip.a", 65061, 2},
        {"sip.a,65061,2", true, "sip.a", 65061, 2},
        {"sip.a,80x,junk,0", true, "sip.a", 80, 0},
        {"sip.a,,-3,0", true, "sip.a", 0, -3},
        {"sip.a,99999999999,1", true, "sip.a", 2147483647, 1},
        {"sip.a,5060", false, "", 0, 0},
        {std::string(70, 'h') + ",1,1", true, std::string(63, 'h'), 1, 1},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.piece);
        const std::optional<ServerFields> f = ParseServerPiece(c.piece);
        ASSERT_EQ(f.has_value(), c.made);
        if (f) {
            EXPECT_EQ(f->host, c.host);
            EXPECT_EQ(f->port, c.port);
            EXPECT_EQ(f->priority, c.priority);
        }
    }
}

// The default list is a single entry in the same host,port,priority,last-field form, built from
// default_server_host.
TEST_F(ServiceTextTest, DefaultStoredListIsTheServiceHostOnPort65061)
{
    EXPECT_EQ(DefaultServerListText(), "sip.svc.test,65061,1,0");
}

}  // namespace
}  // namespace orvale
