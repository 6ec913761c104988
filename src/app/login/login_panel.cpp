// SPDX-License-Identifier: GPL-3.0-or-later
// LoginPanel: layout, its own controls and the exit requests.
#include "app/login/login_panel.h"

#include <QAbstractButton>
#include <QCloseEvent>
#include <QLabel>
#include <QScreen>

#include "app/main/main_panel.h"
#include "common/settings.h"
#include "uikit/combo_ex.h"
#include "uikit/gif_button.h"

namespace orvale::app {

LoginPanel::LoginPanel(MainPanel* main)
    : WindowImplBase(QStringLiteral("login"), Style{.topMost = true,
                                                    .toolWindow = false,
                                                    .applicationWindow = true,
                                                    .canMaximize = false,
                                                    .escape = EscapeKey::Swallow}),
      main_(main)
{
}

QWidget* LoginPanel::CreateControl(const QString& className, const QString& name, QWidget* parent)
{
    if (name == u"account" && className == u"QComboBox") {
        return new uikit::ComboEx(parent);
    }
    return nullptr;
}

void LoginPanel::InitWindow()
{
    if (auto* name = Find<QLabel>(QStringLiteral("app_lable"))) {
        name->setTextFormat(Qt::PlainText);
        name->setText(QString::fromStdString(GetSetting(Setting::AppName)));
    }
    if (auto* progress = Find<QAbstractButton>(QStringLiteral("progress"))) {
        (new uikit::GifButton(progress))->Load(QStringLiteral("progress.gif"));
    }
}

void LoginPanel::ShowCentred()
{
    const QRect area = screen() != nullptr ? screen()->availableGeometry() : QRect();
    if (area.isValid()) {
        move(area.center() - rect().center());
    }
    show();
}

void LoginPanel::Notify(const uikit::Notification& notification)
{
    MainPanel* main = main_.data();
    if (notification.type == u"click" && notification.sender == u"closebtn" && main != nullptr) {
        main->Shutdown();
    }
}

void LoginPanel::closeEvent(QCloseEvent* event)
{
    // A system close of the login window ends the program; the exit closes this window again,
    // which then only hides it.
    if (MainPanel* main = main_.data()) {
        main->Shutdown();
    }
    event->accept();
}

}  // namespace orvale::app
