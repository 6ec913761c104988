// SPDX-License-Identifier: GPL-3.0-or-later
// MainPanel's menu and commands: the main menu, the application commands of the menus, the tray
// and the dispatcher, the version box and a new login.
#include <QCursor>
#include <QMessageBox>

#include "app/logic/main_logic.h"
#include "app/main/list_pages.h"
#include "app/main/main_panel.h"
#include "app/shell/commands.h"
#include "app/shell/shell_ops.h"
#include "common/settings.h"
#include "data/app_settings.h"
#include "engine/sip_engine.h"
#include "service/web_requests.h"
#include "uikit/popup_menu.h"

namespace orvale::app {

namespace {

AppSettings& Settings()
{
    return AppSettings::Instance();
}

}  // namespace

void MainPanel::OpenMainMenu()
{
    auto item = [](const char* text, int command, bool separator = false, int parent = -1) {
        uikit::MenuItem entry;
        entry.text = QString::fromUtf8(text);
        entry.command = command;
        entry.separator = separator;
        entry.parent = parent;
        return entry;
    };
    std::vector<uikit::MenuItem> items = {
        item("添加新联系人", kCmdAddContact),
        item("帐户充值", kCmdRecharge, true),
        item("显示选项", kCmdDisplayOptions),
        item("顶端显示", kCmdToggleTopMost, false, 2),
        item("设置", kCmdSettings),
        item("锁定ORVALE", kCmdLock, true),
        item("重新登录", kCmdLoginAgain, true),
        item("退出", kCmdExit, true),
    };
    items[3].selected = Settings().GetBool("top_most", true);
    auto* menu = new uikit::PopupMenu(this, items, this);
    menu->setObjectName(QStringLiteral("main_menu"));
    menu->Show(QCursor::pos(), 0);
}

void MainPanel::Relogin()
{
    if (engine_ == nullptr) {
        return;
    }
    engine_->HangupAll();
    engine_->Unregister();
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
                ShowMain(true);
            }
            break;
        case kCmdExit:
            Shutdown();
            break;
        case kCmdLoginAgain:
            Relogin();
            break;
        case kCmdRecharge:
            OpenWebPage(QString::fromStdString(RechargePageUrl(account_.toStdString())));
            break;
        case kCmdWebSite:
            OpenWebPage(QString::fromStdString(GetSetting(Setting::WebSite)));
            break;
        case kCmdVersion:
            ShowVersionBox();
            break;
        case kCmdSettings:
            OpenSettings();
            break;
        case kCmdToggleTopMost: {
            // Follows the window as it is placed now.
            const bool on = !windowFlags().testFlag(Qt::WindowStaysOnTopHint);
            Settings().SetBool("top_most", on);
            ApplyTopMost(on);
            break;
        }
        case kCmdLock:
            // The first lock only hides the client; asked again (the tray's "unlock") it shows
            // the lock window.
            if (locked_) {
                ShowMain(true);
            } else {
                Lock();
            }
            break;
        default:
            // The contacts and call-history pages' commands; the settings' belong to its dialog.
            if (lists_ != nullptr) {
                lists_->HandleCommand(command);
            }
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

}  // namespace orvale::app
