// SPDX-License-Identifier: GPL-3.0-or-later
// Suggestions: the main window's number suggestions. It keeps the entries built from the account's
// calls and contacts, shows those matching the number field in "auto_complite_list" (the info
// area when none match), and hands a picked row's number to the field or to dialling.
#pragma once

#include <QObject>
#include <QStringList>

namespace orvale::app {

class MainPanel;

class Suggestions : public QObject {
    Q_OBJECT

public:
    explicit Suggestions(MainPanel& window);

    // Rebuilds the entries from the user store (after login, calls, contact changes).
    void Refresh();
    // Forgets the entries and empties the list (logout).
    void Clear();
    const QStringList& Entries() const { return entries_; }
    // Shows the entries matching the number field.
    void Update();
    // A click on row `row` of the list puts its number into the field; `dial` also dials it.
    void Pick(int row, bool dial);

private:
    MainPanel& window_;
    QStringList entries_;
};

}  // namespace orvale::app
