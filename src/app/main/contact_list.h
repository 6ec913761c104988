// SPDX-License-Identifier: GPL-3.0-or-later
// CContractersListUI: the contacts page ("contacter_list"), a two-level tree. Each contact has a
// row showing its name and first number; its further numbers are number rows under it with no
// name, shown while the contact is expanded. Every row carries the contact's store record (its id).
#pragma once

#include <QTreeWidget>

#include "app/logic/list_rules.h"
#include "app/main/list_row_layout.h"

namespace orvale::app {

class CContractersListUI : public QTreeWidget {
    Q_OBJECT

public:
    explicit CContractersListUI(QWidget* parent = nullptr);

    // Empties the tree; expanded states are lost.
    void RemoveAll();
    // Adds the rows of a contact tagged with its store record, collapsed, at the contact position
    // `position` (after the last contact for -1). Returns the contact's row; null for a contact
    // without numbers, which is shown nowhere.
    QTreeWidgetItem* AddContact(const ContactData& contact, int record, int position = -1);
    // Removes every row of the contact a row belongs to; returns the contact's position, -1 when
    // the row is not in the tree.
    int RemoveContact(QTreeWidgetItem* row);
    // Expands or collapses a contact: its name row shows the state and its number rows follow it.
    void SetContactExpanded(QTreeWidgetItem* contact, bool expanded);
    void SetAllExpanded(bool expanded);

    // The selected row, null when none.
    QTreeWidgetItem* SelectedRow() const;
    // The contact row of a row (itself for a contact row).
    static QTreeWidgetItem* ContactRow(QTreeWidgetItem* row);
    // The number a row shows, and its store record.
    static QString RowNumber(const QTreeWidgetItem* row);
    static int RowRecord(const QTreeWidgetItem* row);
    // The contact row tagged with a store record, null when none.
    QTreeWidgetItem* FindRecord(int record) const;
    // The contact a row belongs to as the edit dialog takes it: the name and each row's number in
    // the field of its type.
    static ContactData RowContact(QTreeWidgetItem* row);
    // The row control of a row (labels "name" and "phone").
    QWidget* RowControl(QTreeWidgetItem* row) const { return itemWidget(row, 0); }

signals:
    // A press on a row: its number (a contact with number rows also toggles).
    void numberChosen(const QString& number);
    // A double click: its number, to be dialled.
    void numberActivated(const QString& number);

protected:
    void mousePressEvent(QMouseEvent* event) override;

private:
    QTreeWidgetItem* AddRow(QTreeWidgetItem* parent, int position, const QString& name,
                            const ContactNumber& number, int record, bool hasChildren);
    void ShowName(QTreeWidgetItem* row);

    ListRowLayout layout_;
    Qt::MouseButton pressButton_ = Qt::NoButton;  // of the press being handled
};

}  // namespace orvale::app
