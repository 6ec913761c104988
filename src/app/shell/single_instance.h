// SPDX-License-Identifier: GPL-3.0-or-later
// One client per user session: a lock file named after the application name in the runtime
// folder. A lock left by a client that died is taken over.
#pragma once

#include <QLockFile>
#include <QString>
#include <memory>

namespace orvale::app {

class SingleInstance {
public:
    // `folder` empty: the runtime folder ($XDG_RUNTIME_DIR; else the temporary folder, with the
    // user id in the lock's name).
    SingleInstance(const QString& appName, const QString& folder = {});

    // True when this process now holds the lock; false when another client holds it.
    bool Acquire();
    QString LockPath() const { return path_; }

private:
    QString path_;
    std::unique_ptr<QLockFile> lock_;
};

}  // namespace orvale::app
