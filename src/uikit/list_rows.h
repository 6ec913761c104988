// SPDX-License-Identifier: GPL-3.0-or-later
// List rows of the program's lists: rows carry a user-data text (a number, a raw suggestion
// entry), show kit markup, and a list may have an event callback that sees the mouse events of its
// rows before the list handles them. Selection, hover, keys and "itemclick"/"itemactivate"/
// "menu" notifications are the list view's and the window base's.
#pragma once

#include <QEvent>
#include <QModelIndex>
#include <QObject>
#include <QStyledItemDelegate>
#include <functional>

class QAbstractItemView;
class QListWidget;
class QListWidgetItem;

namespace orvale::uikit {

// The role that holds a row's user-data text.
inline constexpr int kUserDataRole = Qt::UserRole + 1;

// Draws rows whose display text is kit markup.
class MarkupDelegate : public QStyledItemDelegate {
    Q_OBJECT

public:
    using QStyledItemDelegate::QStyledItemDelegate;
    void paint(QPainter* painter, const QStyleOptionViewItem& option,
               const QModelIndex& index) const override;
    QSize sizeHint(const QStyleOptionViewItem& option, const QModelIndex& index) const override;
};

// Adds a row showing `markup` with `userData` as its user-data text; the list gets a
// MarkupDelegate on first use. Returns the row's item.
QListWidgetItem* AddMarkupRow(QListWidget* list, const QString& markup, const QString& userData);

// The user-data text of a row, empty when it has none.
QString RowUserData(const QModelIndex& index);

// The event callback of a list: mouse move, enter, leave, press, release and double click over
// the list's rows, with the row under the pointer (invalid when none), before the list's own
// handling.
class ListRowEvents : public QObject {
    Q_OBJECT

public:
    using Callback = std::function<void(QEvent::Type, const QModelIndex&)>;

    // Attaches to `view` (and is owned by it).
    ListRowEvents(QAbstractItemView* view, Callback callback);

protected:
    bool eventFilter(QObject* watched, QEvent* event) override;

private:
    QAbstractItemView* view_;
    Callback callback_;
};

}  // namespace orvale::uikit
