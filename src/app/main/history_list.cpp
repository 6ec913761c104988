// SPDX-License-Identifier: GPL-3.0-or-later
#include "app/main/history_list.h"

#include <QAbstractButton>
#include <QMouseEvent>

#include "app/logic/list_rules.h"
#include "app/logic/main_logic.h"
#include "uikit/list_rows.h"
#include "uikit/markup.h"

namespace orvale::app {

namespace {

// The row's number sits under uikit::kUserDataRole; these two roles hold the store id and the call
// kind.
constexpr int kRecordRole = Qt::UserRole + 2;
constexpr int kKindRole = Qt::UserRole + 3;

}  // namespace

CCallHistroyListUI::CCallHistroyListUI(QWidget* parent)
    : QListWidget(parent), layout_(QStringLiteral("call_histroy_item"))
{
    setSelectionMode(QAbstractItemView::SingleSelection);
    setHorizontalScrollBarPolicy(Qt::ScrollBarAlwaysOff);
    // On a change of the current row, every other row not at normal height shrinks back with its
    // small image, then the new current row grows. Moving from row 2 to row 5, row 2 returns to
    // kListRowHeight and row 5 takes kHistoryRowLargeHeight; a current row of -1 leaves every row
    // small.
    connect(this, &QListWidget::currentRowChanged, this, [this](int current) {
        for (int i = 0; i < count(); ++i) {
            if (item(i)->sizeHint().height() != kListRowHeight && i != current) {
                ShowSize(i, false);
            }
        }
        if (current >= 0) {
            ShowSize(current, true);
        }
    });
    connect(this, &QListWidget::itemPressed, this, [this](QListWidgetItem* row) {
        // Only a left press fills the number; a right press just selects the row for the context
        // menu.
        if (pressButton_ == Qt::LeftButton) {
            emit numberChosen(row->data(uikit::kUserDataRole).toString());
        }
    });
    connect(this, &QListWidget::itemDoubleClicked, this, [this](QListWidgetItem* row) {
        emit numberActivated(row->data(uikit::kUserDataRole).toString());
    });
}

void CCallHistroyListUI::mousePressEvent(QMouseEvent* event)
{
    // Kept while the base handler emits itemPressed, then cleared.
    pressButton_ = event->button();
    QListWidget::mousePressEvent(event);
    pressButton_ = Qt::NoButton;
}

void CCallHistroyListUI::RemoveAll()
{
    clear();
}

void CCallHistroyListUI::AddRecord(const HistoryRow& record)
{
    // Created with the list as parent, so each record is appended after the rows already shown.
    auto* item = new QListWidgetItem(this);
    item->setData(uikit::kUserDataRole, record.number);
    item->setData(kRecordRole, record.record);
    item->setData(kKindRole, record.kind);
    item->setSizeHint(QSize(0, kListRowHeight));

    QWidget* row = layout_.Build(nullptr);
    SetRowMarkup(row, "icon", HistoryIconMarkup(record.kind, false));
    SetRowMarkup(row, "phone", HistoryPhoneMarkup(record.type, record.number, uikit::EscapeMarkup));
    SetRowText(row, "name", record.name);
    SetRowText(row, "date", record.date);
    SetRowText(row, "talk_time", FormatCallTime(record.duration));
    // An unnamed record hides the name label and shows the button that saves its number as a
    // contact.
    const bool named = !record.name.isEmpty();
    if (auto* name = row->findChild<QWidget*>(QStringLiteral("name"))) {
        name->setVisible(named);
    }
    if (auto* add = row->findChild<QAbstractButton*>(QStringLiteral("add_user_button"))) {
        add->setVisible(!named);
        // The number and file are copied into the buttons' lambdas, since record is only borrowed
        // for this call.
        const QString number = record.number;
        connect(add, &QAbstractButton::clicked, this,
                [this, number] { emit addContactRequested(number); });
    }
    if (auto* play = row->findChild<QAbstractButton*>(QStringLiteral("record_btn"))) {
        play->setVisible(!record.recordFile.isEmpty());
        const QString file = record.recordFile;
        connect(play, &QAbstractButton::clicked, this,
                [this, file] { emit recordingRequested(file); });
    }
    setItemWidget(item, row);
}

void CCallHistroyListUI::ShowSize(int row, bool large)
{
    QListWidgetItem* entry = item(row);
    // Height and image change together, so a large row always carries the large direction image.
    entry->setSizeHint(QSize(0, large ? kHistoryRowLargeHeight : kListRowHeight));
    if (QWidget* control = RowControl(row)) {
        SetRowMarkup(control, "icon", HistoryIconMarkup(entry->data(kKindRole).toInt(), large));
    }
}

void CCallHistroyListUI::RemoveSelected()
{
    if (const int row = SelectedRow(); row >= 0) {
        // takeItem removes the row from the list; deleting it frees the item, and its row widget
        // goes with it.
        delete takeItem(row);
    }
}

void CCallHistroyListUI::RemoveRecord(int record)
{
    // Stops at the first row showing the record; nothing happens when none does.
    for (int i = 0; i < count(); ++i) {
        if (RowRecord(i) == record) {
            delete takeItem(i);
            return;
        }
    }
}

int CCallHistroyListUI::SelectedRow() const
{
    const QList<QListWidgetItem*> rows = selectedItems();
    return rows.isEmpty() ? -1 : row(rows.first());
}

QString CCallHistroyListUI::RowNumber(int row) const
{
    const QListWidgetItem* entry = item(row);
    // A row out of range has no item and gives an empty number, 0 as record and no control.
    return entry != nullptr ? entry->data(uikit::kUserDataRole).toString() : QString();
}

int CCallHistroyListUI::RowRecord(int row) const
{
    const QListWidgetItem* entry = item(row);
    return entry != nullptr ? entry->data(kRecordRole).toInt() : 0;
}

QWidget* CCallHistroyListUI::RowControl(int row) const
{
    QListWidgetItem* entry = item(row);
    return entry != nullptr ? itemWidget(entry) : nullptr;
}

}  // namespace orvale::app
