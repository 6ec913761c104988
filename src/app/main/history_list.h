// SPDX-License-Identifier: GPL-3.0-or-later
// CCallHistroyListUI: the call-history page ("history_list"). One row per call record with its
// direction image, name (or a button to save the number as a contact), number, date, talk time and
// a button for its recording. The selected row is shown large with the large direction image.
#pragma once

#include <QListWidget>

#include "app/main/list_row_layout.h"

namespace orvale::app {

// A call record as its row shows it.
struct HistoryRow {
    int record = 0;  // store id
    int type = 0;    // number type
    int kind = 0;    // 0 outgoing, 1 incoming answered, 2 incoming missed
    int duration = 0;
    QString name;  // the record's name, else the name of the contact having the number
    QString number;
    QString date;
    QString recordFile;  // empty when the call was not recorded
};

class CCallHistroyListUI : public QListWidget {
    Q_OBJECT

public:
    explicit CCallHistroyListUI(QWidget* parent = nullptr);

    void RemoveAll();
    void AddRecord(const HistoryRow& record);
    // Removes the selected row.
    void RemoveSelected();
    // Removes the row of a store record, when it is shown.
    void RemoveRecord(int record);

    // The selected row, -1 when none.
    int SelectedRow() const;
    QString RowNumber(int row) const;
    int RowRecord(int row) const;
    QWidget* RowControl(int row) const;

signals:
    // A press on a row and a double click: its number.
    void numberChosen(const QString& number);
    void numberActivated(const QString& number);
    // The row's "add_user_button": save its number as a contact.
    void addContactRequested(const QString& number);
    // The row's "record_btn": show the recording file.
    void recordingRequested(const QString& file);

protected:
    void mousePressEvent(QMouseEvent* event) override;

private:
    void ShowSize(int row, bool large);

    ListRowLayout layout_;
    Qt::MouseButton pressButton_ = Qt::NoButton;  // of the press being handled
};

}  // namespace orvale::app
