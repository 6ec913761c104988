// SPDX-License-Identifier: GPL-3.0-or-later
// Single-instance lock file.
#include "app/shell/single_instance.h"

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
    if (dir.isEmpty() || !QDir(dir).exists()) {
        dir = QDir::tempPath();
    }
    path_ = QDir(dir).filePath(appName + QStringLiteral(".lock"));
    lock_ = std::make_unique<QLockFile>(path_);
    // Never stale by age: only a holder that no longer runs gives the lock up.
    lock_->setStaleLockTime(0);
}

bool SingleInstance::Acquire()
{
    return lock_->isLocked() || lock_->tryLock(100);
}

}  // namespace orvale::app
