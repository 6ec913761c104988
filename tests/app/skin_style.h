// SPDX-License-Identifier: GPL-3.0-or-later
// In-process window tests: the client's style sheet, as the program sets it at start, so that
// screenshots show the windows as users see them.
#pragma once

#include <QApplication>
#include <QFile>

namespace orvale::test {

inline void UseSkinStyle()
{
    QFile sheet(QStringLiteral(":/skin/orvale.qss"));
    if (qApp->styleSheet().isEmpty() && sheet.open(QIODevice::ReadOnly)) {
        qApp->setStyleSheet(QString::fromUtf8(sheet.readAll()));
    }
}

}  // namespace orvale::test
