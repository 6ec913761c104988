// SPDX-License-Identifier: GPL-3.0-or-later
// Delivery of a control's notification to its window.
#include "uikit/notification.h"

#include <QWidget>

#include "uikit/window_impl_base.h"

namespace orvale::uikit {

void SendNotify(QWidget* control, const QString& type, qint64 wParam, qint64 lParam, QPoint point)
{
    if (control == nullptr) {
        return;
    }
    for (QWidget* w = control; w != nullptr; w = w->parentWidget()) {
        if (auto* window = qobject_cast<WindowImplBase*>(w)) {
            window->Deliver({type, control->objectName(), control, wParam, lParam, point});
            return;
        }
    }
}

}  // namespace orvale::uikit
