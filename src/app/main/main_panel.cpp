// SPDX-License-Identifier: GPL-3.0-or-later
// MainPanel: engine ownership, tray icon, command dispatcher and exit.
#include "app/main/main_panel.h"

#include <QCloseEvent>
#include <QCoreApplication>
#include <QMessageBox>

#include "app/shell/commands.h"
#include "app/shell/engine_driver.h"
#include "app/shell/shell_ops.h"
#include "common/log.h"
#include "common/settings.h"
#include "data/app_settings.h"
#include "data/folders.h"
#include "engine/sip_engine_impl.h"

namespace orvale::app {

MainPanel::MainPanel()
    : WindowImplBase(QStringLiteral("skin"), Style{.topMost = true,
                                                   .toolWindow = false,
                                                   .applicationWindow = true,
                                                   .canMaximize = true,
                                                   .escape = EscapeKey::Swallow})
{
    setWindowTitle(QString::fromStdString(GetSetting(Setting::AppName)));
}

MainPanel::~MainPanel()
{
    Shutdown();
}

void MainPanel::InitWindow()
{
    tray_ = std::make_unique<TrayIcon>(this, [this] { return State(); });
    tray_->Show();
    AppSettings::Instance().Open(GetConfigFilePath());
    StartEngine();
}

void MainPanel::StartEngine()
{
    engine_ = std::make_unique<SipEngineImpl>();
    if (engine_->Init() != 0) {
        LogError("the engine cannot start; the client runs without it");
        engine_.reset();
        return;
    }
    const bool encrypt = AppSettings::Instance().GetBool("encrypt", true);
    const std::string key = GetSetting(Setting::ServiceKey);
    engine_->SetScrambling(encrypt ? 1 : 0, encrypt ? 1 : 0);
    engine_->SetScramblingKey(key.c_str(), static_cast<int>(key.size()));

    SipEngineImpl* engine = engine_.get();
    EngineDriver::Hooks hooks;
    hooks.eventFd = engine->EventFd();
    // One tick of the engine as the call view's timer runs it: the core's pass, then the
    // keep-alive ping while no call exists.
    hooks.tick = [engine] {
        engine->Iterate();
        if (!engine->HasCall()) {
            engine->KeepAlive();
        }
    };
    hooks.nextMilliseconds = [engine] { return engine->NextIterateMs(); };
    driver_ = std::make_unique<EngineDriver>(std::move(hooks));
    driver_->Start();
}

ClientState MainPanel::State() const
{
    return {locked_, engine_ != nullptr && engine_->IsRegistered()};
}

void MainPanel::Notify(const uikit::Notification& notification)
{
    if (notification.type == u"click" && notification.sender == u"closebtn") {
        hide();  // the main window closes to the tray
    }
}

void MainPanel::OnCommand(int command)
{
    switch (command) {
        case kCmdShowMain:
            if (!State().registered && login_ != nullptr) {
                login_->show();
                login_->raise();
                login_->activateWindow();
            } else {
                showNormal();
                raise();
                activateWindow();
            }
            break;
        case kCmdExit:
            Shutdown();
            break;
        case kCmdRecharge:
            OpenWebPage(QString::fromStdString(GetSetting(Setting::RechargePage)));
            break;
        case kCmdWebSite:
            OpenWebPage(QString::fromStdString(GetSetting(Setting::WebSite)));
            break;
        case kCmdVersion:
            ShowVersionBox();
            break;
        default:
            // The commands of the contact, history, settings and lock windows are handled by those
            // windows' code as it joins the main window.
            break;
    }
}

void MainPanel::ShowVersionBox()
{
    QMessageBox box(QMessageBox::Information, QString::fromUtf8(kVersionBoxTitle),
                    QString::fromUtf8(kVersionBoxText), QMessageBox::Ok, this);
    box.setObjectName(QStringLiteral("version_box"));
    box.exec();
}

void MainPanel::closeEvent(QCloseEvent* event)
{
    // A system close of the main window ends the program.
    Shutdown();
    event->accept();
}

void MainPanel::Shutdown()
{
    if (shutDown_) {
        return;
    }
    shutDown_ = true;
    if (tray_ != nullptr) {
        tray_->Hide();
    }
    if (driver_ != nullptr) {
        driver_->Stop();
    }
    if (engine_ != nullptr) {
        engine_->ClearObserver();
        engine_->Release();
        driver_.reset();
        engine_.reset();
    }
    if (login_ != nullptr) {
        login_->close();
    }
    hide();
    AppSettings::Instance().Close();
    QCoreApplication::quit();
}

}  // namespace orvale::app
