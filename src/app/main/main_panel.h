// SPDX-License-Identifier: GPL-3.0-or-later
// MainPanel: the main window. It lives for the whole process, hidden until a login succeeds; it
// owns the engine and its driver, the tray icon and the application-command dispatcher, and runs
// the orderly exit.
#pragma once

#include <QPointer>
#include <memory>

#include "app/shell/tray_icon.h"
#include "uikit/window_impl_base.h"

namespace orvale {
class SipEngineImpl;
}

namespace orvale::app {

class EngineDriver;

class MainPanel : public uikit::WindowImplBase {
    Q_OBJECT

public:
    MainPanel();
    ~MainPanel() override;

    // The login window, shown by command 3 while nobody is logged in and closed at exit.
    void SetLoginWindow(QWidget* login) { login_ = login; }

    ClientState State() const;
    SipEngineImpl* Engine() const { return engine_.get(); }
    EngineDriver* Driver() const { return driver_.get(); }
    TrayIcon* Tray() const { return tray_.get(); }

    // The exit: runs once, whichever exit request comes first, and leaves the event loop.
    void Shutdown();
    bool IsShutDown() const { return shutDown_; }

protected:
    void InitWindow() override;
    void Notify(const uikit::Notification& notification) override;
    void OnCommand(int command) override;
    void closeEvent(QCloseEvent* event) override;

private:
    void StartEngine();
    void ShowVersionBox();

    std::unique_ptr<SipEngineImpl> engine_;
    std::unique_ptr<EngineDriver> driver_;
    std::unique_ptr<TrayIcon> tray_;
    QPointer<QWidget> login_;
    bool locked_ = false;
    bool shutDown_ = false;
};

}  // namespace orvale::app
