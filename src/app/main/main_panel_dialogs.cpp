// SPDX-License-Identifier: GPL-3.0-or-later
// MainPanel and its two kept dialogs: the settings dialog, built on first use and driven through
// this window, and the lock window, shown instead of this window while the client is locked; and
// what an exit while locked does to the saved login.
#include <QLineEdit>

#include "app/dialogs/lock_window.h"
#include "app/dialogs/settings_dialog.h"
#include "app/main/list_pages.h"
#include "app/main/main_panel.h"
#include "data/login_store.h"
#include "engine/sip_engine.h"

namespace orvale::app {

void MainPanel::DialNumber(const QString& number)
{
    if (auto* edit = Find<QLineEdit>(QStringLiteral("phone_num"))) {
        edit->setText(number);
    }
    Dial(number);
}

void MainPanel::OpenSettings()
{
    if (settings_ == nullptr) {
        SysSetDialog::Host host;
        host.engine = [this]() -> SipEngine* { return engine_.get(); };
        host.account = [this] { return account_; };
        host.password = [this] { return password_; };
        host.balance = [this] { return static_cast<double>(balance_); };
        host.setTopMost = [this](bool on) { ApplyTopMost(on); };
        host.reloadHistory = [this] {
            if (lists_ != nullptr) {
                lists_->LoadHistory();
            }
        };
        host.dial = [this](const QString& number) { DialNumber(number); };
        settings_ = std::make_unique<SysSetDialog>(std::move(host));
        settings_->Create();
    }
    settings_->ShowCentred();
}

void MainPanel::CreateLockWindow()
{
    // The password is the current login's, read when the user asks to unlock.
    lock_ = std::make_unique<UnLockWindow>([this] { return password_; });
    lock_->Create();
    lock_->hide();
    connect(lock_.get(), &UnLockWindow::unlocked, this, [this] {
        locked_ = false;
        ShowMain(true);
    });
}

void MainPanel::Lock()
{
    locked_ = true;
    hide();
    // Nothing of the account stays on screen: an open settings dialog shows its balance and opens
    // its pages.
    if (settings_ != nullptr) {
        settings_->hide();
    }
}

void MainPanel::ShowLockWindow()
{
    if (lock_ != nullptr) {
        lock_->SetUser(account_);
        lock_->ShowCentred();
    }
}

void MainPanel::CloseDialogs()
{
    if (locked_) {
        // Whoever left the client locked does not get in by the next start: the saved login loses
        // its remember and auto-login marks, and with them its stored password.
        LoginStore& logins = LoginStore::Instance();
        if (LoginRecord* login = logins.FindLogin(account_.toStdString())) {
            login->rember_me = 0;
            login->auto_login = 0;
            login->password.clear();
            const LoginRecord copy = *login;
            logins.UpdateLogin(copy);
        }
    }
    for (QWidget* dialog :
         {static_cast<QWidget*>(lock_.get()), static_cast<QWidget*>(settings_.get())}) {
        if (dialog != nullptr) {
            dialog->hide();
        }
    }
}

}  // namespace orvale::app
