// SPDX-License-Identifier: GPL-3.0-or-later
// LoginPanel: the login window, shown at start and whenever nobody is logged in. It lists the
// saved accounts, fills a remembered password, starts the server list and its probes, hands the
// account, the password and the best server to the main window's login, and turns the
// registration result into the main window or an error message. Closing it ends the program.
//
// The wait for the registration result never blocks the event loop: a login puts the window into
// a waiting state ("progress" shown instead of "login_btn"), which the result, Escape or a 10 s
// timer ends; the progress animation stays until a result comes.
#pragma once

#include <QPointer>
#include <QTimer>

#include "engine/engine_registration.h"
#include "uikit/window_impl_base.h"

namespace orvale::app {

class MainPanel;

class LoginPanel : public uikit::WindowImplBase {
    Q_OBJECT

public:
    // A saved account marked for automatic login logs in this long after the window opens.
    static constexpr int kAutoLoginDelayMs = 2000;
    // Longest wait for a registration result before the window stops waiting.
    static constexpr int kLoginWaitMs = 10000;

    explicit LoginPanel(MainPanel* main);
    ~LoginPanel() override;

    // Centres the window on its screen's work area and shows it.
    void ShowCentred();

    // Fills the account list and the tick boxes from the saved logins, schedules the automatic
    // login when due, and loads the server list (with its probes) for the first account.
    void LoadAccounts();
    // Starts a login attempt with the texts of the form.
    void Login();

    // True from a login attempt until the result, Escape or the wait's time-out.
    bool IsWaiting() const { return waitTimer_.isActive(); }
    // True until the first login attempt of the process.
    bool IsAutoLoginPending() const { return autoLoginPending_; }
    // The single-shot timer of the automatic login (active while it is scheduled).
    const QTimer& AutoLoginTimer() const { return autoLoginTimer_; }

public slots:
    // Every registration state of the engine (connected to the main window's engine events):
    // registered, cleared, or failed with `code` (0 no network, 403, 404, ...).
    void OnRegistrationState(int state, int code);
    void OnRegistrationState(EngineRegistration state, int code);

protected:
    QWidget* CreateControl(const QString& className, const QString& name, QWidget* parent) override;
    void InitWindow() override;
    void Notify(const uikit::Notification& notification) override;
    void keyPressEvent(QKeyEvent* event) override;
    void closeEvent(QCloseEvent* event) override;

private:
    void ShowWaiting(bool waiting);
    void EndWait();
    void OnAccountSelected();
    void DeleteAccount();
    void SaveAccount();
    void ShowFailure(int code);
    void OnServersProbed();
    void Exit();

    QPointer<MainPanel> main_;
    bool autoLoginPending_ = true;
    QTimer autoLoginTimer_;
    QTimer waitTimer_;
};

}  // namespace orvale::app
