// SPDX-License-Identifier: GPL-3.0-or-later
// CallNotification over the freedesktop notification interface. Every call is asynchronous: a
// notification service that hangs never stalls the window while a call rings.
#include "app/popups/call_notification.h"

#include <QDBusMessage>
#include <QDBusPendingCallWatcher>
#include <QDBusPendingReply>
#include <QVariantMap>

#include "common/log.h"
#include "common/settings.h"

namespace orvale::app {

namespace {

// These are the service name, object path and interface of the freedesktop notification
// specification, used by every call Method builds.
constexpr char kService[] = "org.freedesktop.Notifications";
constexpr char kPath[] = "/org/freedesktop/Notifications";
constexpr char kInterface[] = "org.freedesktop.Notifications";
constexpr char kAnswerAction[] = "answer";
constexpr char kRejectAction[] = "reject";
// This is the time limit for each asynchronous D-Bus call; a reply that does not come in time
// arrives as an error.
constexpr int kCallTimeoutMs = 5000;

QDBusMessage Method(const char* name)
{
    return QDBusMessage::createMethodCall(QString::fromLatin1(kService), QString::fromLatin1(kPath),
                                          QString::fromLatin1(kInterface),
                                          QString::fromLatin1(name));
}

}  // namespace

CallNotification::CallNotification(QDBusConnection bus, QObject* parent)
    : QObject(parent), bus_(std::move(bus))
{
}

// Any notification still shown is withdrawn, so none stays on the desktop after the object goes.
CallNotification::~CallNotification()
{
    Close();
}

void CallNotification::Show(const QString& caller)
{
    // Without a session bus, the warning is logged once per object and nothing is shown.
    if (!bus_.isConnected()) {
        if (!warned_) {
            warned_ = true;
            LogWarning("no D-Bus session: incoming calls are not shown as desktop notifications");
        }
        return;
    }
    // The signal subscriptions are made once. Both signals arrive for every notification on the
    // bus, so the slots filter by id.
    if (!connected_) {
        connected_ = true;
        const QString service = QString::fromLatin1(kService);
        const QString path = QString::fromLatin1(kPath);
        const QString interface = QString::fromLatin1(kInterface);
        bus_.connect(service, path, interface, QStringLiteral("ActionInvoked"), this,
                     SLOT(OnActionInvoked(uint, QString)));
        bus_.connect(service, path, interface, QStringLiteral("NotificationClosed"), this,
                     SLOT(OnNotificationClosed(uint, uint)));
    }
    caller_ = caller;
    // wanted_ marks that the current call still wants a notification. Close clears it, and replies
    // arriving after that withdraw what they created.
    wanted_ = true;
    // Capabilities are fetched once and cached; until they arrive, the notification waits for
    // AskCapabilities' reply to send it.
    if (capabilities_.has_value()) {
        SendNotify();
    } else {
        AskCapabilities();
    }
}

void CallNotification::AskCapabilities()
{
    if (asking_) {
        return;  // the answer on its way sends the notification
    }
    asking_ = true;
    auto* watcher = new QDBusPendingCallWatcher(
        bus_.asyncCall(Method("GetCapabilities"), kCallTimeoutMs), this);
    connect(watcher, &QDBusPendingCallWatcher::finished, this,
            [this](QDBusPendingCallWatcher* done) {
                done->deleteLater();
                // asking_ is cleared before the error check, so after a failed query the next Show
                // asks again.
                asking_ = false;
                const QDBusPendingReply<QStringList> reply = *done;
                if (reply.isError()) {
                    // Asked again with the next call: a service may start later.
                    if (!warned_) {
                        warned_ = true;
                        LogWarning("no desktop notification service: %s",
                                   qPrintable(reply.error().message()));
                    }
                    return;
                }
                capabilities_ = reply.value();
                // Close may have run while the query was pending; then nothing is sent.
                if (wanted_) {
                    SendNotify();
                }
            });
}

void CallNotification::SendNotify()
{
    const QStringList& caps = *capabilities_;
    QStringList actions;
    // Actions go as key and label pairs, and only to a service that reports support for them.
    if (caps.contains(QStringLiteral("actions"))) {
        actions = {QString::fromLatin1(kAnswerAction), QStringLiteral("接听"),
                   QString::fromLatin1(kRejectAction), QStringLiteral("拒绝")};
    }
    // The caller's name is the user's own text; a service that reads markup must show it as is.
    const QString body =
        caps.contains(QStringLiteral("body-markup")) ? caller_.toHtmlEscaped() : caller_;
    QVariantMap hints;
    hints.insert(QStringLiteral("urgency"), QVariant::fromValue<uchar>(2));  // critical
    hints.insert(QStringLiteral("category"), QStringLiteral("call.incoming"));
    QDBusMessage notify = Method("Notify");
    // id_ goes as the replaces id: 0 asks for a new notification, and a live id replaces the shown
    // one in place.
    notify << QString::fromStdString(GetSetting(Setting::AppName)) << id_
           << QStringLiteral("call-start") << QStringLiteral("来电") << body << actions << hints
           << 0;  // the call rings until it is answered or ends: no expiry
    // Each send gets its own number, so a reply whose number is older than request_ is known to be
    // stale.
    const quint64 request = ++request_;
    auto* watcher = new QDBusPendingCallWatcher(bus_.asyncCall(notify, kCallTimeoutMs), this);
    connect(watcher, &QDBusPendingCallWatcher::finished, this,
            [this, request](QDBusPendingCallWatcher* done) {
                done->deleteLater();
                const QDBusPendingReply<uint> reply = *done;
                if (reply.isError()) {
                    LogWarning("desktop notification refused: %s",
                               qPrintable(reply.error().message()));
                    return;
                }
                const uint id = reply.value();
                if (request != request_ || !wanted_) {
                    // The call ended before the service answered, or a newer one replaced it.
                    if (id != id_) {
                        QDBusMessage close = Method("CloseNotification");
                        close << id;
                        bus_.asyncCall(close, kCallTimeoutMs);
                    }
                    return;
                }
                id_ = id;
            });
}

void CallNotification::Close()
{
    wanted_ = false;
    // With no id yet, only wanted_ is cleared, and a Notify reply still pending then closes its
    // own notification.
    if (id_ == 0 || !bus_.isConnected()) {
        return;
    }
    QDBusMessage close = Method("CloseNotification");
    close << id_;
    bus_.asyncCall(close, kCallTimeoutMs);
    // The id is forgotten right away, so a later Show creates a fresh notification instead of
    // replacing the closed one.
    id_ = 0;
}

void CallNotification::OnActionInvoked(uint id, const QString& action)
{
    // The id 0 never matches, because id_ is 0 whenever nothing of ours is shown.
    if (id == 0 || id != id_) {
        return;  // another program's notification, or one of ours already withdrawn
    }
    if (action == QLatin1String(kAnswerAction)) {
        emit answerRequested();
    } else if (action == QLatin1String(kRejectAction)) {
        emit rejectRequested();
    }
}

void CallNotification::OnNotificationClosed(uint id, uint /*reason*/)
{
    // A notification closed by the user or the service is forgotten, so Close sends nothing and
    // the next Show creates a new one.
    if (id != 0 && id == id_) {
        id_ = 0;
    }
}

}  // namespace orvale::app
