// SPDX-License-Identifier: GPL-3.0-or-later
// Shell operations of the client: web pages, the file manager, file and folder choosers, the
// start-with-the-session entry, and text between the system's character set and Qt.
#pragma once

#include <QString>
#include <string>

class QWidget;

namespace orvale::app {

// Opens an http or https address in the user's browser; false for any other address.
bool OpenWebPage(const QString& url);
// Opens a folder in the file manager.
bool ExploreFolder(const QString& path);
// Shows a file selected in the file manager (freedesktop FileManager1 over D-Bus); when no file
// manager answers, opens its folder.
void SelectInFileManager(const QString& path);
// Folder chooser; empty when cancelled.
QString ChooseFolder(QWidget* owner, const QString& title);
// Chooser of an existing WAVE file; empty when cancelled.
QString ChooseWaveFile(QWidget* owner);
inline constexpr char kWaveFileFilters[] = "WAVE文件 (*.wav);;WAVE (*.wav)";

// The XDG autostart entry named after the application name.
QString StartupEntryPath();
// On: writes the entry for this program when it does not exist yet. Off: removes it if present.
// False when the file cannot be written or removed.
bool SetStartupEntry(bool on);
// The Exec= value that starts `program` (desktop entry quoting).
QString DesktopExec(const QString& program);

// Text in the system's character set to Qt and back.
inline QString FromSystemText(const std::string& text)
{
    return QString::fromLocal8Bit(text);
}
inline std::string ToSystemText(const QString& text)
{
    return text.toLocal8Bit().toStdString();
}

}  // namespace orvale::app
