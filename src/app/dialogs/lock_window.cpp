// SPDX-License-Identifier: GPL-3.0-or-later
// UnLockWindow: the password check, the retrieve-password page and hiding without unlocking.
#include "app/dialogs/lock_window.h"

#include <QEvent>
#include <QLabel>
#include <QLineEdit>

#include "app/logic/settings_rules.h"
#include "app/shell/shell_ops.h"
#include "service/web_requests.h"

namespace orvale::app {

// Escape hides the window rather than closing it, so the client stays locked.
UnLockWindow::UnLockWindow(std::function<QString()> password, QWidget* parent)
    : WindowImplBase(QStringLiteral("unlock"),
                     Style{.topMost = false,
                           .toolWindow = true,
                           .applicationWindow = false,
                           .canMaximize = false,
                           .escape = EscapeKey::Hide},
                     parent),
      password_(std::move(password))
{
}

void UnLockWindow::InitWindow()
{
    // The typed password is masked.
    if (auto* edit = Find<QLineEdit>(QStringLiteral("password"))) {
        edit->setEchoMode(QLineEdit::Password);
    }
    // Plain text, so an account name or tip containing markup characters is shown as written.
    for (const char* name : {"user", "tip_info"}) {
        if (auto* label = Find<QLabel>(QString::fromLatin1(name))) {
            label->setTextFormat(Qt::PlainText);
        }
    }
}

void UnLockWindow::SetUser(const QString& account)
{
    // Kept for the retrieve-password page, which is opened for this account.
    account_ = account;
    if (auto* label = Find<QLabel>(QStringLiteral("user"))) {
        label->setText(account);
    }
    if (auto* tip = Find<QLabel>(QStringLiteral("tip_info"))) {
        tip->clear();
    }
    if (auto* edit = Find<QLineEdit>(QStringLiteral("password"))) {
        edit->clear();
    }
    // The flag is set only when missing, so later calls do not hide an already top-most window
    // again.
    if (!windowFlags().testFlag(Qt::WindowStaysOnTopHint)) {
        setWindowFlag(Qt::WindowStaysOnTopHint, true);  // hides a shown window; shown again below
    }
}

void UnLockWindow::ShowCentred()
{
    CentreOn();
    show();
    raise();
    // Raised and activated before the focus call so keystrokes reach the password edit at once.
    activateWindow();
    if (auto* edit = Find<QLineEdit>(QStringLiteral("password"))) {
        edit->setFocus();
    }
}

void UnLockWindow::Notify(const uikit::Notification& n)
{
    using namespace uikit::notify;
    if (n.type == QLatin1String(kClick)) {
        if (n.sender == u"btn_ok") {
            TryUnlock();
        } else if (n.sender == u"retrieve_password") {
            OpenWebPage(QString::fromStdString(PasswordPageUrlFor(account_.toStdString())));
        } else if (n.sender == u"closebtn") {
            // The close button only hides: no unlocked signal, and the client stays locked.
            hide();
        }
    } else if (n.type == QLatin1String(kReturn) && n.sender == u"password") {
        // Return in the password edit acts like "btn_ok".
        TryUnlock();
    }
}

void UnLockWindow::TryUnlock()
{
    auto* edit = Find<QLineEdit>(QStringLiteral("password"));
    const QString typed = edit != nullptr ? edit->text() : QString();
    // password_ is called on every attempt, so the login's current password is compared; with no
    // function set the typed text is compared against an empty string.
    const UnlockResult result = CheckUnlock(typed, password_ ? password_() : QString());
    if (result != UnlockResult::Unlocked) {
        if (auto* tip = Find<QLabel>(QStringLiteral("tip_info"))) {
            // On failure the tip shows UnlockTip's text for the result and the typed text stays in
            // the edit.
            tip->setText(UnlockTip(result));
        }
        return;
    }
    if (edit != nullptr) {
        edit->clear();  // the password is not kept in the hidden window
    }
    // Hidden before the signal, so receivers already find the window hidden.
    hide();
    emit unlocked();
}

}  // namespace orvale::app
