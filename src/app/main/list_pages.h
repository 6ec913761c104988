// SPDX-License-Identifier: GPL-3.0-or-later
// ListPages: the main window's contacts and call-history pages. It fills both lists from the
// account's user store, hands their numbers to the number field and to dialling, runs the pages'
// commands (call, add, edit and delete contacts, delete records, expand and collapse, save a record
// as a contact, the history filter) and their context menus, and opens the contact dialogs.
#pragma once

#include <QObject>
#include <QPoint>

#include "app/logic/list_rules.h"

class QWidget;

namespace orvale::app {

class CContractersListUI;
class CCallHistroyListUI;
class MainPanel;

class ListPages : public QObject {
    Q_OBJECT

public:
    // The two lists of the window's layout; either may be missing, and its steps are skipped.
    explicit ListPages(MainPanel* window);
    ~ListPages() override;

    // The builder callback's part: "contacter_list" and "history_list" as the program's lists,
    // null for every other control.
    static QWidget* CreateList(const QString& name, QWidget* parent);

    CContractersListUI* Contacts() const { return contacts_; }
    CCallHistroyListUI* History() const { return history_; }
    int Filter() const { return filter_; }

    // After a login: every record shown again, both lists filled.
    void Fill();
    // When the registration is cleared: both lists emptied.
    void Clear();
    void LoadContacts();
    // The history for the current filter and the setting "view_cdr_count".
    void LoadHistory();
    // The history and the window's suggestion entries, after any change of contacts or records.
    void Refresh();

    // Runs one of the pages' commands; false for any other command.
    bool HandleCommand(int command);
    // The context menu of the page shown (none on the dial pad), at a global position.
    void OpenMenu(QPoint at);

    // The contact dialogs, run modally.
    void OpenAddDialog(const QString& number);
    void OpenEditDialog();
    // What the dialogs hand over: a new contact, or the changed one with its record.
    void AddContact(const ContactData& contact);
    void UpdateContact(const ContactData& contact);

private:
    int CurrentPage() const;
    void SetPhoneNumber(const QString& number);
    void CallSelected();
    void DeleteSelectedContact();
    void DeleteSelectedRecord();
    void DeleteAllRecords();

    MainPanel* window_;
    CContractersListUI* contacts_ = nullptr;
    CCallHistroyListUI* history_ = nullptr;
    int filter_;
};

}  // namespace orvale::app
