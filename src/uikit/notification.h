// SPDX-License-Identifier: GPL-3.0-or-later
// Notifications: what a control tells its window, as (type, sender name) with two numbers.
#pragma once

#include <QPoint>
#include <QPointer>
#include <QString>

class QWidget;

namespace orvale::uikit {

// The notification types the windows handle.
namespace notify {
inline constexpr char kWindowInit[] = "windowinit";
inline constexpr char kClick[] = "click";
inline constexpr char kSelectChanged[] = "selectchanged";
inline constexpr char kItemSelect[] = "itemselect";      // wParam new index, lParam old index
inline constexpr char kItemClick[] = "itemclick";        // wParam row
inline constexpr char kItemActivate[] = "itemactivate";  // wParam row
inline constexpr char kMenu[] = "menu";                  // point: global position
inline constexpr char kValueChanged[] = "valuechanged";  // wParam value
inline constexpr char kKeyChar[] = "keychar";            // wParam character code
inline constexpr char kTimer[] = "timer";                // wParam timer id
inline constexpr char kReturn[] = "return";
inline constexpr char kTextChanged[] = "textchanged";
}  // namespace notify

struct Notification {
    QString type;
    QString sender;             // object name of the control, empty for the window itself
    QPointer<QWidget> control;  // the control, null for the window itself
    qint64 wParam = 0;
    qint64 lParam = 0;
    QPoint point;
};

// Delivers a notification from `control` to the window it sits in, at once (nothing happens when
// that window is not a kit window).
void SendNotify(QWidget* control, const QString& type, qint64 wParam = 0, qint64 lParam = 0,
                QPoint point = {});

}  // namespace orvale::uikit
