// SPDX-License-Identifier: GPL-3.0-or-later
// Loads the skin's layouts the way the program does: from the /skin resources, with QUiLoader and
// the client's style sheet applied to the whole application.
#pragma once

#include <QString>
#include <QStringList>
#include <QWidget>
#include <memory>

namespace skin_test {

// Every layout file of the skin, by base name.
const QStringList& LayoutNames();

// Creates the one QApplication of the process (offscreen unless QT_QPA_PLATFORM says otherwise),
// with the skin's style sheet applied.
void EnsureApplication();

// Collects Qt's warnings and errors while it is alive.
class MessageCapture {
public:
    MessageCapture();
    ~MessageCapture();
    MessageCapture(const MessageCapture&) = delete;
    MessageCapture& operator=(const MessageCapture&) = delete;
    const QStringList& Messages() const;
};

// Builds the layout ":/skin/<name>.ui"; null when it cannot be read or built.
std::unique_ptr<QWidget> LoadLayout(const QString& name);

// Reads a resource file as UTF-8 text (empty when missing).
QString ReadResource(const QString& path);

}  // namespace skin_test
