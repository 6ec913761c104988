// SPDX-License-Identifier: GPL-3.0-or-later
// The one QApplication of a GUI test program, on the offscreen platform unless the test's
// environment names another.
#pragma once

#include <QApplication>
#include <QCoreApplication>
#include <QDeadlineTimer>
#include <functional>

namespace orvale::test {

inline QApplication& GuiApp()
{
    static int argc = 1;
    static char name[] = "orvale-gui-test";
    static char* argv[] = {name, nullptr};
    static QApplication* app = [] {
        if (qEnvironmentVariableIsEmpty("QT_QPA_PLATFORM")) {
            qputenv("QT_QPA_PLATFORM", "offscreen");
        }
        return new QApplication(argc, argv);
    }();
    return *app;
}

// Runs the event loop until `done` holds or `milliseconds` pass; returns `done()`.
inline bool WaitFor(const std::function<bool()>& done, int milliseconds = 5000)
{
    QDeadlineTimer deadline(milliseconds);
    while (!done() && !deadline.hasExpired()) {
        QCoreApplication::processEvents(QEventLoop::AllEvents, 20);
    }
    return done();
}

}  // namespace orvale::test
