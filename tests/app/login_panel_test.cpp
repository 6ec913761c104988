// SPDX-License-Identifier: GPL-3.0-or-later
// The login window in process on the offscreen platform, with the real engine logging in to
// orvale-service on loopback: first start, refused and failed logins, a good login handing over
// to the main window, the automatic login once per process, saved accounts picked and deleted,
// Escape during the wait, the page buttons and the exit.
#include <gtest/gtest.h>

#include <QAbstractButton>
#include <QComboBox>
#include <QDesktopServices>
#include <QDir>
#include <QLabel>
#include <QLineEdit>
#include <QTest>
#include <QUrl>
#include <ctime>
#include <memory>
#include <mutex>

#include "app/app_test_env.h"
#include "app/dialogs/message_box.h"
#include "app/logic/login_rules.h"
#include "app/login/login_panel.h"
#include "app/main/main_panel.h"
#include "app/skin_style.h"
#include "common/settings.h"
#include "data/folders.h"
#include "data/login_store.h"
#include "data/user_store.h"
#include "service/loopback_http.h"
#include "service/server_list.h"
#include "service/web_requests.h"
#include "tools/service_process.h"
#include "uikit/qt_test_app.h"

namespace orvale::test {
namespace {

using app::CMessageBox;
using app::LoginPanel;

// Longest wait for a registration through the service (the window itself gives up after 10 s).
constexpr int kResultMs = 15000;

// Fixture for the login window. One service process is shared by the whole suite. Each test gets a
// fresh client home and a hidden main panel, and Open builds the login panel on top of it.
class LoginPanelTest : public ::testing::Test {
protected:
    static void SetUpTestSuite()
    {
        // Port 0 lets the service choose its ports; the tests then read them back through web()
        // and relay_ports().
        service_ = std::make_unique<ServiceProcess>(
            std::vector<std::string>{"--http-port", "0", "--relay-port", "0"});
    }
    static void TearDownTestSuite() { service_.reset(); }

    void SetUp() override
    {
        // If the shared service did not come up, every test stops here and reports the service's
        // own errors.
        ASSERT_TRUE(service_->ready()) << service_->Errors();
        GuiApp();
        UseSkinStyle();
        home_.Enter();
        ResetBaseFolder();
        CreateStartupFolders();
        UseService(service_->web());
        main_ = std::make_unique<app::MainPanel>();
        ASSERT_TRUE(main_->Create());
        // The main panel starts hidden, so WaitForRegistered can take its becoming visible as the
        // sign that a login was handed over.
        main_->hide();
        ASSERT_NE(main_->Engine(), nullptr);
    }

    void TearDown() override
    {
        // Each answer scripted with SetNextAnswer has to be taken by a box; a leftover one fails
        // the test. The answers are then cleared so that they cannot reach the next test.
        EXPECT_EQ(CMessageBox::PendingAnswers(), 0) << "a scripted answer found no box";
        CMessageBox::ClearAnswers();
        // The login panel was built with a pointer to the main panel, so it is destroyed first.
        login_.reset();
        main_.reset();
        FreeServerList();
        LoginStore::Instance().CloseLoginStore();
        // Puts back the wall clock so that a fixed clock cannot leak into the next test.
        LoginStore::Instance().SetClock([] { return static_cast<long long>(std::time(nullptr)); });
        UserStore::Instance().CloseUserStore();
        ResetBaseFolder();
    }

    // The web scripts at `web`; a login without a server list goes to the service's relay.
    static void UseService(const std::string& web)
    {
        // ASSERT_FALSE treats a false result from ApplyProvisioning as success. The key=value text
        // points the fallback server at the service's first relay port on loopback.
        ASSERT_FALSE(ApplyProvisioning("web_site=" + web + "\nfallback_server=127.0.0.1:" +
                                           std::to_string(service_->relay_ports().at(0)) + "\n",
                                       "test"));
    }

    LoginPanel& Open()
    {
        // Each call builds a new panel and replaces any earlier one.
        login_ = std::make_unique<LoginPanel>(main_.get());
        login_->Create();
        login_->ShowCentred();
        return *login_;
    }

    // Saved logins written before the window opens, oldest first (later ones sort first).
    void SaveLogins(const std::vector<LoginRecord>& records)
    {
        LoginStore& store = LoginStore::Instance();
        // 0 is expected because a fresh home has no open store yet.
        ASSERT_EQ(store.OpenLoginStore(GetLoginFilePath()), 0);
        // A fixed clock starts at 1700000000 and advances one second per record, so each later
        // record gets a larger last_login and sorts first. The clock holds `at` by reference, so
        // it has to be replaced before this function returns.
        long long at = 1700000000;
        store.SetClock([&at] { return at; });
        for (const LoginRecord& record : records) {
            ASSERT_NE(store.AddLogin(record), nullptr);
            ++at;
        }
        store.SetClock([] { return static_cast<long long>(std::time(nullptr)); });
    }

    template <typename T = QWidget>
    T* Control(const char* name) const
    {
        // A name that is not found is reported with the name, and null is returned.
        T* control = login_->Find<T>(QString::fromLatin1(name));
        EXPECT_NE(control, nullptr) << name;
        return control;
    }
    QString AccountText() const { return Control<QComboBox>("account")->currentText(); }
    QString PasswordText() const { return Control<QLineEdit>("password")->text(); }
    bool Ticked(const char* name) const { return Control<QAbstractButton>(name)->isChecked(); }
    void Type(const QString& account, const QString& password)
    {
        Control<QComboBox>("account")->setEditText(account);
        Control<QLineEdit>("password")->setText(password);
    }
    void ClickLogin() { Control<QAbstractButton>("login_btn")->click(); }
    // Waits for the registration's answer to have been handled by the window.
    bool WaitForRegistered()
    {
        // A handover means the main panel is shown and the login panel is hidden. kResultMs is 15
        // s, which leaves room beyond the window's own 10 s limit.
        return WaitFor([this] { return main_->isVisible() && !login_->isVisible(); }, kResultMs);
    }

    static std::unique_ptr<ServiceProcess> service_;
    ClientHome home_;
    std::unique_ptr<app::MainPanel> main_;
    std::unique_ptr<LoginPanel> login_;
};

// The static member has to be defined outside the class.
std::unique_ptr<ServiceProcess> LoginPanelTest::service_;

TEST_F(LoginPanelTest, FirstStartShowsAnEmptyFormAndFetchesTheServersForAnEmptyName)
{
    // A local HTTP server stands in for the service's web scripts and records each server-list
    // request. The handler runs on the server's own thread, so the records are guarded by the
    // mutex.
    LoopbackHttp web;
    std::mutex mutex;
    std::vector<std::string> asked;
    web.server().Get(
        "/get_srv_list.php", [&](const httplib::Request& request, httplib::Response& response) {
            const std::lock_guard lock(mutex);
            // "(none)" keeps an absent username parameter apart from an empty one.
            asked.push_back(request.has_param("username") ? request.get_param_value("username")
                                                          : "(none)");
            response.set_content("", "text/plain");
        });
    web.Start();
    UseService(web.Base());

    LoginPanel& login = Open();
    EXPECT_EQ(AccountText(), "");
    EXPECT_EQ(PasswordText(), "");
    EXPECT_FALSE(Ticked("remember_password"));
    EXPECT_FALSE(Ticked("auto_login_chk"));
    EXPECT_EQ(Control<QComboBox>("account")->count(), 0);
    EXPECT_FALSE(login.AutoLoginTimer().isActive());
    EXPECT_FALSE(login.IsWaiting());
    EXPECT_TRUE(Control("login_btn")->isVisible());
    EXPECT_FALSE(Control("progress")->isVisible());
    EXPECT_FALSE(Control("server")->isVisible());

    ASSERT_TRUE(WaitFor([&] {
        const std::lock_guard lock(mutex);
        return !asked.empty();
    }));
    const std::lock_guard lock(mutex);
    // Exactly one request was made, and it carried an empty username.
    EXPECT_EQ(asked, std::vector<std::string>{""});
}

TEST_F(LoginPanelTest, EmptyAccountOrPasswordIsRefusedWithoutAnAttempt)
{
    LoginPanel& login = Open();
    for (const auto& [account, password] :
         {std::pair{"", "pw1001"}, std::pair{"1001", ""}, std::pair{"", ""}}) {
        Type(QString::fromUtf8(account), QString::fromUtf8(password));
        QString text;
        QString caption;
        // -1 is not a box style, so a value left unchanged shows that no box came.
        int style = -1;
        // The next box runs the callback to record its text, caption and style, then is answered
        // with btn_ok.
        CMessageBox::SetNextAnswer(QStringLiteral("btn_ok"), [&](CMessageBox& box) {
            text = box.Text();
            caption = box.Caption();
            style = box.BoxStyle();
        });
        ClickLogin();
        EXPECT_EQ(text, QStringLiteral("用户名或密码不能为空 !")) << account << "/" << password;
        EXPECT_EQ(caption, QStringLiteral("信息不全"));
        EXPECT_EQ(style, app::kMbOk);
        EXPECT_FALSE(login.IsWaiting());
        EXPECT_TRUE(Control("login_btn")->isVisible());
        EXPECT_TRUE(main_->Account().isEmpty()) << "nothing went to the engine";
    }
}

TEST_F(LoginPanelTest, WrongPasswordShowsTheFailureAndSavesNothing)
{
    LoginPanel& login = Open();
    Type(QStringLiteral("1001"), QStringLiteral("wrong"));
    QString text;
    QString caption;
    // special starts true, so if no box is shown the false check below fails.
    bool special = true;
    CMessageBox::SetNextAnswer(QStringLiteral("btn_ok"), [&](CMessageBox& box) {
        text = box.Text();
        caption = box.Caption();
        special = box.IsSpecial();
    });
    ClickLogin();
    // The attempt starts at once on the click; its answer only comes in through the event loop.
    EXPECT_TRUE(login.IsWaiting());
    // The scripted answer counts as taken once the failure box has been shown.
    ASSERT_TRUE(WaitFor([] { return CMessageBox::PendingAnswers() == 0; }, kResultMs));
    EXPECT_EQ(text, QStringLiteral("密码不正确 !"));
    EXPECT_EQ(caption, QStringLiteral("登陆失败"));
    EXPECT_FALSE(special);
    EXPECT_FALSE(login.IsWaiting());
    EXPECT_TRUE(Control("login_btn")->isVisible());
    EXPECT_FALSE(Control("progress")->isVisible());
    EXPECT_TRUE(login.isVisible());
    EXPECT_FALSE(main_->isVisible());
    // A refused login writes nothing to the saved-login file.
    EXPECT_EQ(LoginStore::Instance().GetLoginCount(), 0);
}

TEST_F(LoginPanelTest, FailureReasonsChooseTheirBoxAndNothingIsShownWhileLoggedIn)
{
    // orvale-service challenges unknown accounts instead of refusing them, so these reasons are
    // handed to the window as the engine's events would.
    LoginPanel& login = Open();
    struct Case {
        int reason;
        QString text;
        bool special;
    };
    const Case cases[] = {
        {404, QStringLiteral("账号不存在"), true},
        {0, QStringLiteral("网络没有连接 !"), false},
        {408, QStringLiteral("服务器没有响应 !"), false},
    };
    for (const Case& c : cases) {
        QString text = QStringLiteral("(none)");
        // special starts as the opposite of what is expected, so a box that never appears fails
        // the check.
        bool special = !c.special;
        CMessageBox::SetNextAnswer(QStringLiteral("btn_ok"), [&](CMessageBox& box) {
            text = box.Text();
            special = box.IsSpecial();
        });
        // Called directly, without any engine event, so each box is shown before the call returns.
        login.OnRegistrationState(EngineRegistration::Failed, c.reason);
        EXPECT_EQ(text, c.text) << c.reason;
        EXPECT_EQ(special, c.special) << c.reason;
    }

    // Someone is logged in (the account's user store is open): a failure shows no box.
    CreateAccountFolders("1001");
    ASSERT_EQ(UserStore::Instance().OpenUserStore(GetUserDatabaseBase("1001")), 0);
    CMessageBox::SetNextAnswer(QStringLiteral("btn_ok"));
    login.OnRegistrationState(EngineRegistration::Failed, 403);
    // The scripted answer is still pending, which proves that no box appeared.
    EXPECT_EQ(CMessageBox::PendingAnswers(), 1) << "a box was shown";
    CMessageBox::ClearAnswers();
}

TEST_F(LoginPanelTest, GoodLoginShowsTheMainWindowOnlineAndSavesTheLoginWithItsMarks)
{
    Open();
    Type(QStringLiteral("1001"), QStringLiteral("pw1001"));
    Control<QAbstractButton>("remember_password")->setChecked(true);
    Control<QAbstractButton>("auto_login_chk")->setChecked(true);
    // before and the current time bracket the last_login written by this login.
    const long long before = std::time(nullptr);
    ClickLogin();
    ASSERT_TRUE(WaitForRegistered());
    auto* online = main_->Find<QLabel>(QStringLiteral("account_info_lable"));
    ASSERT_NE(online, nullptr);
    EXPECT_EQ(online->text(), QStringLiteral("1001 [在线]"));
    EXPECT_EQ(main_->Account(), QStringLiteral("1001"));

    LoginStore& store = LoginStore::Instance();
    ASSERT_EQ(store.OpenLoginStore(GetLoginFilePath()), -1);  // open: read the file again
    ASSERT_EQ(store.GetLoginCount(), 1);
    const LoginRecord* saved = store.GetLoginAt(0);
    EXPECT_EQ(saved->username, "1001");
    EXPECT_EQ(saved->password, "pw1001");
    EXPECT_EQ(saved->rember_me, 1);
    EXPECT_EQ(saved->auto_login, 1);
    EXPECT_GE(saved->last_login, before);
    EXPECT_LE(saved->last_login, static_cast<long long>(std::time(nullptr)));
}

TEST_F(LoginPanelTest, AutomaticLoginWaitsTwoSecondsOncePerProcess)
{
    LoginRecord saved;
    saved.username = "1001";
    saved.password = "pw1001";
    saved.rember_me = 1;
    saved.auto_login = 1;
    // A single saved record with both marks set, which makes the window schedule its own login.
    SaveLogins({saved});

    LoginPanel& login = Open();
    EXPECT_EQ(AccountText(), "1001");
    EXPECT_EQ(PasswordText(), "pw1001");
    EXPECT_TRUE(Ticked("remember_password"));
    EXPECT_TRUE(Ticked("auto_login_chk"));
    // Scheduled, not yet started: no attempt before the delay.
    ASSERT_TRUE(login.AutoLoginTimer().isActive());
    EXPECT_TRUE(login.AutoLoginTimer().isSingleShot());
    EXPECT_EQ(login.AutoLoginTimer().interval(), LoginPanel::kAutoLoginDelayMs);
    EXPECT_GT(login.AutoLoginTimer().remainingTime(), 0);
    EXPECT_FALSE(login.IsWaiting());
    // The engine has been given nothing yet; the first attempt comes when the timer fires.
    EXPECT_TRUE(main_->Account().isEmpty());

    // No click is made: the timer alone logs in and hands over to the main window.
    ASSERT_TRUE(WaitForRegistered());
    EXPECT_FALSE(login.IsAutoLoginPending());

    // The registration is cleared (relogin): the window comes back with the marks, but does
    // not log in by itself again.
    login.OnRegistrationState(EngineRegistration::Cleared, 0);
    EXPECT_TRUE(login.isVisible());
    EXPECT_TRUE(Ticked("auto_login_chk"));
    EXPECT_FALSE(login.AutoLoginTimer().isActive());
    EXPECT_TRUE(Control("login_btn")->isVisible());
}

TEST_F(LoginPanelTest, PickingAndDeletingSavedAccounts)
{
    LoginRecord remembered;
    remembered.username = "1001";
    remembered.password = "pw1001";
    remembered.rember_me = 1;
    LoginRecord forgotten;
    forgotten.username = "1002";
    forgotten.password = "pw1002";
    // 1002 is written one second after 1001, so it is the most recent login and is listed first.
    SaveLogins({remembered, forgotten});

    Open();
    auto* account = Control<QComboBox>("account");
    ASSERT_EQ(account->count(), 2);
    EXPECT_EQ(account->itemText(0), "1002");  // the most recent login first
    EXPECT_EQ(AccountText(), "1002");
    EXPECT_EQ(PasswordText(), "");
    EXPECT_FALSE(Ticked("remember_password"));

    // Picking an account fills in its own password and mark; a record without the mark leaves the
    // password empty.
    account->setCurrentIndex(1);
    EXPECT_EQ(PasswordText(), "pw1001");
    EXPECT_TRUE(Ticked("remember_password"));
    account->setCurrentIndex(0);
    EXPECT_EQ(PasswordText(), "") << "a password not remembered is never shown";
    EXPECT_FALSE(Ticked("remember_password"));

    // No keeps the record, Yes deletes it and the list is loaded again.
    QString question;
    CMessageBox::SetNextAnswer(QStringLiteral("btn_no"), [&](CMessageBox& box) {
        question = box.Text() + "|" + box.Caption();
    });
    Control<QAbstractButton>("delete_account")->click();
    EXPECT_EQ(question, QStringLiteral("您确定要删除该帐户记录?|删除帐户信息"));
    EXPECT_EQ(account->count(), 2);
    EXPECT_NE(LoginStore::Instance().FindLogin("1002"), nullptr);

    CMessageBox::SetNextAnswer(QStringLiteral("btn_yes"));
    Control<QAbstractButton>("delete_account")->click();
    EXPECT_EQ(LoginStore::Instance().FindLogin("1002"), nullptr);
    ASSERT_EQ(account->count(), 1);
    // After the deletion the list is reloaded, and the first remaining account, 1001, comes with
    // its remembered password.
    EXPECT_EQ(AccountText(), "1001");
    EXPECT_EQ(PasswordText(), "pw1001");

    // An empty account text asks nothing.
    account->setEditText(QString());
    Control<QAbstractButton>("delete_account")->click();
    EXPECT_EQ(account->count(), 1);
}

TEST_F(LoginPanelTest, EscapeEndsTheWaitAndTheLaterResultIsStillHandled)
{
    LoginPanel& login = Open();
    Type(QStringLiteral("1002"), QStringLiteral("pw1002"));
    ClickLogin();
    // Nothing has run the event loop yet: the answer cannot have come.
    ASSERT_TRUE(login.IsWaiting());
    EXPECT_FALSE(Control("login_btn")->isVisible());
    EXPECT_TRUE(Control("progress")->isVisible());
    QDir().mkpath(QStringLiteral(ORVALE_BINARY_DIR "/artifacts"));
    // The saved picture shows the window while it waits, before any answer has come.
    login.grab().save(QStringLiteral(ORVALE_BINARY_DIR "/artifacts/login-waiting.png"));

    // Escape only ends the waiting state. The window stays up, and the answer that comes later is
    // still handled.
    QTest::keyClick(&login, Qt::Key_Escape);
    EXPECT_FALSE(login.IsWaiting());
    EXPECT_TRUE(Control("progress")->isVisible()) << "the animation stays until the answer";
    EXPECT_TRUE(login.isVisible());

    ASSERT_TRUE(WaitForRegistered());
    // The login is saved even though no mark was ticked, and even though the wait had been ended
    // by Escape.
    EXPECT_NE(LoginStore::Instance().FindLogin("1002"), nullptr);
}

// Receives the addresses the window asks the desktop to open.
class UrlSink : public QObject {
    Q_OBJECT

public:
    QStringList urls;

public slots:
    // QDesktopServices calls this slot by the name "Open" given at setUrlHandler; each address is
    // stored as a string.
    void Open(const QUrl& url) { urls << url.toString(); }
};

TEST_F(LoginPanelTest, PageButtonsOpenTheirPagesAndCloseEndsTheProgram)
{
    Open();
    UrlSink sink;
    for (const char* scheme : {"http", "https"}) {
        // While these handlers are set, opening any http or https address reaches the sink instead
        // of the desktop. They are unset below, before the local sink is destroyed.
        QDesktopServices::setUrlHandler(QString::fromLatin1(scheme), &sink, "Open");
    }
    // The logo and the web_site button both open the same site page.
    const std::pair<const char*, std::string> buttons[] = {
        {"logo_btn", WebSitePageUrl()},
        {"web_site", WebSitePageUrl()},
        {"register_account", RegistrationPageUrl()},
        {"retrieve_password", PasswordPageUrl()},
    };
    for (const auto& [name, url] : buttons) {
        sink.urls.clear();
        Control<QAbstractButton>(name)->click();
        EXPECT_EQ(sink.urls, QStringList{QString::fromStdString(url)}) << name;
    }
    for (const char* scheme : {"http", "https"}) {
        QDesktopServices::unsetUrlHandler(QString::fromLatin1(scheme));
    }

    // The close button ends the whole program: the main panel reports that it has shut down, and
    // the login window is hidden.
    Control<QAbstractButton>("closebtn")->click();
    EXPECT_TRUE(main_->IsShutDown());
    EXPECT_FALSE(login_->isVisible());
}

}  // namespace
}  // namespace orvale::test

#include "login_panel_test.moc"
