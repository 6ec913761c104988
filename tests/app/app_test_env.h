// SPDX-License-Identifier: GPL-3.0-or-later
// A private home for a client under test: data, runtime, configuration and crash-report folders
// in one temporary folder, and the environment that points the client at them.
#pragma once

#include <QDir>
#include <QFile>
#include <QProcessEnvironment>
#include <QTemporaryDir>

namespace orvale::test {

class ClientHome {
public:
    ClientHome()
    {
        QDir root(dir_.path());
        root.mkpath(QStringLiteral("home"));
        root.mkpath(QStringLiteral("run"));
        root.mkpath(QStringLiteral("config"));
        QFile::setPermissions(Path(QStringLiteral("run")),
                              QFile::ReadOwner | QFile::WriteOwner | QFile::ExeOwner);
    }

    QString Path(const QString& name = {}) const
    {
        return name.isEmpty() ? dir_.path() : QDir(dir_.path()).filePath(name);
    }

    // The crash report lies beside the data folder ("home").
    QString CrashReport() const { return Path(QStringLiteral("网络电话ORVALE.dmp")); }

    QProcessEnvironment Environment() const
    {
        QProcessEnvironment env = QProcessEnvironment::systemEnvironment();
        env.insert(QStringLiteral("ORVALE_HOME"), Path(QStringLiteral("home")));
        env.insert(QStringLiteral("XDG_RUNTIME_DIR"), Path(QStringLiteral("run")));
        env.insert(QStringLiteral("XDG_CONFIG_HOME"), Path(QStringLiteral("config")));
        env.insert(QStringLiteral("ORVALE_AUDIO"), QStringLiteral("null"));
        return env;
    }

    // Applies the environment to this process (in-process tests).
    void Enter() const
    {
        const QProcessEnvironment env = Environment();
        for (const char* name :
             {"ORVALE_HOME", "XDG_RUNTIME_DIR", "XDG_CONFIG_HOME", "ORVALE_AUDIO"}) {
            qputenv(name, env.value(QString::fromLatin1(name)).toLocal8Bit());
        }
    }

private:
    QTemporaryDir dir_;
};

inline QString ClientProgram()
{
    return QStringLiteral(ORVALE_BINARY_DIR "/src/app/orvale");
}

}  // namespace orvale::test
