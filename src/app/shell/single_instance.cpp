// SPDX-License-Identifier: GPL-3.0-or-later
// Single-instance lock file.
#include "app/shell/single_instance.h"

#include <unistd.h>

#include <QDir>
#include <QStandardPaths>

namespace orvale::app {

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
        // The temporary folder is shared by every user: the lock names its user.
        dir = QDir::tempPath();
        name += QStringLiteral("-%1").arg(getuid());
    }
    path_ = QDir(dir).filePath(name + QStringLiteral(".lock"));
    lock_ = std::make_unique<QLockFile>(path_);
    // Never stale by age: only a holder that no longer runs gives the lock up.
    lock_->setStaleLockTime(0);
}

bool SingleInstance::Acquire()
{
    return lock_->isLocked() || lock_->tryLock(100);
}

}  // namespace orvale::app
