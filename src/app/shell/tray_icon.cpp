// SPDX-License-Identifier: GPL-3.0-or-later
// Tray icon and its menu.
#include "app/shell/tray_icon.h"

#include <QCursor>
#include <QIcon>

#include "app/shell/commands.h"
#include "uikit/markup.h"
#include "uikit/window_impl_base.h"

namespace orvale::app {

// Builds the menu in a fixed order: while locked it is website, version, unlock, exit (4 items);
// unlocked and logged in it is website, version, show, lock, settings, exit (6); unlocked but not
// logged in, the lock item is left out (5).
std::vector<uikit::MenuItem> TrayMenuItems(ClientState state)
{
    std::vector<uikit::MenuItem> items;
    auto add = [&items](const char* text, int command) {
        uikit::MenuItem item;
        item.text = QString::fromUtf8(text);
        item.command = command;
        items.push_back(item);
    };
    add("ORVALE官网", kCmdWebSite);
    add("版本说明", kCmdVersion);
    // The separator flag goes on the item just added, so it lands on the last item of each group:
    // version, then unlock or settings, then exit.
    items.back().separator = true;
    // The same kCmdLock command serves for locking and unlocking; only the item's text follows the
    // state.
    if (state.locked) {
        add("解锁ORVALE", kCmdLock);
    } else {
        add("显示主面板", kCmdShowMain);
        if (state.registered) {
            add("锁定ORVALE", kCmdLock);
        }
        add("设置", kCmdSettings);
    }
    items.back().separator = true;
    add("退出", kCmdExit);
    items.back().separator = true;
    return items;
}

TrayIcon::TrayIcon(QObject* dispatcher, std::function<ClientState()> state, QObject* parent)
    : QObject(parent), dispatcher_(dispatcher), state_(std::move(state))
{
    const QString image = uikit::SkinImagePath(QStringLiteral("logo"));
    // An empty skin path gives a null icon instead of loading from an empty file name.
    icon_.setIcon(image.isEmpty() ? QIcon() : QIcon(image));
    icon_.setToolTip(QString::fromUtf8(kTrayTip));
    connect(&icon_, &QSystemTrayIcon::activated, this,
            [this](QSystemTrayIcon::ActivationReason reason) {
                // A single click posts kCmdShowMain, and the context request opens the menu at the
                // cursor; any other activation reason is ignored.
                if (reason == QSystemTrayIcon::Trigger) {
                    uikit::PostCommand(dispatcher_, kCmdShowMain);
                } else if (reason == QSystemTrayIcon::Context) {
                    OpenMenu(QCursor::pos());
                }
            });
}

void TrayIcon::Show()
{
    icon_.show();
}

void TrayIcon::Hide()
{
    icon_.hide();
}

uikit::PopupMenu* TrayIcon::OpenMenu(QPoint point)
{
    // The state is read again each time the menu opens, so the items always follow the current
    // lock and login.
    auto* menu = new uikit::PopupMenu(dispatcher_, TrayMenuItems(state_()));
    menu->Show(point, uikit::PopupMenu::kRightAtPoint | uikit::PopupMenu::kBottomAtPoint);
    return menu;
}

}  // namespace orvale::app
