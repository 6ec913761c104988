// SPDX-License-Identifier: GPL-3.0-or-later
#include "app/main/list_pages.h"

#include <QLineEdit>
#include <QStackedWidget>
#include <type_traits>

#include "app/dialogs/contact_dialogs.h"
#include "app/dialogs/message_box.h"
#include "app/logic/main_logic.h"
#include "app/main/contact_list.h"
#include "app/main/history_list.h"
#include "app/main/main_panel.h"
#include "app/shell/commands.h"
#include "app/shell/shell_ops.h"
#include "data/app_settings.h"
#include "data/text_limits.h"
#include "data/user_store.h"
#include "uikit/popup_menu.h"

namespace orvale::app {

namespace {

UserStore& Store()
{
    return UserStore::Instance();
}

ContactRecord* ContactRecordById(int id)
{
    // A linear scan by id; id 0 never matches. Callers check that the store is open first.
    for (int i = 0; id != 0 && i < Store().GetContactCount(); ++i) {
        if (ContactRecord* contact = Store().GetContactAt(i); contact->id == id) {
            return contact;
        }
    }
    return nullptr;
}

CallRecord* CallRecordById(int id)
{
    for (int i = 0; id != 0 && i < Store().GetCallRecordCount(); ++i) {
        if (CallRecord* call = Store().GetCallRecordAt(i); call->id == id) {
            return call;
        }
    }
    return nullptr;
}

QString Text(const std::string& text)
{
    return QString::fromStdString(text);
}

std::string StoredText(const QString& text)
{
    // Each field is cut to kShortTextMax before it goes into the store.
    return CutText(text.toStdString(), kShortTextMax);
}

ContactData DataOf(const ContactRecord& contact)
{
    // The order follows ContactData: name, mobile, office, home, service address, then the store
    // id.
    return {Text(contact.name), Text(contact.mobile),  Text(contact.office),
            Text(contact.home), Text(contact.sip_url), contact.id};
}

bool Confirmed(QWidget* owner, const char* question, const char* title)
{
    // Only Yes confirms; any other answer counts as No.
    return ShowMessageBox(owner, QString::fromUtf8(question), QString::fromUtf8(title), kMbYesNo) ==
           kIdYes;
}

}  // namespace

// Either list may be absent from the window's layout and then stays null, so every method checks
// it.
ListPages::ListPages(MainPanel* window)
    : window_(window),
      contacts_(window->Find<CContractersListUI>(QStringLiteral("contacter_list"))),
      history_(window->Find<CCallHistroyListUI>(QStringLiteral("history_list"))),
      filter_(kCmdFilterAll)
{
    // Both lists: a press puts the row's number into the number field, a double click dials it.
    auto wire = [this](auto* list) {
        using List = std::remove_pointer_t<decltype(list)>;
        // One generic lambda serves both lists, which declare the same two signals.
        connect(list, &List::numberChosen, this, &ListPages::SetPhoneNumber);
        connect(list, &List::numberActivated, window_, &MainPanel::DialNumber);
    };
    if (contacts_ != nullptr) {
        wire(contacts_);
    }
    if (history_ != nullptr) {
        wire(history_);
        connect(history_, &CCallHistroyListUI::addContactRequested, this,
                [this](const QString& number) {
                    // Refresh afterwards so history rows pick up the new contact's name and the
                    // suggestions follow.
                    OpenAddDialog(number);
                    Refresh();
                });
        connect(history_, &CCallHistroyListUI::recordingRequested, this,
                [](const QString& file) { SelectInFileManager(file); });
    }
}

ListPages::~ListPages() = default;

QWidget* ListPages::CreateList(const QString& name, QWidget* parent)
{
    // Builds the custom controls the layout names; any other name gives null.
    if (name == u"contacter_list") {
        return new CContractersListUI(parent);
    }
    if (name == u"history_list") {
        return new CCallHistroyListUI(parent);
    }
    return nullptr;
}

void ListPages::Fill()
{
    // Filling always starts with the unfiltered history.
    filter_ = kCmdFilterAll;
    LoadContacts();
    LoadHistory();
}

void ListPages::Clear()
{
    if (contacts_ != nullptr) {
        contacts_->RemoveAll();
    }
    if (history_ != nullptr) {
        history_->RemoveAll();
    }
}

void ListPages::LoadContacts()
{
    if (contacts_ == nullptr) {
        return;
    }
    // The lists are emptied even when the store is closed, so after a logout they stay empty.
    contacts_->RemoveAll();
    if (!Store().IsUserStoreOpen()) {
        return;
    }
    for (int i = 0; i < Store().GetContactCount(); ++i) {
        const ContactRecord* contact = Store().GetContactAt(i);
        // Contacts are appended in store order; one without numbers gets no row.
        contacts_->AddContact(DataOf(*contact), contact->id);
    }
}

void ListPages::LoadHistory()
{
    if (history_ == nullptr) {
        return;
    }
    history_->RemoveAll();
    if (!Store().IsUserStoreOpen()) {
        return;
    }
    // HistoryPositions picks store positions by status and filter_, at most the configured count.
    const int limit = AppSettings::Instance().GetInt(kHistoryCountKey, kHistoryCountDefault);
    const std::vector<int> shown = HistoryPositions(
        Store().GetCallRecordCount(), [](int i) { return Store().GetCallRecordAt(i)->status; },
        limit, filter_);
    for (int position : shown) {
        const CallRecord* call = Store().GetCallRecordAt(position);
        HistoryRow row{
            call->id,         call->type,         call->status,           call->duration,
            Text(call->name), Text(call->number), Text(call->start_date), Text(call->record_path)};
        // A record without its own name borrows the name of a contact having its number.
        if (row.name.isEmpty()) {
            if (const ContactRecord* owner = Store().FindContactByNumber(call->number)) {
                row.name = Text(owner->name);
            }
        }
        history_->AddRecord(row);
    }
}

void ListPages::Refresh()
{
    // Only history is reloaded; the contacts list is kept current row by row by AddContact and
    // UpdateContact.
    LoadHistory();
    window_->RefreshSuggestionEntries();
}

int ListPages::CurrentPage() const
{
    const auto* tabs = window_->Find<QStackedWidget>(QStringLiteral("tabs"));
    // -1 without the "tabs" control, which matches neither page.
    return tabs != nullptr ? tabs->currentIndex() : -1;
}

void ListPages::SetPhoneNumber(const QString& number)
{
    if (auto* edit = window_->Find<QLineEdit>(QStringLiteral("phone_num"))) {
        edit->setText(number);
    }
}

bool ListPages::HandleCommand(int command)
{
    // True for every command of these pages, even when nothing could be done, so the caller stops
    // there; false passes any other command on.
    switch (command) {
        case kCmdCallSelected:
            CallSelected();
            return true;
        case kCmdAddContact:
            OpenAddDialog({});
            Refresh();
            return true;
        case kCmdEditContact:
            if (contacts_ != nullptr && contacts_->SelectedRow() != nullptr) {
                OpenEditDialog();
                Refresh();
            }
            return true;
        case kCmdDeleteContact:
            DeleteSelectedContact();
            return true;
        case kCmdDeleteRecord:
            DeleteSelectedRecord();
            return true;
        case kCmdDeleteAllRecords:
            DeleteAllRecords();
            return true;
        case kCmdExpandGroups:
        case kCmdCollapseGroups:
            if (contacts_ != nullptr) {
                // One case serves both commands; the command picks the state.
                contacts_->SetAllExpanded(command == kCmdExpandGroups);
            }
            return true;
        case kCmdSaveRecordAsContact:
            if (history_ != nullptr && history_->SelectedRow() >= 0) {
                OpenAddDialog(history_->RowNumber(history_->SelectedRow()));
                Refresh();
            }
            return true;
        case kCmdFilterAll:
        case kCmdFilterOutgoing:
        case kCmdFilterAnswered:
        case kCmdFilterMissed:
            // The filter stays until Fill resets it, and the list is reloaded with it.
            filter_ = command;
            LoadHistory();
            return true;
        default:
            return false;
    }
}

void ListPages::CallSelected()
{
    QString number;
    const int page = CurrentPage();
    // The page shown decides whose selection is dialled; any other page dials nothing.
    if (page == kPageContacts && contacts_ != nullptr) {
        QTreeWidgetItem* row = contacts_->SelectedRow();
        if (row == nullptr) {
            return;
        }
        // A number row dials its own number, a contact row its first one.
        number = CContractersListUI::RowNumber(row);
    } else if (page == kPageHistory && history_ != nullptr) {
        const int row = history_->SelectedRow();
        if (row < 0) {
            return;
        }
        number = history_->RowNumber(row);
    } else {
        return;
    }
    window_->DialNumber(number);
}

void ListPages::DeleteSelectedContact()
{
    QTreeWidgetItem* row = contacts_ != nullptr ? contacts_->SelectedRow() : nullptr;
    if (row == nullptr) {
        return;
    }
    // The question runs an event loop: a logout may empty the list and a login fill it again
    // meanwhile. Only the contact's id is kept across it, and the contact is looked up again.
    // A number row stands for its whole contact.
    const int record = CContractersListUI::RowRecord(row);
    if (!Confirmed(window_, "确认删除选定的联系人?", "删除联系人")) {
        return;
    }
    ContactRecord* contact = Store().IsUserStoreOpen() ? ContactRecordById(record) : nullptr;
    if (contact == nullptr) {
        return;  // gone meanwhile, or the account logged out
    }
    // The store entry goes first; if the row cannot be found, FindRecord gives null and
    // RemoveContact does nothing.
    Store().DeleteContact(contact);
    contacts_->RemoveContact(contacts_->FindRecord(record));
    Refresh();
}

void ListPages::DeleteSelectedRecord()
{
    const int row = history_ != nullptr ? history_->SelectedRow() : -1;
    if (row < 0) {
        return;
    }
    // As for contacts: a call finished during the question reloads the list, so the record is
    // named by its id, never by its row.
    const int record = history_->RowRecord(row);
    if (!Confirmed(window_, "确认删除选定的通话记录?", "删除通话记录")) {
        return;
    }
    CallRecord* call = Store().IsUserStoreOpen() ? CallRecordById(record) : nullptr;
    if (call == nullptr) {
        return;
    }
    Store().DeleteCallRecord(call);
    // Only that row goes; the rest of the history is not reloaded, only the suggestions.
    history_->RemoveRecord(record);
    window_->RefreshSuggestionEntries();
}

void ListPages::DeleteAllRecords()
{
    // Nothing happens unless a history row is selected and the question is confirmed.
    if (history_ == nullptr || history_->SelectedRow() < 0 ||
        !Confirmed(window_, "确认删除所有的通话记录?", "删除通话记录")) {
        return;
    }
    if (Store().IsUserStoreOpen()) {
        Store().ClearCallRecords();
    }
    // The list is emptied even when the store has closed meanwhile.
    history_->RemoveAll();
    window_->RefreshSuggestionEntries();
}

void ListPages::OpenMenu(QPoint at)
{
    std::vector<ListMenuEntry> entries;
    const int page = CurrentPage();
    if (page == kPageContacts) {
        entries = ContactsMenu();
    } else if (page == kPageHistory) {
        entries = HistoryMenu(filter_);
    } else {
        return;
    }
    std::vector<uikit::MenuItem> items;
    // Each list entry maps field by field to a menu item; a ticked entry shows as selected.
    for (const ListMenuEntry& entry : entries) {
        uikit::MenuItem item;
        item.text = entry.text;
        item.command = entry.command;
        item.separator = entry.separator;
        item.parent = entry.parent;
        item.selected = entry.ticked;
        items.push_back(item);
    }
    // The menu is parented to the window, and its object name tells which page it belongs to.
    auto* menu = new uikit::PopupMenu(window_, items, window_);
    menu->setObjectName(page == kPageContacts ? QStringLiteral("contacts_menu")
                                              : QStringLiteral("history_menu"));
    menu->Show(at, 0);
}

void ListPages::OpenAddDialog(const QString& number)
{
    AddUserDialog dialog(window_, number);
    // The connection lives only as long as the dialog on the stack, so each save goes to
    // AddContact during Run.
    connect(&dialog, &ContactDialog::contactSaved, this, &ListPages::AddContact);
    dialog.Run();
}

void ListPages::OpenEditDialog()
{
    QTreeWidgetItem* row = contacts_ != nullptr ? contacts_->SelectedRow() : nullptr;
    if (row == nullptr) {
        return;
    }
    // RowContact carries the store id, which UpdateContact uses to find the record again.
    EditUserDialog dialog(window_, CContractersListUI::RowContact(row));
    connect(&dialog, &ContactDialog::contactSaved, this, &ListPages::UpdateContact);
    dialog.Run();
}

void ListPages::AddContact(const ContactData& contact)
{
    if (!Store().IsUserStoreOpen()) {
        return;
    }
    // A null record from the store adds no row; otherwise the new contact is appended at the end
    // of the list.
    const ContactRecord* record = Store().AddContact(
        contact.name.toStdString(), contact.mobile.toStdString(), contact.office.toStdString(),
        contact.home.toStdString(), contact.service.toStdString());
    if (contacts_ != nullptr && record != nullptr) {
        contacts_->AddContact(DataOf(*record), record->id);
    }
}

void ListPages::UpdateContact(const ContactData& contact)
{
    ContactRecord* record = Store().IsUserStoreOpen() ? ContactRecordById(contact.record) : nullptr;
    if (record == nullptr) {
        return;
    }
    // Fields are cut to the store's limit, and the row is rebuilt from the stored record, not from
    // the dialog's text.
    record->name = StoredText(contact.name);
    record->mobile = StoredText(contact.mobile);
    record->office = StoredText(contact.office);
    record->home = StoredText(contact.home);
    record->sip_url = StoredText(contact.service);
    Store().UpdateContact(record);
    if (contacts_ == nullptr) {
        return;
    }
    // Removing and re-adding at the same position keeps the list order: a contact at position 2
    // comes back at 2, collapsed and selected. A contact that was not shown gives -1 and is
    // appended; one left with no number gets no row.
    const int position = contacts_->RemoveContact(contacts_->FindRecord(record->id));
    if (QTreeWidgetItem* row = contacts_->AddContact(DataOf(*record), record->id, position)) {
        contacts_->setCurrentItem(row);
    }
}

}  // namespace orvale::app
