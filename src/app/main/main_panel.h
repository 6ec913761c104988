// SPDX-License-Identifier: GPL-3.0-or-later
// MainPanel: the main window. It lives for the whole process, hidden until a login succeeds; it
// owns the engine, its driver and the engine's events, the tray icon and the application-command
// dispatcher; it places, answers and ends calls, writes finished calls into the account's user
// store, and runs the orderly exit.
#pragma once

#include <QPointer>
#include <QStringList>
#include <QTimer>
#include <memory>
#include <string>

#include "app/logic/main_logic.h"
#include "app/shell/tray_icon.h"
#include "service/server_failover.h"
#include "uikit/window_impl_base.h"

namespace orvale {
class EngineLoop;
class SipEngine;
}  // namespace orvale

namespace orvale::app {

class AccountSession;
class AdvertisementWindow;
class CallArea;
class Suggestions;
class CallNotification;
class CallingPopWindow;
class EngineDriver;
class ListPages;
class EngineEvents;
struct EngineCallLog;
class SysSetDialog;
class UnLockWindow;

class MainPanel : public uikit::WindowImplBase {
    Q_OBJECT
    // The window's controllers work on its controls and its engine.
    friend class CallArea;
    friend class Suggestions;

public:
    MainPanel();
    ~MainPanel() override;

    // The login window, shown by command 3 while nobody is logged in and closed at exit.
    void SetLoginWindow(QWidget* login) { login_ = login; }
    // The lock window, shown instead of this window while the client is locked.
    UnLockWindow* LockWindow() const { return lock_.get(); }
    // The settings dialog, built by the first settings command (null until then).
    SysSetDialog* SettingsDialog() const { return settings_.get(); }
    // Builds the settings dialog on first use, then shows it centred.
    void OpenSettings();

    // The login window's entry point: keeps the account and password of this attempt and hands
    // them with the server ("host:port") to the engine's registration. False when the engine
    // refused at once.
    bool Login(const QString& account, const QString& password, const QString& server);
    void SetAccount(const QString& account, const QString& password);
    const QString& Account() const { return account_; }

    ClientState State() const;
    // The engine (null when it could not start) and its loop face, both made by the facade.
    SipEngine* Engine() const { return engine_.get(); }
    EngineLoop* Loop() const { return loop_; }
    EngineDriver* Driver() const { return driver_.get(); }
    EngineEvents* Events() const { return events_; }
    TrayIcon* Tray() const { return tray_.get(); }
    // The contacts and call-history pages.
    ListPages* Lists() const { return lists_.get(); }
    CallingPopWindow* IncomingPopup() const { return popup_.get(); }
    AdvertisementWindow* AdWindow() const { return advertisement_.get(); }
    CallNotification* IncomingNotification() const { return notification_.get(); }

    // Shows or hides this window; while locked the lock window is shown instead.
    void ShowMain(bool show);
    // Places a call to `number` (nothing when it is empty or a call exists).
    void Dial(const QString& number);
    // Puts `number` into "phone_num" and dials it.
    void DialNumber(const QString& number);
    // Rebuilds the suggestion entries from the user store (after login, calls, contact changes).
    void RefreshSuggestionEntries();
    const QStringList& SuggestionEntries() const;
    PanelMode Mode() const { return mode_; }
    // Shows a balance in "account_balance".
    void ShowBalance(double balance);
    // Starts the login's balance worker: 2 s, then one request (nothing while logged out).
    void StartBalanceQuery();
    // The current login, null while logged out.
    AccountSession* Session() const { return session_.get(); }
    bool IsLocked() const { return locked_; }
    void SetLocked(bool locked) { locked_ = locked; }

    // The exit: runs once, whichever exit request comes first, and leaves the event loop.
    void Shutdown();
    bool IsShutDown() const { return shutDown_; }

protected:
    QWidget* CreateControl(const QString& className, const QString& name, QWidget* parent) override;
    void InitWindow() override;
    void Notify(const uikit::Notification& notification) override;
    void OnCommand(int command) override;
    void closeEvent(QCloseEvent* event) override;

private:
    // Start-up.
    void StartEngine();
    void ApplyAudioSettings();
    void CreateHiddenWindows();
    void ApplyTopMost(bool on);
    void ApplySkin(int skin);
    void SetLabels();
    void ConnectEvents();

    // Dial pad, number entry, call control.
    void OnKey(const QString& key);
    void UpdateSuggestions();
    void SetMode(PanelMode mode);
    void SelectPage(int page);
    void ShowServerInfo();
    void OpenMainMenu();
    void Relogin();

    // Engine events.
    void OnRegistrationState(int state, int code);
    void GoOnline(const QString& account);
    void OnCallLog(const EngineCallLog& log);
    void ShowAdvertisement(const QString& title, const QString& buttons, const QString& url);

    // Ends the current login: its workers are cancelled and joined, its store closed.
    void EndSession();
    // While the login's server is lost: moves the login to another server of the list when it
    // stays silent long enough.
    void CheckFailover();

    // The user store's side (kept apart from the engine's headers).
    // The contact having `number` among its numbers: its id (0 none) and name.
    int ContactFor(const QString& number, QString* name) const;
    void WriteCallRecord(const EngineCallLog& log);
    QString LatestCallNumber() const;
    std::string RecordFolder() const;

    void SetLabel(const char* name, const QString& text);
    void PlaySound(int resource);
    void ShowVersionBox();

    // The kept dialogs (main_panel_dialogs.cpp).
    void CreateLockWindow();
    // Hides the client (this window and the settings dialog) and sets the locked flag.
    void Lock();
    void ShowLockWindow();
    // At exit: an exit while locked clears the saved login's marks; both dialogs are hidden.
    void CloseDialogs();

    // Destroys an engine through the facade's factory.
    struct EngineDeleter {
        void operator()(SipEngine* engine) const;
    };
    std::unique_ptr<SipEngine, EngineDeleter> engine_;
    EngineLoop* loop_ = nullptr;
    std::unique_ptr<EngineDriver> driver_;
    EngineEvents* events_ = nullptr;
    CallArea* call_ = nullptr;            // a child of this window
    Suggestions* suggestions_ = nullptr;  // a child of this window
    std::unique_ptr<TrayIcon> tray_;
    QPointer<QWidget> login_;
    std::unique_ptr<UnLockWindow> lock_;
    std::unique_ptr<SysSetDialog> settings_;
    // Created hidden at start-up and only hidden again until the exit.
    std::unique_ptr<CallingPopWindow> popup_;
    std::unique_ptr<AdvertisementWindow> advertisement_;
    std::unique_ptr<CallNotification> notification_;

    QString account_;
    QString password_;
    float balance_ = 0;
    PanelMode mode_ = PanelMode::Info;
    bool locked_ = false;
    bool shutDown_ = false;
    std::unique_ptr<ListPages> lists_;
    std::unique_ptr<AccountSession> session_;
    // The server of this login; while it is lost, a look each second whether another server of
    // the list should take the login.
    QString server_;
    std::unique_ptr<ServerFailover> failover_;
    QTimer failoverTimer_;
};

}  // namespace orvale::app
