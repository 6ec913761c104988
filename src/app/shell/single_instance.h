// SPDX-License-Identifier: GPL-3.0-or-later
// One client per user session: a lock file named after the application name in the runtime
// folder. A lock left by a client that died is taken over. The client holding the lock listens on
// a local socket beside it; a second start hands its sip:/tel: link (or a plain "show the window")
// over that socket and ends. Only processes of the same user may connect.
#pragma once

#include <QLockFile>
#include <QString>
#include <functional>
#include <memory>
#include <optional>

#include "app/logic/call_link.h"

class QLocalServer;
class QLocalSocket;
class QObject;

namespace orvale::app {

class MainPanel;

class SingleInstance {
public:
    // `folder` empty: the runtime folder ($XDG_RUNTIME_DIR; else the temporary folder, with the
    // user id in the names of the lock and the socket).
    SingleInstance(const QString& appName, const QString& folder = {});
    ~SingleInstance();
    SingleInstance(const SingleInstance&) = delete;
    SingleInstance& operator=(const SingleInstance&) = delete;

    // True when this process now holds the lock; false when another client holds it.
    bool Acquire();
    QString LockPath() const { return lockPath_; }
    QString SocketPath() const { return socketPath_; }

    // The client holding the lock: listens on the socket; every message of a same-user process (a
    // link, or empty for "show the window") is handed to `onMessage` on this thread. False when
    // the socket cannot be set up.
    bool Listen(std::function<void(const QString& message)> onMessage);

    // A second start: hands `message` to the client holding the lock, waiting up to `timeoutMs`
    // while it is still starting. True once the client confirmed it.
    bool SendToRunning(const QString& message, int timeoutMs = 3000) const;

private:
    void Accept();
    void Read(QLocalSocket* socket);

    QString lockPath_;
    QString socketPath_;
    std::unique_ptr<QLockFile> lock_;
    std::unique_ptr<QLocalServer> server_;
    std::function<void(const QString&)> onMessage_;
};

// Keeps the call link handed to the client until the account is logged in, then dials it once
// through the main window. A newer link replaces one still waiting.
class CallLinkDialler {
public:
    explicit CallLinkDialler(MainPanel& main);
    ~CallLinkDialler();
    CallLinkDialler(const CallLinkDialler&) = delete;
    CallLinkDialler& operator=(const CallLinkDialler&) = delete;

    // Takes a link: rejected with a log line when it is not a sip:/tel: link; dialled at once
    // while logged in, otherwise kept for the login. True when it was taken.
    bool Offer(const QString& link);
    // The target waiting for the login; empty when none.
    const QString& Pending() const { return pending_; }

private:
    void DialPending();

    MainPanel& main_;
    std::unique_ptr<QObject> context_;  // receiver of the registration events
    QString pending_;
};

// The running client's side of later starts: listens on `instance`; a link goes to `links`, and
// every start (with or without a link) shows the main window (or the login window while nobody
// is logged in). False when the socket cannot be set up.
bool ServeLaterStarts(SingleInstance& instance, CallLinkDialler& links, MainPanel& main);

}  // namespace orvale::app
