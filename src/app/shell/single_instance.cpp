// SPDX-License-Identifier: GPL-3.0-or-later
// Single-instance lock file, the local socket a second start talks to, and the call links it
// hands over.
#include "app/shell/single_instance.h"

#include <sys/socket.h>
#include <unistd.h>

#include <QCoreApplication>
#include <QDeadlineTimer>
#include <QDir>
#include <QFileInfo>
#include <QLocalServer>
#include <QLocalSocket>
#include <QThread>
#include <QTimer>
#include <utility>

#include "app/main/engine_events.h"
#include "app/main/main_panel.h"
#include "app/shell/commands.h"
#include "common/log.h"
#include "engine/engine_registration.h"
#include "engine/sip_engine.h"

namespace orvale::app {
namespace {

// A message is one line: the link, or nothing for "show the window".
constexpr int kMaxMessageBytes = kMaxCallLinkLength + 1;
// A connected client that sends nothing is dropped after this time.
constexpr int kIdleClientMs = 5000;
const char kConfirmation[] = "ok\n";

// The peer's user id through SO_PEERCRED; -1 when it cannot be read.
long PeerUid(const QLocalSocket& socket)
{
    ucred credentials{};
    socklen_t size = sizeof credentials;
    if (getsockopt(static_cast<int>(socket.socketDescriptor()), SOL_SOCKET, SO_PEERCRED,
                   &credentials, &size) != 0) {
        return -1;
    }
    return static_cast<long>(credentials.uid);
}

}  // namespace

// ---- The lock and the socket -----------------------------------------------------------------

SingleInstance::SingleInstance(const QString& appName, const QString& folder)
{
    QString dir = folder;
    if (dir.isEmpty()) {
        // The runtime folder is read from the variable directly: Qt's own look-up warns and
        // invents a folder when it is unset, which a desktop session always sets.
        dir = qEnvironmentVariable("XDG_RUNTIME_DIR");
    }
    QString name = appName;
    if (dir.isEmpty() || !QDir(dir).exists()) {
        // The temporary folder is shared by every user: the lock and the socket name their user.
        dir = QDir::tempPath();
        name += QStringLiteral("-%1").arg(getuid());
    }
    lockPath_ = QDir(dir).filePath(name + QStringLiteral(".lock"));
    socketPath_ = QDir(dir).filePath(name + QStringLiteral(".sock"));
    lock_ = std::make_unique<QLockFile>(lockPath_);
    // Never stale by age: only a holder that no longer runs gives the lock up.
    lock_->setStaleLockTime(0);
}

SingleInstance::~SingleInstance()
{
    if (server_) {
        server_->close();  // removes the socket file
    }
}

bool SingleInstance::Acquire()
{
    return lock_->isLocked() || lock_->tryLock(100);
}

bool SingleInstance::Listen(std::function<void(const QString&)> onMessage)
{
    if (!lock_->isLocked()) {
        return false;
    }
    onMessage_ = std::move(onMessage);
    server_ = std::make_unique<QLocalServer>();
    // Owner only on the socket file; the peer's user is checked on every connection as well.
    server_->setSocketOptions(QLocalServer::UserAccessOption);
    // Whoever held the lock before is gone: a socket file left behind is stale.
    QLocalServer::removeServer(socketPath_);
    if (!server_->listen(socketPath_)) {
        LogWarning("single instance: cannot listen on %s: %s", socketPath_.toUtf8().constData(),
                   server_->errorString().toUtf8().constData());
        server_.reset();
        return false;
    }
    QObject::connect(server_.get(), &QLocalServer::newConnection, server_.get(),
                     [this] { Accept(); });
    return true;
}

void SingleInstance::Accept()
{
    while (QLocalSocket* socket = server_->nextPendingConnection()) {
        if (PeerUid(*socket) != static_cast<long>(getuid())) {
            LogWarning("single instance: connection of another user refused");
            socket->abort();
            socket->deleteLater();
            continue;
        }
        QObject::connect(socket, &QLocalSocket::disconnected, socket, &QObject::deleteLater);
        QObject::connect(socket, &QLocalSocket::readyRead, socket,
                         [this, socket] { Read(socket); });
        QTimer::singleShot(kIdleClientMs, socket, [socket] { socket->abort(); });
        Read(socket);
    }
}

void SingleInstance::Read(QLocalSocket* socket)
{
    if (!socket->canReadLine()) {
        if (socket->bytesAvailable() > kMaxMessageBytes) {
            LogWarning("single instance: message too long, dropped");
            socket->abort();
        }
        return;
    }
    const QByteArray line = socket->readLine(kMaxMessageBytes + 1);
    if (!line.endsWith('\n')) {
        LogWarning("single instance: message too long, dropped");
        socket->abort();
        return;
    }
    socket->write(kConfirmation);
    socket->disconnectFromServer();
    if (onMessage_) {
        onMessage_(QString::fromUtf8(line.chopped(1)));
    }
}

bool SingleInstance::SendToRunning(const QString& message, int timeoutMs) const
{
    const QByteArray line = message.toUtf8() + '\n';
    if (line.size() > kMaxMessageBytes || message.contains(QLatin1Char('\n'))) {
        return false;
    }
    // A socket of another user in a shared folder is not the running client's.
    const QFileInfo info(socketPath_);
    if (info.exists() && info.ownerId() != getuid()) {
        LogWarning("single instance: %s belongs to another user", socketPath_.toUtf8().constData());
        return false;
    }
    // The running client may be starting up and not listen yet: try again until the deadline.
    QDeadlineTimer deadline(timeoutMs);
    do {
        QLocalSocket socket;
        socket.connectToServer(socketPath_);
        if (socket.waitForConnected(static_cast<int>(deadline.remainingTime()))) {
            socket.write(line);
            socket.waitForBytesWritten(static_cast<int>(deadline.remainingTime()));
            while (!socket.canReadLine() &&
                   socket.waitForReadyRead(static_cast<int>(deadline.remainingTime()))) {
            }
            return socket.readLine() == kConfirmation;
        }
        QThread::msleep(50);
    } while (!deadline.hasExpired());
    return false;
}

// ---- Call links --------------------------------------------------------------------------------

CallLinkDialler::CallLinkDialler(MainPanel& main)
    : main_(main), context_(std::make_unique<QObject>())
{
    // Queued like the main window's own handler, and connected after it: the main window has
    // gone online when the link is dialled.
    QObject::connect(
        main_.Events(), &EngineEvents::registrationState, context_.get(),
        [this](int state, int) {
            if (ToEngineRegistration(state) == EngineRegistration::Ok) {
                DialPending();
            }
        },
        Qt::QueuedConnection);
}

CallLinkDialler::~CallLinkDialler() = default;

bool CallLinkDialler::Offer(const QString& link)
{
    QString why;
    const std::optional<QString> target = ParseCallLink(link, &why);
    if (!target) {
        LogWarning("call link rejected: %s", why.toUtf8().constData());
        return false;
    }
    if (!pending_.isEmpty()) {
        LogMessage("call link replaces the one waiting for the login");
    }
    pending_ = *target;
    DialPending();
    return true;
}

void CallLinkDialler::DialPending()
{
    if (pending_.isEmpty() || !main_.State().registered) {
        return;  // kept for the login
    }
    const QString target = std::exchange(pending_, QString());
    if (main_.IsLocked()) {
        LogWarning("call link dropped: the client is locked");
        return;
    }
    if (main_.Engine() == nullptr || main_.Engine()->HasCall()) {
        LogWarning("call link dropped: a call is in progress");
        return;
    }
    LogMessage("dialling call link %s", target.toUtf8().constData());
    main_.Dial(target);
}

bool ServeLaterStarts(SingleInstance& instance, CallLinkDialler& links, MainPanel& main)
{
    return instance.Listen([&links, &main](const QString& message) {
        if (!message.isEmpty()) {
            links.Offer(message);
        }
        uikit::PostCommand(&main, kCmdShowMain);
    });
}

}  // namespace orvale::app
