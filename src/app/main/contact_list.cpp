// SPDX-License-Identifier: GPL-3.0-or-later
#include "app/main/contact_list.h"

#include <QHeaderView>
#include <QMouseEvent>

#include "uikit/list_rows.h"
#include "uikit/markup.h"

namespace orvale::app {

namespace {

// Item data of a row: the number it shows (also the row's user data), its type, the contact's
// name (empty on number rows) and the store record.
constexpr int kNumberRole = uikit::kUserDataRole;
// Each row keeps its number, type, name and store record in column 0, so RowContact and FindRecord
// can rebuild a contact from the tree alone, without the store.
constexpr int kTypeRole = Qt::UserRole + 2;
constexpr int kNameRole = Qt::UserRole + 3;
constexpr int kRecordRole = Qt::UserRole + 4;

// A plain function handed to the markup builders, which escape the name and number before they go
// into a row's markup.
QString Escape(const QString& text)
{
    return uikit::EscapeMarkup(text);
}

}  // namespace

CContractersListUI::CContractersListUI(QWidget* parent)
    : QTreeWidget(parent), layout_(QStringLiteral("contact_item"))
{
    // One stretched column with no header; each row's look comes entirely from its item widget.
    setColumnCount(1);
    setHeaderHidden(true);
    header()->setStretchLastSection(true);
    // Expansion is shown by the contact's name image and toggled by a press on the row.
    setRootIsDecorated(false);
    setIndentation(0);
    setItemsExpandable(false);
    setExpandsOnDoubleClick(false);
    setUniformRowHeights(true);
    setSelectionMode(QAbstractItemView::SingleSelection);
    setHorizontalScrollBarPolicy(Qt::ScrollBarAlwaysOff);

    // pressButton_ is set only while mousePressEvent runs the base handler, which emits
    // itemPressed, so it names the button of this press. A left press on a contact with number
    // rows toggles it; every left press then passes on the row's own number, so a number row gives
    // its number and a contact row its first one.
    connect(this, &QTreeWidget::itemPressed, this, [this](QTreeWidgetItem* row) {
        if (pressButton_ != Qt::LeftButton) {
            return;  // a right press only selects the row for the context menu
        }
        if (row->childCount() > 0) {
            SetContactExpanded(row, !row->isExpanded());
        }
        emit numberChosen(RowNumber(row));
    });
    connect(this, &QTreeWidget::itemDoubleClicked, this,
            [this](QTreeWidgetItem* row) { emit numberActivated(RowNumber(row)); });
    // Whatever expands or collapses a row (a press, SetAllExpanded), the name markup is redrawn so
    // its image follows the state.
    connect(this, &QTreeWidget::itemExpanded, this, &CContractersListUI::ShowName);
    connect(this, &QTreeWidget::itemCollapsed, this, &CContractersListUI::ShowName);
}

void CContractersListUI::mousePressEvent(QMouseEvent* event)
{
    // Kept before the base handler, which emits itemPressed from inside, and reset afterwards so
    // it holds a button only while a press is handled.
    pressButton_ = event->button();
    QTreeWidget::mousePressEvent(event);
    pressButton_ = Qt::NoButton;
}

void CContractersListUI::RemoveAll()
{
    clear();
}

QTreeWidgetItem* CContractersListUI::AddContact(const ContactData& contact, int record,
                                                int position)
{
    // PlanContactRows picks the number shown on the contact row and those for number rows; an
    // empty result means the contact has no number and nothing is added.
    const std::optional<ContactRows> rows = PlanContactRows(contact);
    if (!rows) {
        return nullptr;
    }
    // Out-of-range positions append: with 3 contacts, -1 and 7 both give 3, while 1 inserts as the
    // second contact.
    const int at = position < 0 || position > topLevelItemCount() ? topLevelItemCount() : position;
    QTreeWidgetItem* top =
        AddRow(nullptr, at, contact.name, rows->shown, record, !rows->children.empty());
    for (const ContactNumber& number : rows->children) {
        // Number rows have an empty name and the contact's record, and follow the plan's order.
        AddRow(top, top->childCount(), QString(), number, record, false);
    }
    return top;
}

QTreeWidgetItem* CContractersListUI::AddRow(QTreeWidgetItem* parent, int position,
                                            const QString& name, const ContactNumber& number,
                                            int record, bool hasChildren)
{
    auto* item = new QTreeWidgetItem;
    item->setData(0, kNumberRole, number.number);
    item->setData(0, kTypeRole, number.type);
    item->setData(0, kNameRole, name);
    item->setData(0, kRecordRole, record);
    item->setSizeHint(0, QSize(0, kListRowHeight));
    if (parent == nullptr) {
        // The item goes into the tree before its widget, because setItemWidget needs an item that
        // is already in the view.
        insertTopLevelItem(position, item);
    } else {
        parent->insertChild(position, item);
    }
    // A fresh control per row from the "contact_item" layout, fixed to the same height as the
    // item's size hint.
    QWidget* row = layout_.Build(nullptr);
    row->setFixedHeight(kListRowHeight);
    SetRowMarkup(row, "phone", ContactPhoneMarkup(number, Escape));
    setItemWidget(item, 0, row);
    if (hasChildren) {
        item->setChildIndicatorPolicy(QTreeWidgetItem::ShowIndicator);
    }
    // Runs after setItemWidget, since it writes into the row's control.
    ShowName(item);
    return item;
}

void CContractersListUI::ShowName(QTreeWidgetItem* row)
{
    if (QWidget* control = RowControl(row)) {
        // During AddRow the number rows are not yet inserted, so the indicator policy counts as
        // well as the child count.
        const bool hasChildren =
            row->childIndicatorPolicy() == QTreeWidgetItem::ShowIndicator || row->childCount() > 0;
        SetRowMarkup(control, "name",
                     ContactNameMarkup(row->data(0, kNameRole).toString(), hasChildren,
                                       row->isExpanded(), Escape));
    }
}

int CContractersListUI::RemoveContact(QTreeWidgetItem* row)
{
    QTreeWidgetItem* contact = ContactRow(row);
    // Null rows and rows not in this tree give -1; deleting a contact row also deletes its number
    // rows.
    const int position = contact != nullptr ? indexOfTopLevelItem(contact) : -1;
    if (position >= 0) {
        delete takeTopLevelItem(position);
    }
    return position;
}

void CContractersListUI::SetContactExpanded(QTreeWidgetItem* contact, bool expanded)
{
    // Only contact rows, and only on a real change, so no redundant expanded or collapsed signal
    // triggers a redraw.
    if (contact != nullptr && contact->parent() == nullptr && contact->isExpanded() != expanded) {
        contact->setExpanded(expanded);
    }
}

void CContractersListUI::SetAllExpanded(bool expanded)
{
    for (int i = 0; i < topLevelItemCount(); ++i) {
        SetContactExpanded(topLevelItem(i), expanded);
    }
}

QTreeWidgetItem* CContractersListUI::SelectedRow() const
{
    const QList<QTreeWidgetItem*> rows = selectedItems();
    return rows.isEmpty() ? nullptr : rows.first();
}

QTreeWidgetItem* CContractersListUI::ContactRow(QTreeWidgetItem* row)
{
    // In this two-level tree a number row's parent is its contact.
    return row != nullptr && row->parent() != nullptr ? row->parent() : row;
}

QString CContractersListUI::RowNumber(const QTreeWidgetItem* row)
{
    return row != nullptr ? row->data(0, kNumberRole).toString() : QString();
}

int CContractersListUI::RowRecord(const QTreeWidgetItem* row)
{
    return row != nullptr ? row->data(0, kRecordRole).toInt() : 0;
}

QTreeWidgetItem* CContractersListUI::FindRecord(int record) const
{
    // Record 0 never matches, since RowRecord also returns 0 for a null row; only contact rows are
    // compared.
    for (int i = 0; record != 0 && i < topLevelItemCount(); ++i) {
        if (RowRecord(topLevelItem(i)) == record) {
            return topLevelItem(i);
        }
    }
    return nullptr;
}

ContactData CContractersListUI::RowContact(QTreeWidgetItem* row)
{
    ContactData data;
    QTreeWidgetItem* contact = ContactRow(row);
    if (contact == nullptr) {
        return data;
    }
    data.name = contact->data(0, kNameRole).toString();
    data.record = RowRecord(contact);
    auto collect = [&data](const QTreeWidgetItem* item) {
        // Each row's number lands in the field for its type; a type with no field is dropped, and
        // a later row of the same type overwrites an earlier one.
        if (QString* field = data.Number(item->data(0, kTypeRole).toInt())) {
            *field = RowNumber(item);
        }
    };
    // The contact row carries the first number, so it is collected like the number rows.
    collect(contact);
    for (int i = 0; i < contact->childCount(); ++i) {
        collect(contact->child(i));
    }
    return data;
}

}  // namespace orvale::app
