// SPDX-License-Identifier: GPL-3.0-or-later
// One login is one account session: the balance and advertisement requests of a login that has
// ended are given up, and their answers never reach the window of the next login. The main window
// runs offscreen with its real engine and store; the service's web scripts are a loopback server
// that holds the first account's answers until the test lets them go.
#include <gtest/gtest.h>

#include <QAbstractButton>
#include <QTimer>
#include <condition_variable>
#include <memory>
#include <mutex>
#include <set>
#include <string>

#include "app/app_test_env.h"
#include "app/logic/main_logic.h"
#include "app/main/account_session.h"
#include "app/main/engine_events.h"
#include "app/main/main_panel.h"
#include "app/popups/advertisement_window.h"
#include "app/posted_events.h"
#include "common/settings.h"
#include "data/folders.h"
#include "data/user_store.h"
#include "service/http_get.h"
#include "service/loopback_http.h"
#include "uikit/qt_test_app.h"

namespace orvale::test {
namespace {

// The web scripts: the balance and advertisement requests of account 1001 wait until Release();
// account 1002 gets its balance at once and no advertisement.
class HeldScripts {
public:
    HeldScripts()
    {
        http_.server().Get("/bal.php", [this](const httplib::Request& req, httplib::Response& res) {
            const std::string user = req.get_param_value("username");
            Hold("balance " + user, user == "1001");
            res.set_content(user == "1001" ? "11.00" : "22.00", "text/plain");
        });
        http_.server().Get("/get_ad_info.php", [this](const httplib::Request& req,
                                                      httplib::Response& res) {
            const std::string user = req.get_param_value("username");
            Hold("advertisement " + user, user == "1001");
            res.set_content(user == "1001" ? "Notice#OK#http://example.org/" : "", "text/plain");
        });
        http_.Start();
    }
    ~HeldScripts()
    {
        Release();
        http_.Stop();
    }
    std::string Base() const { return http_.Base(); }
    bool Seen(const std::string& request)
    {
        std::lock_guard lock(mutex_);
        return seen_.count(request) != 0;
    }
    int Answered()
    {
        std::lock_guard lock(mutex_);
        return answered_;
    }
    void Release()
    {
        std::lock_guard lock(mutex_);
        released_ = true;
        wake_.notify_all();
    }

private:
    void Hold(const std::string& request, bool held)
    {
        std::unique_lock lock(mutex_);
        seen_.insert(request);
        if (held) {
            wake_.wait(lock, [this] { return released_; });
        }
        ++answered_;
    }

    LoopbackHttp http_;
    std::mutex mutex_;
    std::condition_variable wake_;
    std::set<std::string> seen_;
    bool released_ = false;
    int answered_ = 0;
};

class AccountSessionTest : public ::testing::Test {
protected:
    void SetUp() override
    {
        GuiApp();
        home_.Enter();
        ResetBaseFolder();
        CreateStartupFolders();
        ResetSettingsToBuiltIn();
        SetHttpTimeoutMs(60000);
        ASSERT_FALSE(ApplyProvisioning(
            "web_site=" + scripts_.Base() + "\nbalance_script=" + scripts_.Base() + "bal.php\n",
            "test"));
        main_ = std::make_unique<app::MainPanel>();
        ASSERT_TRUE(main_->Create());
        main_->hide();
    }
    void TearDown() override
    {
        main_.reset();
        UserStore::Instance().CloseUserStore();
        ResetSettingsToBuiltIn();
        SetHttpTimeoutMs(0);
        ResetBaseFolder();
    }

    void LogIn(const char* account)
    {
        main_->SetAccount(QString::fromLatin1(account),
                          QStringLiteral("pw") + QString::fromLatin1(account));
        emit main_->Events()->registrationState(2, 200);
        DeliverPostedEvents();
        ASSERT_NE(main_->Session(), nullptr);
        EXPECT_EQ(main_->Session()->Account(), QString::fromLatin1(account));
    }
    void LogOut()
    {
        emit main_->Events()->registrationState(3, 0);
        DeliverPostedEvents();
        EXPECT_EQ(main_->Session(), nullptr);
        EXPECT_FALSE(UserStore::Instance().IsUserStoreOpen());
    }
    QString Balance() const
    {
        return main_->Find<QAbstractButton>(QStringLiteral("account_balance"))->text();
    }
    // Runs the event loop for `ms` milliseconds.
    static void Settle(int ms)
    {
        bool over = false;
        QTimer::singleShot(ms, [&over] { over = true; });
        WaitFor([&over] { return over; }, ms + 1000);
    }

    HeldScripts scripts_;
    ClientHome home_;
    std::unique_ptr<app::MainPanel> main_;
};

TEST_F(AccountSessionTest, AnswersOfAnEndedLoginNeverReachTheNextOne)
{
    LogIn("1001");
    // Both workers of the first login wait for their answers...
    ASSERT_TRUE(WaitFor([this] { return scripts_.Seen("advertisement 1001"); }, 10000));
    ASSERT_TRUE(scripts_.Seen("balance 1001"));
    ASSERT_EQ(main_->Session()->RunningWorkers(), 2);
    // ...when the account logs out: the logout gives them up at once.
    LogOut();
    LogIn("1002");
    ASSERT_TRUE(WaitFor([this] { return Balance() == app::BalanceText(22.0); }, 10000));

    // The service answers the first login's requests only now; nothing of them shows.
    scripts_.Release();
    ASSERT_TRUE(WaitFor([this] { return scripts_.Answered() == 4; }, 10000));
    Settle(500);
    EXPECT_EQ(Balance(), app::BalanceText(22.0));
    EXPECT_FALSE(main_->AdWindow()->isVisible());
}

TEST_F(AccountSessionTest, ExitGivesUpTheRequestsOfTheLogin)
{
    LogIn("1001");
    ASSERT_TRUE(WaitFor([this] { return scripts_.Seen("balance 1001"); }, 10000));
    ASSERT_EQ(main_->Session()->RunningWorkers(), 2);  // the advertisement's still waits
    // The exit ends the session before anything else; the held request does not hold it (the
    // requests' own time limit is a minute here, the service answers only after the test).
    main_->Shutdown();
    EXPECT_EQ(main_->Session(), nullptr);
    EXPECT_FALSE(UserStore::Instance().IsUserStoreOpen());
    EXPECT_EQ(scripts_.Answered(), 0);
}

}  // namespace
}  // namespace orvale::test
