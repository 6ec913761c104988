// SPDX-License-Identifier: GPL-3.0-or-later
// PopupMenu: a menu built per use from item records; a chosen item posts its command number to
// the owner window (the main window's dispatcher).
#pragma once

#include <QMenu>
#include <QPoint>
#include <QString>
#include <vector>

namespace orvale::uikit {

struct MenuItem {
    QString text;
    int command = 0;
    bool enabled = true;
    bool selected = false;   // a tick is shown
    bool separator = false;  // a separator line follows the item
    int parent = -1;         // index of the parent item in the list; -1 for the top level
    QString icon;            // image file name of the layouts, may be empty
};

class PopupMenu : public QMenu {
    Q_OBJECT

public:
    // Placement flags: the menu's right edge, or its bottom edge, at the given point.
    static constexpr int kRightAtPoint = 8;
    static constexpr int kBottomAtPoint = 16;

    // Builds the menu. Items whose parent index is not an earlier item are put on the top level.
    PopupMenu(QObject* owner, const std::vector<MenuItem>& items, QWidget* parent = nullptr);

    // Shows the menu at `point` (global) and returns at once; the menu deletes itself on close.
    void Show(QPoint point, int flags);

    // The top-left corner for a menu of `size` shown at `point` with `flags`.
    static QPoint PlacedAt(QPoint point, QSize size, int flags);

    // The action of a command, searching submenus too; null when none.
    QAction* FindCommand(int command) const;

private:
    QObject* owner_;
};

}  // namespace orvale::uikit
