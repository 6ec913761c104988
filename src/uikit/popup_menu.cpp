// SPDX-License-Identifier: GPL-3.0-or-later
// PopupMenu over QMenu.
#include "uikit/popup_menu.h"

#include <QPointer>

#include "uikit/markup.h"
#include "uikit/window_impl_base.h"

namespace orvale::uikit {

PopupMenu::PopupMenu(QObject* owner, const std::vector<MenuItem>& items, QWidget* parent)
    : QMenu(parent), owner_(owner)
{
    // The menu is built anew for each use and frees itself when closed.
    setAttribute(Qt::WA_DeleteOnClose);
    std::vector<QAction*> actions(items.size(), nullptr);
    std::vector<QMenu*> submenus(items.size(), nullptr);
    for (size_t i = 0; i < items.size(); ++i) {
        const MenuItem& item = items[i];
        QMenu* into = this;
        // Only an earlier item can be a parent, since its action must already exist. Example: item
        // 2 with parent 0 goes into a submenu of item 0; item 2 with parent 5 goes on the top
        // level.
        if (item.parent >= 0 && static_cast<size_t>(item.parent) < i) {
            const auto p = static_cast<size_t>(item.parent);
            if (submenus[p] == nullptr) {
                // The submenu is made when the first child arrives and hung on the parent's
                // action.
                submenus[p] = new QMenu(this);
                actions[p]->setMenu(submenus[p]);
            }
            into = submenus[p];
        }
        QAction* action = into->addAction(item.text);
        action->setData(item.command);
        action->setEnabled(item.enabled);
        // A selected item shows a tick instead of its icon.
        if (item.selected) {
            action->setCheckable(true);
            action->setChecked(true);
        } else if (!item.icon.isEmpty()) {
            const QString path = SkinImagePath(item.icon);
            if (!path.isEmpty()) {
                action->setIcon(QIcon(path));
            }
        }
        const int command = item.command;
        // The owner is held by QPointer, so a command chosen after the owner is destroyed reaches
        // PostCommand as null and is dropped.
        QPointer<QObject> target(owner_);
        connect(action, &QAction::triggered, this,
                [target, command] { PostCommand(target, command); });
        if (item.separator) {
            into->addSeparator();
        }
        actions[i] = action;
    }
}

QPoint PopupMenu::PlacedAt(QPoint point, QSize size, int flags)
{
    QPoint topLeft = point;
    // Example: point (500, 300), size 200 x 100, both flags give top-left (300, 200); no flags
    // leave the corner at the point.
    if ((flags & kRightAtPoint) != 0) {
        topLeft.rx() -= size.width();
    }
    if ((flags & kBottomAtPoint) != 0) {
        topLeft.ry() -= size.height();
    }
    return topLeft;
}

void PopupMenu::Show(QPoint point, int flags)
{
    popup(PlacedAt(point, sizeHint(), flags));
    activateWindow();
}

QAction* PopupMenu::FindCommand(int command) const
{
    // findChildren searches recursively, so actions of submenus are found too; actions that open a
    // submenu and separators never match.
    for (QAction* action : findChildren<QAction*>()) {
        if (action->menu() == nullptr && !action->isSeparator() &&
            action->data().toInt() == command) {
            return action;
        }
    }
    return nullptr;
}

}  // namespace orvale::uikit
