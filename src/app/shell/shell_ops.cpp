// SPDX-License-Identifier: GPL-3.0-or-later
// Shell operations over Qt and freedesktop interfaces.
#include "app/shell/shell_ops.h"

#include <QCoreApplication>
#include <QDBusConnection>
#include <QDBusMessage>
#include <QDBusPendingCallWatcher>
#include <QDBusPendingReply>
#include <QDesktopServices>
#include <QDir>
#include <QFile>
#include <QFileDialog>
#include <QFileInfo>
#include <QSaveFile>
#include <QStandardPaths>
#include <QUrl>

#include "common/settings.h"

namespace orvale::app {

bool OpenWebPage(const QString& url)
{
    const QUrl address(url, QUrl::StrictMode);
    // Only a URL that parses in strict mode and has an http or https scheme is opened. For
    // example, "mailto:x" or a bare word with no scheme returns false.
    if (!address.isValid() || (address.scheme() != u"http" && address.scheme() != u"https")) {
        return false;
    }
    return QDesktopServices::openUrl(address);
}

bool ExploreFolder(const QString& path)
{
    return QDesktopServices::openUrl(QUrl::fromLocalFile(path));
}

// The file manager's ShowItems receives the file's URI and an empty startup id. If the session bus
// is unreachable, or the call fails or exceeds 3000 ms, the containing folder is opened instead.
void SelectInFileManager(const QString& path)
{
    const QString file = QFileInfo(path).absoluteFilePath();
    QDBusMessage call = QDBusMessage::createMethodCall(
        QStringLiteral("org.freedesktop.FileManager1"),
        QStringLiteral("/org/freedesktop/FileManager1"),
        QStringLiteral("org.freedesktop.FileManager1"), QStringLiteral("ShowItems"));
    call << QStringList{QUrl::fromLocalFile(file).toString()} << QString();
    QDBusConnection bus = QDBusConnection::sessionBus();
    const QString folder = QFileInfo(file).absolutePath();
    if (!bus.isConnected()) {
        ExploreFolder(folder);
        return;
    }
    // The watcher is parented to the application so it outlives this function, and its own
    // finished handler deletes it.
    auto* watcher = new QDBusPendingCallWatcher(bus.asyncCall(call, 3000), qApp);
    QObject::connect(watcher, &QDBusPendingCallWatcher::finished, qApp,
                     [folder](QDBusPendingCallWatcher* done) {
                         if (done->isError()) {
                             ExploreFolder(folder);
                         }
                         done->deleteLater();
                     });
}

QString ChooseFolder(QWidget* owner, const QString& title)
{
    // Cancelling the dialog returns an empty string.
    return QFileDialog::getExistingDirectory(owner, title, QString(), QFileDialog::ShowDirsOnly);
}

QString ChooseWaveFile(QWidget* owner)
{
    // The open dialog only returns files that exist.
    return QFileDialog::getOpenFileName(owner, QString(), QString(),
                                        QString::fromUtf8(kWaveFileFilters));
}

QString StartupEntryPath()
{
    const QString config = QStandardPaths::writableLocation(QStandardPaths::ConfigLocation);
    // The result is the config location plus "/autostart/" plus the AppName setting plus
    // ".desktop".
    return config + QStringLiteral("/autostart/") +
           QString::fromStdString(GetSetting(Setting::AppName)) + QStringLiteral(".desktop");
}

QString DesktopExec(const QString& program)
{
    // Quoted argument: '"', '`', '$' and '\' take a backslash; '%' is doubled as the field-code
    // escape.
    QString quoted;
    for (const QChar ch : program) {
        // For example, /opt/a$b/50% becomes "/opt/a\$b/50%%" with the surrounding double quotes.
        if (ch == u'"' || ch == u'`' || ch == u'$' || ch == u'\\') {
            quoted += u'\\';
        }
        quoted += ch;
        if (ch == u'%') {
            quoted += u'%';
        }
    }
    return u'"' + quoted + u'"';
}

bool SetStartupEntry(bool on)
{
    const QString path = StartupEntryPath();
    if (!on) {
        // Turning the entry off succeeds when the file is absent or is removed.
        return !QFile::exists(path) || QFile::remove(path);
    }
    if (QFile::exists(path)) {
        // An existing entry counts as success and is not rewritten.
        return true;
    }
    if (!QDir().mkpath(QFileInfo(path).absolutePath())) {
        return false;
    }
    const QString name = QString::fromStdString(GetSetting(Setting::AppName));
    const QString entry = QStringLiteral(
                              "[Desktop Entry]\n"
                              "Type=Application\n"
                              "Name=%1\n"
                              "Exec=%2\n"
                              "Terminal=false\n"
                              "X-GNOME-Autostart-enabled=true\n")
                              .arg(name, DesktopExec(QCoreApplication::applicationFilePath()));
    // QSaveFile writes to a temporary file, and commit() puts it in place. commit() returns false
    // if an earlier write failed, so no partial entry is left.
    QSaveFile file(path);
    if (!file.open(QIODevice::WriteOnly)) {
        return false;
    }
    file.write(entry.toUtf8());
    return file.commit();
}

}  // namespace orvale::app
