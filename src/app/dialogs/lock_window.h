// SPDX-License-Identifier: GPL-3.0-or-later
// UnLockWindow: guards a locked client with the password of the current login. The main window
// creates it hidden at start-up and shows it instead of itself while the client is locked; a
// correct password unlocks, a wrong or empty one is told in "tip_info", and closing or Escape only
// hide it (the client stays locked).
#pragma once

#include <QString>
#include <functional>

#include "uikit/window_impl_base.h"

namespace orvale::app {

class UnLockWindow : public uikit::WindowImplBase {
    Q_OBJECT

public:
    // `password` gives the current login's password at the moment the user asks to unlock.
    explicit UnLockWindow(std::function<QString()> password, QWidget* parent = nullptr);

    // Shows `account` in "user", empties "tip_info" and "password", and places the window
    // top-most.
    void SetUser(const QString& account);
    const QString& User() const { return account_; }

    // Centres the window on its screen's work area and shows it.
    void ShowCentred();

signals:
    // The right password was given; the window has hidden itself.
    void unlocked();

protected:
    void InitWindow() override;
    void Notify(const uikit::Notification& notification) override;

private:
    void TryUnlock();

    std::function<QString()> password_;
    QString account_;
};

}  // namespace orvale::app
