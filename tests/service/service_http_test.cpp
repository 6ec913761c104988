// SPDX-License-Identifier: GPL-3.0-or-later
// The web script requests against a loopback HTTP server: what is sent (agent, query), the cut
// of long answers, error pages read as text, and services that are dead or never answer.
#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <mutex>
#include <string>
#include <thread>

#include "common/settings.h"
#include "service/http_get.h"
#include "service/loopback_http.h"
#include "service/web_requests.h"

namespace orvale {
namespace {

using test::LoopbackHttp;

class ServiceHttpTest : public ::testing::Test {
protected:
    void SetUp() override
    {
        http_.server().Get("/get_srv_list.php",
                           [this](const httplib::Request& req, httplib::Response& res) {
                               Seen(req);
                               res.set_content(answer_, "text/plain");
                           });
        http_.server().Get("/get_ad_info.php",
                           [this](const httplib::Request& req, httplib::Response& res) {
                               Seen(req);
                               res.set_content(answer_, "text/plain");
                           });
        http_.server().Get("/bal.php", [this](const httplib::Request& req, httplib::Response& res) {
            Seen(req);
            res.set_content(answer_, "text/plain");
        });
        http_.Start();
        ResetSettingsToBuiltIn();
        ASSERT_FALSE(ApplyProvisioning(
            "web_site=" + http_.Base() + "\nbalance_script=" + http_.Base() + "bal.php\n", "test"));
    }
    void TearDown() override
    {
        ResetSettingsToBuiltIn();
        SetHttpTimeoutMs(0);
    }

    void Seen(const httplib::Request& req)
    {
        std::lock_guard<std::mutex> lock(mutex_);
        agent_ = req.get_header_value("User-Agent");
        target_ = req.target;
    }
    std::string Target()
    {
        std::lock_guard<std::mutex> lock(mutex_);
        return target_;
    }

    LoopbackHttp http_;
    std::string answer_;
    std::mutex mutex_;
    std::string agent_;
    std::string target_;
};

TEST_F(ServiceHttpTest, ServerListAnswerIsCutAt1024BytesAndSentWithTheAgentText)
{
    answer_ = std::string(1000, 'a') + std::string(100, 'b');
    const std::string text = FetchServerList("");
    EXPECT_EQ(text, answer_.substr(0, 1024));
    EXPECT_EQ(Target(), "/get_srv_list.php?username=");
    EXPECT_EQ(agent_, "Google page");

    // An answer of exactly the limit is whole.
    answer_ = std::string(1024, 'c');
    EXPECT_EQ(FetchServerList("1001"), answer_);
    EXPECT_EQ(Target(), "/get_srv_list.php?username=1001");
}

TEST_F(ServiceHttpTest, ErrorPagesComeBackAsText)
{
    http_.server().Get("/missing.php", [](const httplib::Request&, httplib::Response& res) {
        res.status = 500;
        res.set_content("<html>oops</html>", "text/html");
    });
    EXPECT_EQ(HttpGet(http_.Base() + "missing.php", 1024), "<html>oops</html>");
}

TEST_F(ServiceHttpTest, BalanceAndAdvertisementAnswers)
{
    answer_ = "12.5";
    EXPECT_EQ(FormatBalance(FetchBalance("1001", "pw1001")), "12.50");
    EXPECT_EQ(Target(), "/bal.php?username=1001&password=b5407d8b3a154dc502e4942a58b09dd7");
    answer_ = "not a number";
    EXPECT_EQ(FormatBalance(FetchBalance("1001", "pw1001")), "0.00");

    answer_ = "Title#OK|Close#http://x/";
    std::optional<Advertisement> ad = FetchAdvertisement("1001");
    ASSERT_TRUE(ad.has_value());
    EXPECT_EQ(ad->url, "http://x/");
    EXPECT_EQ(Target(), "/get_ad_info.php?username=1001&version=4.8.3");
    answer_ = "Title#OK";
    EXPECT_FALSE(FetchAdvertisement("1001").has_value());
    answer_ = "";
    EXPECT_FALSE(FetchAdvertisement("1001").has_value());
    // A 2048-byte answer with the pieces beyond the cut shows nothing.
    answer_ = std::string(2048, 't') + "#b#u";
    EXPECT_FALSE(FetchAdvertisement("1001").has_value());
}

TEST_F(ServiceHttpTest, DeadOrSilentServiceEndsWithinTheTimeOut)
{
    SetHttpTimeoutMs(400);
    test::SilentTcp silent;
    const std::string dead = "http://127.0.0.1:" + std::to_string(test::ClosedTcpPort()) + "/";
    for (const std::string& base : {dead, silent.Base()}) {
        SCOPED_TRACE(base);
        ASSERT_FALSE(
            ApplyProvisioning("web_site=" + base + "\nbalance_script=" + base + "b\n", "test"));
        const auto start = std::chrono::steady_clock::now();
        EXPECT_EQ(FetchServerList("1001"), "");
        EXPECT_FALSE(FetchAdvertisement("1001").has_value());
        EXPECT_EQ(FetchBalance("1001", "pw"), 0.0);
        // Generous bound: three requests of at most 400 ms each must not hang.
        EXPECT_LT(std::chrono::steady_clock::now() - start, std::chrono::seconds(10));
    }
}

TEST_F(ServiceHttpTest, CancelFlagEndsARequestToASilentServiceAndLeavesOthersAlone)
{
    // An unset flag changes nothing: the answer comes back in full, also when cut.
    std::atomic<bool> cancel{false};
    answer_ = "12.5";
    EXPECT_EQ(FetchBalanceCancellable("1001", "pw", cancel), 12.5);
    answer_ = "Title#OK,Later#http://example.org/ad";
    ASSERT_TRUE(FetchAdvertisementCancellable("1001", cancel).has_value());
    answer_ = std::string(3000, 's');
    EXPECT_EQ(HttpGet(http_.Base() + "get_srv_list.php", 1024, &cancel), std::string(1024, 's'));

    // A silent service holds a request until its (long) time limit; the flag, set from another
    // thread, gives it up long before.
    SetHttpTimeoutMs(60000);
    test::SilentTcp silent;
    ASSERT_FALSE(ApplyProvisioning(
        "web_site=" + silent.Base() + "\nbalance_script=" + silent.Base() + "b\n", "test"));
    for (int round = 0; round < 2; ++round) {
        SCOPED_TRACE(round);
        cancel = false;
        std::thread canceller([&cancel] {
            std::this_thread::sleep_for(std::chrono::milliseconds(200));
            cancel = true;
        });
        const auto start = std::chrono::steady_clock::now();
        if (round == 0) {
            EXPECT_EQ(FetchBalanceCancellable("1001", "pw", cancel), 0.0);
        } else {
            EXPECT_FALSE(FetchAdvertisementCancellable("1001", cancel).has_value());
        }
        canceller.join();
        // Generous bound: far below the request's own time limit.
        EXPECT_LT(std::chrono::steady_clock::now() - start, std::chrono::seconds(30));
    }
    // Already set: nothing is fetched.
    EXPECT_FALSE(HttpGet(http_.Base() + "get_srv_list.php", 1024, &cancel).has_value());
}

}  // namespace
}  // namespace orvale
