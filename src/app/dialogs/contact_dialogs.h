// SPDX-License-Identifier: GPL-3.0-or-later
// The add-contact ("user_add") and edit-contact ("user_edit") dialogs: five edits for the name and
// the four numbers. "btn_ok" hands the contact to the owner and closes, unless the name is empty;
// "btn_cancel" and "closebtn" close without handing anything.
#pragma once

#include "app/logic/list_rules.h"
#include "uikit/window_impl_base.h"

namespace orvale::app {

class ContactDialog : public uikit::WindowImplBase {
    Q_OBJECT

public:
    // Builds the dialog, centres it on its owner and runs it modally; 1 when a contact was handed
    // over, 0 when the dialog was closed without.
    int Run();

signals:
    // The contact entered, sent before the dialog closes; the edit dialog's carries its record.
    void contactSaved(const ContactData& contact);

protected:
    ContactDialog(const QString& layout, QWidget* owner, ContactData contact);

    void InitWindow() override;
    void Notify(const uikit::Notification& notification) override;
    void reject() override;
    // Puts the dialog's contact into the edits.
    void ShowContact();
    const ContactData& Contact() const { return contact_; }

private:
    void HideSizeButtons();
    void Save();
    QString EditText(const char* name) const;

    ContactData contact_;
};

// Adds a contact; a given number is put into "cellphone".
class AddUserDialog : public ContactDialog {
    Q_OBJECT

public:
    explicit AddUserDialog(QWidget* owner, const QString& number = {});

protected:
    void InitWindow() override;
};

// Shows and changes a stored contact.
class EditUserDialog : public ContactDialog {
    Q_OBJECT

public:
    EditUserDialog(QWidget* owner, const ContactData& contact);

protected:
    void Notify(const uikit::Notification& notification) override;
};

}  // namespace orvale::app
