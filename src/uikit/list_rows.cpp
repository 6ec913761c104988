// SPDX-License-Identifier: GPL-3.0-or-later
// Markup rows, user data and the row event callback of lists.
#include "uikit/list_rows.h"

#include <QAbstractItemView>
#include <QAbstractTextDocumentLayout>
#include <QApplication>
#include <QListWidget>
#include <QMouseEvent>
#include <QPainter>
#include <QTextDocument>

#include "uikit/markup.h"

namespace orvale::uikit {
namespace {

// paint and sizeHint both lay out through this, so the measured and the drawn text share the same
// font, 2-pixel margin and translated markup.
void LayOut(QTextDocument* document, const QStyleOptionViewItem& option, const QString& markup)
{
    document->setDefaultFont(option.font);
    document->setDocumentMargin(2);
    document->setHtml(MarkupToRichText(markup));
}

}  // namespace

void MarkupDelegate::paint(QPainter* painter, const QStyleOptionViewItem& option,
                           const QModelIndex& index) const
{
    QStyleOptionViewItem item = option;
    initStyleOption(&item, index);
    // The markup is kept and the item's text cleared, so the style draws background, selection and
    // icon but not the raw markup.
    const QString markup = item.text;
    item.text.clear();
    QStyle* style = item.widget != nullptr ? item.widget->style() : QApplication::style();
    style->drawControl(QStyle::CE_ItemViewItem, &item, painter, item.widget);

    QTextDocument document;
    LayOut(&document, item, markup);
    const QRect area = style->subElementRect(QStyle::SE_ItemViewItemText, &item, item.widget);
    QAbstractTextDocumentLayout::PaintContext context;
    context.palette = item.palette;
    // Selected rows take the highlighted text colour so the text stays readable on the selection
    // background.
    const bool selected = (item.state & QStyle::State_Selected) != 0;
    context.palette.setColor(
        QPalette::Text, item.palette.color(selected ? QPalette::HighlightedText : QPalette::Text));
    painter->save();
    // The text is centred vertically in the text area; a document taller than the area starts at
    // its top. Example: area height 30, document height 20, offset (30 - 20) / 2 = 5.
    const int top = area.top() + std::max(0, (area.height() - int(document.size().height())) / 2);
    painter->translate(area.left(), top);
    // The clip rectangle is given in the translated coordinates, so the area is shifted back to
    // the origin.
    painter->setClipRect(area.translated(-area.left(), -top));
    document.documentLayout()->draw(painter, context);
    painter->restore();
}

QSize MarkupDelegate::sizeHint(const QStyleOptionViewItem& option, const QModelIndex& index) const
{
    QStyleOptionViewItem item = option;
    initStyleOption(&item, index);
    QTextDocument document;
    LayOut(&document, item, item.text);
    const QSize base = QStyledItemDelegate::sizeHint(option, index);
    // The width is the document's ideal width; the height is the larger of the style's own row
    // height and the document's height.
    return {int(document.idealWidth()), std::max(base.height(), int(document.size().height()))};
}

QListWidgetItem* AddMarkupRow(QListWidget* list, const QString& markup, const QString& userData)
{
    // The delegate is installed on the first row only; any other delegate the list had is
    // replaced.
    if (qobject_cast<MarkupDelegate*>(list->itemDelegate()) == nullptr) {
        list->setItemDelegate(new MarkupDelegate(list));
    }
    auto* item = new QListWidgetItem(markup, list);
    item->setData(kUserDataRole, userData);
    return item;
}

QString RowUserData(const QModelIndex& index)
{
    return index.data(kUserDataRole).toString();
}

ListRowEvents::ListRowEvents(QAbstractItemView* view, Callback callback)
    : QObject(view), view_(view), callback_(std::move(callback))
{
    // Mouse tracking makes MouseMove arrive without a button held, so the callback sees hovering.
    view_->viewport()->setMouseTracking(true);
    view_->viewport()->installEventFilter(this);
}

bool ListRowEvents::eventFilter(QObject* watched, QEvent* event)
{
    switch (event->type()) {
        case QEvent::MouseMove:
        case QEvent::MouseButtonPress:
        case QEvent::MouseButtonRelease:
        case QEvent::MouseButtonDblClick: {
            const QPoint pos = static_cast<QMouseEvent*>(event)->position().toPoint();
            callback_(event->type(), view_->indexAt(pos));
            break;
        }
        case QEvent::Enter:
        case QEvent::Leave:
            // Enter and Leave carry no position, so they are reported with an invalid index.
            callback_(event->type(), {});
            break;
        default:
            break;
    }
    // Events are never consumed, so the list still handles each one after the callback.
    return QObject::eventFilter(watched, event);
}

}  // namespace orvale::uikit
