// SPDX-License-Identifier: GPL-3.0-or-later
// The lock window in process on the offscreen platform, driven through the main window's commands
// with its real engine and the saved-login file: locking hides the client, showing it brings the
// lock window instead, only the exact password unlocks, closing keeps the client locked, the
// password-recovery page names the account, and an exit while locked leaves the saved login
// without its marks and without a password.
#include <gtest/gtest.h>

#include <QAbstractButton>
#include <QDir>
#include <QLabel>
#include <QLineEdit>
#include <QUrl>
#include <memory>

#include "app/app_test_env.h"
#include "app/dialogs/lock_window.h"
#include "app/dialogs/settings_dialog.h"
#include "app/main/main_panel.h"
#include "app/posted_events.h"
#include "app/saved_login_support.h"
#include "app/shell/commands.h"
#include "app/skin_style.h"
#include "data/folders.h"
#include "data/login_store.h"
#include "data/user_store.h"
#include "service/web_requests.h"
#include "uikit/qt_test_app.h"

namespace orvale::test {
namespace {

constexpr char kAccount[] = "1001";
constexpr char kPassword[] = "pw1001";

class LockWindowTest : public ::testing::Test {
protected:
    void SetUp() override
    {
        GuiApp();
        UseSkinStyle();
        home_.Enter();
        ResetBaseFolder();
        CreateStartupFolders();
        // A remembered login marked for automatic login.
        ASSERT_NO_FATAL_FAILURE(SaveLogin(kAccount, kPassword, true, true));

        main_ = std::make_unique<app::MainPanel>();
        ASSERT_TRUE(main_->Create());
        main_->SetAccount(QString::fromLatin1(kAccount), QString::fromLatin1(kPassword));
        main_->ShowMain(true);
        ASSERT_NE(main_->LockWindow(), nullptr);
    }

    void TearDown() override
    {
        main_.reset();
        LoginStore::Instance().CloseLoginStore();
        UserStore::Instance().CloseUserStore();
        ResetBaseFolder();
    }

    void Command(int command)
    {
        uikit::PostCommand(main_.get(), command);
        DeliverPostedEvents();
    }
    template <typename T = QWidget>
    T* Control(const char* name) const
    {
        T* control = main_->LockWindow()->Find<T>(QString::fromLatin1(name));
        EXPECT_NE(control, nullptr) << name;
        return control;
    }
    void Unlock(const QString& password)
    {
        Control<QLineEdit>("password")->setText(password);
        Control<QAbstractButton>("btn_ok")->click();
    }
    QString Tip() const { return Control<QLabel>("tip_info")->text(); }

    ClientHome home_;
    std::unique_ptr<app::MainPanel> main_;
};

TEST_F(LockWindowTest, OnlyTheExactPasswordUnlocks)
{
    app::UnLockWindow* lock = main_->LockWindow();
    // Locking hides the client, an open settings dialog too; the lock window waits until the
    // client is asked for.
    Command(app::kCmdSettings);
    ASSERT_TRUE(main_->SettingsDialog() != nullptr && main_->SettingsDialog()->isVisible());
    Command(app::kCmdLock);
    EXPECT_TRUE(main_->IsLocked());
    EXPECT_FALSE(main_->isVisible());
    EXPECT_FALSE(main_->SettingsDialog()->isVisible());
    EXPECT_FALSE(lock->isVisible());

    Command(app::kCmdShowMain);  // the tray icon's click
    ASSERT_TRUE(lock->isVisible());
    EXPECT_FALSE(main_->isVisible());
    EXPECT_EQ(Control<QLabel>("user")->text(), QStringLiteral("1001"));
    EXPECT_EQ(Control<QLineEdit>("password")->echoMode(), QLineEdit::Password);
    EXPECT_TRUE(lock->windowFlags().testFlag(Qt::WindowStaysOnTopHint));

    const std::pair<const char*, const char*> refused[] = {
        {"PW1001", "密码输入错误!"},  // letter case counts
        {"pw1001 ", "密码输入错误!"},
        {"", "密码不能为空!"},
    };
    for (const auto& [typed, tip] : refused) {
        Unlock(QString::fromLatin1(typed));
        EXPECT_EQ(Tip(), QString::fromUtf8(tip)) << typed;
        EXPECT_TRUE(lock->isVisible());
        EXPECT_TRUE(main_->IsLocked());
        EXPECT_FALSE(main_->isVisible());
    }

    // Closing hides the lock window only; the tray's "unlock" brings it back, emptied.
    Control<QAbstractButton>("closebtn")->click();
    EXPECT_FALSE(lock->isVisible());
    EXPECT_TRUE(main_->IsLocked());
    Command(app::kCmdLock);
    ASSERT_TRUE(lock->isVisible());
    EXPECT_TRUE(Tip().isEmpty());
    EXPECT_TRUE(Control<QLineEdit>("password")->text().isEmpty());

    Unlock(QString::fromLatin1(kPassword));
    EXPECT_FALSE(lock->isVisible());
    EXPECT_FALSE(main_->IsLocked());
    EXPECT_TRUE(main_->isVisible());

    // A picture of the window with a refused attempt: build/<dir>/artifacts/lock-window.png.
    Command(app::kCmdLock);
    Command(app::kCmdShowMain);
    Unlock(QStringLiteral("wrong"));
    DeliverPostedEvents();  // the tip's layout request, so that the picture shows it
    const QString artifacts = QStringLiteral(ORVALE_BINARY_DIR "/artifacts");
    QDir().mkpath(artifacts);
    EXPECT_TRUE(lock->grab().save(artifacts + QStringLiteral("/lock-window.png")));
}

TEST_F(LockWindowTest, RetrievePasswordOpensTheRecoveryPageForTheAccount)
{
    main_->SetAccount(QStringLiteral("a b&c"), QString::fromLatin1(kPassword));
    Command(app::kCmdLock);
    Command(app::kCmdShowMain);
    UrlSink sink;
    Control<QAbstractButton>("retrieve_password")->click();
    EXPECT_EQ(sink.urls, QStringList{QString::fromStdString(PasswordPageUrlFor("a b&c"))});
    EXPECT_TRUE(sink.urls.value(0).endsWith(QStringLiteral("?username=a%20b%26c")));
}

TEST_F(LockWindowTest, ExitWhileLockedForgetsTheSavedLoginsMarksAndPassword)
{
    Command(app::kCmdLock);
    main_.reset();
    const LoginRecord saved = SavedLogin(kAccount);
    EXPECT_EQ(saved.rember_me, 0);
    EXPECT_EQ(saved.auto_login, 0);
    EXPECT_EQ(saved.password, "");
}

TEST_F(LockWindowTest, ExitUnlockedKeepsTheSavedLogin)
{
    Command(app::kCmdLock);
    Command(app::kCmdShowMain);
    Unlock(QString::fromLatin1(kPassword));
    ASSERT_FALSE(main_->IsLocked());
    main_.reset();
    const LoginRecord saved = SavedLogin(kAccount);
    EXPECT_EQ(saved.rember_me, 1);
    EXPECT_EQ(saved.auto_login, 1);
    EXPECT_EQ(saved.password, kPassword);
}

}  // namespace
}  // namespace orvale::test
