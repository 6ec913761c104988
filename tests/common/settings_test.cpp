// SPDX-License-Identifier: GPL-3.0-or-later
// Settings of the implementation: built-in values kept scrambled, provisioning files applied
// whole or not at all, masked description, concurrent readers.
#include <fstream>
#include <sstream>
#include <string>
#include <thread>
#include <vector>

#include <gtest/gtest.h>

#include "common/settings.h"
#include "common/settings_text.h"

namespace orvale {
namespace {

// Reads the whole file as bytes; a file that cannot be opened yields empty text, which is why the
// built-in test asserts the program image is not empty before searching it.
std::string ReadFile(const std::string& path)
{
    std::ifstream in(path, std::ios::binary);
    std::stringstream text;
    text << in.rdbuf();
    return text.str();
}

// The values this build was configured with, as handed to the generator.
SettingValues BuildValues()
{
    SettingValues values;
    // The settings text in the build directory holds the values the build was configured with;
    // parsing it without error is itself an expectation, so a broken file fails every test that
    // calls this.
    const std::string path = std::string(ORVALE_BINARY_DIR) + "/orvale-settings.txt";
    EXPECT_EQ(ParseSettingsText(ReadFile(path), path, values), std::nullopt);
    return values;
}

class SettingsTest : public ::testing::Test {
protected:
    // Tests provision new values into the settings that every later test reads; resetting after
    // each test keeps one test's values from leaking into the next.
    void TearDown() override { ResetSettingsToBuiltIn(); }
};

TEST_F(SettingsTest, BuiltInValuesAreTheBuildsAndNotStoredInTheClear)
{
    const SettingValues values = BuildValues();
    // The running test binary's own image, read through /proc, is searched below for the clear
    // text of the values that must be kept scrambled.
    const std::string program = ReadFile("/proc/self/exe");
    ASSERT_FALSE(program.empty());
    for (int i = 0; i < kSettingCount; ++i) {
        const auto setting = static_cast<Setting>(i);
        SCOPED_TRACE(SettingKey(setting));
        // Every setting must have a build value; a missing one stops the test, since the next line
        // dereferences it.
        ASSERT_TRUE(values[static_cast<size_t>(i)]);
        const std::string& value = *values[static_cast<size_t>(i)];
        EXPECT_EQ(GetSetting(setting), value);
        const bool keptScrambled = setting == Setting::AppName || setting == Setting::ServiceKey ||
                                   setting == Setting::DbKey || setting == Setting::WebSite ||
                                   setting == Setting::BalanceScript ||
                                   setting == Setting::FallbackServer;
        // Only these six keys are checked for absence from the image; the other values may appear
        // in the clear.
        if (keptScrambled) {
            EXPECT_EQ(program.find(value), std::string::npos) << "found in the clear in the program";
        }
    }
    // CrashName is compared with a fixed text rather than with the build values.
    EXPECT_EQ(GetSetting(Setting::CrashName), "网络电话ORVALE");
}

TEST_F(SettingsTest, ProvisioningReplacesValuesAndSurvivesANewConstantsKey)
{
    const std::string before = GetSetting(Setting::WebSite);
    // The text mixes CRLF and LF endings, a comment, a blank line and blanks around a key, all of
    // which must be accepted; the service_key value is split at the first '=' only, so "key with
    // blanks=and equals" is kept whole.
    const auto error = ApplyProvisioning(
        "# service of the test lab\r\n"
        "\n"
        "  hotline_number = 10086\r\n"
        "constants_key=another-key-of-some-length\n"
        "service_key=key with blanks=and equals\n"
        "fallback_server=[::1]:5070\n"
        "probe_ipv6=::1\n",
        "lab.conf");
    ASSERT_EQ(error, std::nullopt) << *error;
    EXPECT_EQ(GetSetting(Setting::HotlineNumber), "10086");
    EXPECT_EQ(GetSetting(Setting::ServiceKey), "key with blanks=and equals");
    EXPECT_EQ(GetSetting(Setting::FallbackServer), "[::1]:5070");
    // Changing constants_key in the same file must not garble the values applied with it, which
    // the checks above read back.
    EXPECT_EQ(GetSetting(Setting::ConstantsKey), "another-key-of-some-length");
    EXPECT_EQ(GetSetting(Setting::WebSite), before) << "values not named keep theirs";
}

TEST_F(SettingsTest, MalformedProvisioningNamesTheLineAndChangesNothing)
{
    const struct {
        const char* text;
        const char* error;
    } cases[] = {
        {"hotline_number=12345\nno equals sign\n", "p.conf:2: expected key=value"},
        {"colour=blue\n", "p.conf:1: unknown key 'colour'"},
        {"web_site=http://a/\n#\nweb_site=http://b/\n", "p.conf:3: key 'web_site' given twice"},
        {"hotline_number=12a45\n", "p.conf:1: hotline_number must contain only digits, '*', '#' and '+'"},
        {"web_site=ftp://example/\n", "p.conf:1: web_site must be an http:// or https:// address"},
        {"fallback_server=127.0.0.1\n", "p.conf:1: fallback_server must be HOST:PORT"},
        {"fallback_server=127.0.0.1:70000\n", "p.conf:1: fallback_server must end in a port number from 1 to 65535"},
        {"app_name=../../etc\n", "p.conf:1: app_name must be usable as a file name (no '/', '\\', '.' or '..')"},
        {"service_key=\n", "p.conf:1: service_key must not be empty"},
        {"probe_ipv4=8.8.8\n", "p.conf:1: probe_ipv4 must be a numeric IPv4 address"},
        {"probe_ipv6=8.8.8.8\n", "p.conf:1: probe_ipv6 must be a numeric IPv6 address"},
        {"support_address=a\x01" "z\n", "p.conf:1: support_address must be a non-empty line of text"},
    };
    const std::string hotline = GetSetting(Setting::HotlineNumber);
    for (const auto& c : cases) {
        SCOPED_TRACE(c.text);
        const auto error = ApplyProvisioning(c.text, "p.conf");
        ASSERT_TRUE(error);
        EXPECT_EQ(*error, c.error);
        EXPECT_EQ(GetSetting(Setting::HotlineNumber), hotline) << "a bad file applies nothing";
    }
}

TEST_F(SettingsTest, ProvisioningFileFromCommandLineOrEnvironment)
{
    const std::string path = ::testing::TempDir() + "orvale-provision.conf";
    // db_key may be empty, unlike service_key in the malformed cases.
    std::ofstream(path) << "voice_test_number=12321\ndb_key=\n";
    ASSERT_EQ(LoadProvisioning(path), std::nullopt);
    EXPECT_EQ(GetSetting(Setting::VoiceTestNumber), "12321");
    EXPECT_EQ(GetSetting(Setting::DbKey), "") << "an empty pass phrase selects plain files";

    // Resetting first means the voice_test_number read below can only come from the file named by
    // the environment.
    ResetSettingsToBuiltIn();
    setenv("ORVALE_PROVISION", path.c_str(), 1);
    // An empty path makes LoadProvisioning take the file named by ORVALE_PROVISION.
    EXPECT_EQ(LoadProvisioning(""), std::nullopt);
    EXPECT_EQ(GetSetting(Setting::VoiceTestNumber), "12321");
    unsetenv("ORVALE_PROVISION");

    // A file that cannot be read is an error naming its path, not an empty provisioning.
    const auto missing = LoadProvisioning("/nonexistent/provision.conf");
    ASSERT_TRUE(missing);
    EXPECT_EQ(*missing, "/nonexistent/provision.conf: cannot read the provisioning file");
    std::remove(path.c_str());
}

TEST_F(SettingsTest, DescriptionMasksKeys)
{
    ASSERT_EQ(ApplyProvisioning("service_key=S3cretServiceKy\ndb_key=D4tabaseSecret\n"
                                "constants_key=C0nstantsK\n",
                                "k.conf"),
              std::nullopt);
    // Keys are shown as eight asterisks and their length in bytes, so "S3cretServiceKy" appears as
    // "(15 bytes)"; other values, such as web_site, appear in full.
    const std::string text = DescribeSettings();
    EXPECT_EQ(text.find("S3cretServiceKy"), std::string::npos);
    EXPECT_EQ(text.find("D4tabaseSecret"), std::string::npos);
    EXPECT_EQ(text.find("C0nstantsK"), std::string::npos);
    EXPECT_NE(text.find("service_key=******** (15 bytes)\n"), std::string::npos);
    EXPECT_NE(text.find("web_site=" + GetSetting(Setting::WebSite) + "\n"), std::string::npos);
}

// Readers on other threads (server probes ask while the UI thread provisions) get either the old
// or the new value, whole.
TEST_F(SettingsTest, ConcurrentReadersSeeWholeValues)
{
    const std::string original = GetSetting(Setting::ServiceKey);
    std::atomic<bool> stop{false};
    std::atomic<int> bad{0};
    std::vector<std::thread> readers;
    // Three readers spin on the service key until stop is set, counting any value that is neither
    // the built-in key nor the replacement, such as a half-written string.
    for (int t = 0; t < 3; ++t) {
        readers.emplace_back([&] {
            while (!stop.load()) {
                const std::string value = GetSetting(Setting::ServiceKey);
                if (value != original && value != "replacement-key") {
                    ++bad;
                }
            }
        });
    }
    // Every apply also changes constants_key, alternating between a short and a long one, and
    // every even round resets to the built-in values, so readers see the key switch between the
    // two expected values about a thousand times.
    for (int n = 0; n < 2000; ++n) {
        const char* text = (n & 1) ? "service_key=replacement-key\nconstants_key=k2\n"
                                   : "service_key=replacement-key\nconstants_key=key-number-three\n";
        ASSERT_EQ(ApplyProvisioning(text, "t"), std::nullopt);
        if (n % 2 == 0) {
            ResetSettingsToBuiltIn();
        }
    }
    // Readers stop only after all writes are done, and they are joined before the count is read.
    stop = true;
    for (auto& reader : readers) reader.join();
    EXPECT_EQ(bad.load(), 0);
}

}  // namespace
}  // namespace orvale
