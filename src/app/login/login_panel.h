// SPDX-License-Identifier: GPL-3.0-or-later
// LoginPanel: the login window, shown at start and whenever nobody is logged in. Closing it ends
// the program.
#pragma once

#include <QPointer>

#include "uikit/window_impl_base.h"

namespace orvale::app {

class MainPanel;

class LoginPanel : public uikit::WindowImplBase {
    Q_OBJECT

public:
    explicit LoginPanel(MainPanel* main);

    // Centres the window on its screen's work area and shows it.
    void ShowCentred();

protected:
    QWidget* CreateControl(const QString& className, const QString& name, QWidget* parent) override;
    void InitWindow() override;
    void Notify(const uikit::Notification& notification) override;
    void closeEvent(QCloseEvent* event) override;

private:
    QPointer<MainPanel> main_;
};

}  // namespace orvale::app
