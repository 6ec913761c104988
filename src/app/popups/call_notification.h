// SPDX-License-Identifier: GPL-3.0-or-later
// CallNotification: an incoming call announced through the desktop's notification service
// (org.freedesktop.Notifications over D-Bus), with "接听" and "拒绝" actions where the service
// offers actions. Used when the popup is switched off or the main window waits in the tray.
#pragma once

#include <QDBusConnection>
#include <QObject>
#include <QString>
#include <QStringList>
#include <optional>

class QDBusPendingCallWatcher;

namespace orvale::app {

class CallNotification : public QObject {
    Q_OBJECT

public:
    // Talks to the notification service on `bus` (the session bus in the program).
    explicit CallNotification(QDBusConnection bus, QObject* parent = nullptr);
    ~CallNotification() override;

    // Raises the notification for a call from `caller` (replacing one still shown). Without a
    // reachable bus nothing happens; that is logged once.
    void Show(const QString& caller);
    // Withdraws it (the call was answered, ended or failed).
    void Close();

    // The service's id of the notification shown, 0 when none.
    uint Id() const { return id_; }

signals:
    void answerRequested();
    void rejectRequested();

private slots:
    void OnActionInvoked(uint id, const QString& action);
    void OnNotificationClosed(uint id, uint reason);

private:
    void AskCapabilities();
    void SendNotify();

    QDBusConnection bus_;
    std::optional<QStringList> capabilities_;
    bool asking_ = false;
    bool connected_ = false;  // to the service's signals
    bool warned_ = false;
    QString caller_;
    bool wanted_ = false;  // a notification should be up
    quint64 request_ = 0;  // the latest Notify sent; older answers are stale
    uint id_ = 0;
};

}  // namespace orvale::app
