// SPDX-License-Identifier: GPL-3.0-or-later
// The login window's rules over a real saved-login file: the form at start, the password of a
// picked account, writing a successful login, and the failure texts and boxes.
#include <gtest/gtest.h>

#include "app/logic/login_rules.h"
#include "data/login_store.h"
#include "tools/scratch_dir.h"

namespace orvale::test {
namespace {

using app::FailureBox;

TEST(LoginRules, FailureTextAndBoxByReasonAndLoginState)
{
    struct Case {
        int reason;
        std::string text;
        FailureBox box;  // before anyone logged in; while logged in nothing is shown
    };
    const Case cases[] = {
        {0, "网络没有连接 !", FailureBox::Plain},
        {403, "密码不正确 !", FailureBox::Plain},
        {404, "账号不存在", FailureBox::Special},
        {408, "服务器没有响应 !", FailureBox::Plain},
        {500, "登录失败 (错误 500)", FailureBox::Plain},
    };
    for (const Case& c : cases) {
        EXPECT_EQ(app::LoginFailureMessage(c.reason), c.text) << c.reason;
        EXPECT_EQ(app::ChooseFailureBox(c.reason, false), c.box) << c.reason;
        EXPECT_EQ(app::ChooseFailureBox(c.reason, true), FailureBox::None) << c.reason;
    }
}

class LoginRulesStore : public ::testing::Test {
protected:
    void SetUp() override
    {
        store_.SetClock([this] { return now_; });
        ASSERT_EQ(store_.OpenLoginStore(Path()), 0);
    }
    std::string Path() const { return dir_.Path("login.dat"); }
    // Reads the file again, as the next start would.
    void Reopen()
    {
        store_.CloseLoginStore();
        ASSERT_EQ(store_.OpenLoginStore(Path()), 0);
    }
    void Save(const std::string& account, const std::string& password, bool remember,
              bool autoLogin, long long at)
    {
        now_ = at;
        ASSERT_TRUE(app::SaveLogin(store_, {account, password, remember, autoLogin}));
    }

    ScratchDir dir_{"login-rules"};
    LoginStore store_;
    long long now_ = 1000;
};

TEST_F(LoginRulesStore, EmptyStoreGivesAnEmptyFormAndTheListForAnEmptyName)
{
    const app::LoginForm form = app::LoadLoginForm(store_);
    EXPECT_TRUE(form.accounts.empty());
    EXPECT_EQ(form.account, "");
    EXPECT_EQ(form.password, "");
    EXPECT_FALSE(form.remember);
    EXPECT_FALSE(form.autoLogin);
    EXPECT_EQ(form.serverListAccount, "");
}

TEST_F(LoginRulesStore, FormShowsTheMostRecentLoginAndPickedAccountsFillTheirPassword)
{
    Save("1001", "pw1001", false, true, 1700000000);
    Save("1002", "pw1002", true, false, 1700000100);
    Reopen();

    app::LoginForm form = app::LoadLoginForm(store_);
    EXPECT_EQ(form.accounts, (std::vector<std::string>{"1002", "1001"}));
    EXPECT_EQ(form.account, "1002");
    EXPECT_EQ(form.password, "pw1002");
    EXPECT_TRUE(form.remember);
    EXPECT_FALSE(form.autoLogin);
    EXPECT_EQ(form.serverListAccount, "1002");

    struct Pick {
        std::string account;
        std::string password;
        bool remember;
    };
    for (const Pick& p :
         {Pick{"1002", "pw1002", true}, Pick{"1001", "", false}, Pick{"9999", "", false}}) {
        const app::PasswordFill fill = app::PasswordFor(store_, p.account);
        EXPECT_EQ(fill.password, p.password) << p.account;
        EXPECT_EQ(fill.remember, p.remember) << p.account;
    }

    // A later login of 1001 puts it first, with its auto-login mark.
    Save("1001", "pw1001", false, true, 1700000200);
    Reopen();
    form = app::LoadLoginForm(store_);
    EXPECT_EQ(form.account, "1001");
    EXPECT_EQ(form.password, "");
    EXPECT_TRUE(form.autoLogin);
}

TEST_F(LoginRulesStore, SavingKeepsOneRecordWithTheMarksAndAPasswordOnlyWhenRemembered)
{
    Save("1001", "pw1001", false, false, 1700000000);
    Reopen();
    ASSERT_EQ(store_.GetLoginCount(), 1);
    EXPECT_EQ(store_.GetLoginAt(0)->password, "");  // not remembered: not in the file

    Save("1001", "pw1001", true, true, 1700000050);
    // The record kept in memory shows the new marks at once (the main window reads the
    // auto-login mark right after the save).
    const LoginRecord* kept = store_.FindLogin("1001");
    ASSERT_NE(kept, nullptr);
    EXPECT_EQ(kept->auto_login, 1);
    EXPECT_EQ(kept->rember_me, 1);

    Reopen();
    ASSERT_EQ(store_.GetLoginCount(), 1);
    const LoginRecord* saved = store_.GetLoginAt(0);
    EXPECT_EQ(saved->username, "1001");
    EXPECT_EQ(saved->password, "pw1001");
    EXPECT_EQ(saved->rember_me, 1);
    EXPECT_EQ(saved->auto_login, 1);
    EXPECT_EQ(saved->last_login, 1700000050);

    // Unticking both forgets the password and the automatic login.
    Save("1001", "pw1001", false, false, 1700000060);
    Reopen();
    EXPECT_EQ(store_.GetLoginAt(0)->password, "");
    EXPECT_EQ(store_.GetLoginAt(0)->auto_login, 0);

    store_.CloseLoginStore();
    EXPECT_FALSE(app::SaveLogin(store_, {"1002", "pw1002", true, false}));
}

}  // namespace
}  // namespace orvale::test
