// SPDX-License-Identifier: GPL-3.0-or-later
// Windows of a fixed size (the settings dialog, the lock window) show no maximise or restore
// button, whatever state the window base last gave them.
#pragma once

#include <QAbstractButton>

#include "uikit/window_impl_base.h"

namespace orvale::app {

inline void HideMaximizeButtons(const uikit::WindowImplBase& window)
{
    for (const char* name : {"maxbtn", "restorebtn"}) {
        if (auto* button = window.Find<QAbstractButton>(QString::fromLatin1(name))) {
            button->hide();
        }
    }
}

}  // namespace orvale::app
