// SPDX-License-Identifier: GPL-3.0-or-later
// The tray icon: left click shows the client, right click opens the tray menu, whose items depend
// on the client's state.
#pragma once

#include <QObject>
#include <QPointer>
#include <QSystemTrayIcon>
#include <functional>
#include <vector>

#include "uikit/popup_menu.h"

namespace orvale::app {

struct ClientState {
    bool locked = false;
    bool registered = false;
};

// The tray menu's items for a state, in order.
std::vector<uikit::MenuItem> TrayMenuItems(ClientState state);

class TrayIcon : public QObject {
    Q_OBJECT

public:
    // Commands go to `dispatcher`; `state` is asked each time the menu opens.
    TrayIcon(QObject* dispatcher, std::function<ClientState()> state, QObject* parent = nullptr);

    void Show();
    void Hide();
    bool IsShown() const { return icon_.isVisible(); }

    // Opens the tray menu with its right and bottom edges at `point`; returns the menu.
    uikit::PopupMenu* OpenMenu(QPoint point);

private:
    QPointer<QObject> dispatcher_;
    std::function<ClientState()> state_;
    QSystemTrayIcon icon_;
};

}  // namespace orvale::app
