// SPDX-License-Identifier: GPL-3.0-or-later
#include "app/dialogs/contact_dialogs.h"

#include <QEvent>
#include <QLineEdit>

#include "app/dialogs/message_box.h"

namespace orvale::app {

namespace {

// The edits of the dialogs and the contact field each one holds.
struct Field {
    // Object name of the QLineEdit in the dialog's layout.
    const char* edit;
    // Pointer to member, so ShowContact and Save copy every field in one loop, in either
    // direction.
    QString ContactData::*member;
};
// The contact's record is not listed; Save copies it from the held contact instead.
constexpr Field kFields[] = {
    {"name", &ContactData::name},          {"cellphone", &ContactData::mobile},
    {"officephone", &ContactData::office}, {"homephone", &ContactData::home},
    {"vantora", &ContactData::service},
};

// Run's results: kSaved comes only from Save, kClosed from every other way out, including a failed
// Create.
constexpr int kSaved = 1;
constexpr int kClosed = 0;

}  // namespace

ContactDialog::ContactDialog(const QString& layout, QWidget* owner, ContactData contact)
    : WindowImplBase(layout,
                     Style{.topMost = false,
                           .toolWindow = true,
                           .applicationWindow = false,
                           .canMaximize = false,
                           .escape = EscapeKey::Close},
                     owner),
      contact_(std::move(contact))
{
}

int ContactDialog::Run()
{
    if (!Create()) {
        return kClosed;
    }
    CentreOn(parentWidget());
    return DoModal();
}

void ContactDialog::InitWindow()
{
    HideSizeButtons();
}

void ContactDialog::HideSizeButtons()
{
    // A contact dialog keeps its size: only its close button shows in the caption.
    for (const char* name : {"minbtn", "maxbtn", "restorebtn"}) {
        if (auto* button = Find<QWidget>(QString::fromLatin1(name))) {
            button->hide();
        }
    }
}

// An edit missing from the layout is skipped and its field is not shown.
void ContactDialog::ShowContact()
{
    for (const Field& field : kFields) {
        if (auto* edit = Find<QLineEdit>(QString::fromLatin1(field.edit))) {
            edit->setText(contact_.*field.member);
        }
    }
}

// A missing edit reads as an empty string, so a layout without "name" can never be saved.
QString ContactDialog::EditText(const char* name) const
{
    const auto* edit = Find<QLineEdit>(QString::fromLatin1(name));
    return edit != nullptr ? edit->text() : QString();
}

void ContactDialog::Notify(const uikit::Notification& notification)
{
    if (notification.type != QLatin1String(uikit::notify::kClick)) {
        return;
    }
    // Clicks from any other sender are ignored.
    if (notification.sender == u"btn_ok") {
        Save();
    } else if (notification.sender == u"btn_cancel" || notification.sender == u"closebtn") {
        Close(kClosed);
    }
}

void ContactDialog::reject()
{
    // Escape and a system close leave like "btn_cancel".
    Close(kClosed);
}

// The contact is rebuilt from the edits, not from contact_, so clearing an edit saves an empty
// field.
void ContactDialog::Save()
{
    ContactData saved;
    for (const Field& field : kFields) {
        saved.*field.member = EditText(field.edit);
    }
    // With an empty name a message box is shown and the dialog stays open; no signal is sent.
    if (saved.name.isEmpty()) {
        ShowMessageBox(this, QStringLiteral("联系人名称不能为空 !"), QStringLiteral("信息不全"),
                       kMbOk);
        return;
    }
    // The record is never edited; copying it keeps the edit dialog's contact pointing at the
    // stored entry, while the add dialog's stays 0.
    saved.record = contact_.record;
    // Sent before Close so receivers act while the dialog still exists; Close(kSaved) then makes
    // Run return 1.
    emit contactSaved(saved);
    Close(kSaved);
}

// Starts with every text field empty except the given number, which Contact().mobile then holds,
// and a record of 0.
AddUserDialog::AddUserDialog(QWidget* owner, const QString& number)
    : ContactDialog(QStringLiteral("user_add"), owner, {QString(), number, {}, {}, {}, 0})
{
}

void AddUserDialog::InitWindow()
{
    ContactDialog::InitWindow();
    // Without a number the edits keep what the layout gives them.
    if (!Contact().mobile.isEmpty()) {
        ShowContact();
    }
}

EditUserDialog::EditUserDialog(QWidget* owner, const ContactData& contact)
    : ContactDialog(QStringLiteral("user_edit"), owner, contact)
{
}

void EditUserDialog::Notify(const uikit::Notification& notification)
{
    // The edit dialog fills its edits on the window-init notification, which is not passed on to
    // the base handler.
    if (notification.type == QLatin1String(uikit::notify::kWindowInit)) {
        ShowContact();
        return;
    }
    ContactDialog::Notify(notification);
}

}  // namespace orvale::app
