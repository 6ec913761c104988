// SPDX-License-Identifier: GPL-3.0-or-later
#include "app/main/suggestions.h"

#include <QLineEdit>
#include <QListWidget>
#include <vector>

#include "app/logic/main_logic.h"
#include "app/main/main_panel.h"
#include "data/user_store.h"
#include "uikit/list_rows.h"
#include "uikit/markup.h"

namespace orvale::app {

namespace {

// Update forces every suggestion row to this height in pixels, whatever the row's own size hint
// asks.
constexpr int kSuggestionRowHeight = 17;
constexpr int kSuggestionInset = 15;

}  // namespace

// The object is parented to the window and is deleted with it. The list's items get a left padding
// of kSuggestionInset pixels through a style sheet keyed by the list's object name.
Suggestions::Suggestions(MainPanel& window) : QObject(&window), window_(window)
{
    if (auto* list = window_.Find<QListWidget>(QStringLiteral("auto_complite_list"))) {
        list->setStyleSheet(
            QStringLiteral("QListWidget#auto_complite_list::item { padding-left: %1px; }")
                .arg(kSuggestionInset));
    }
}

void Suggestions::Refresh()
{
    UserStore& store = UserStore::Instance();
    std::vector<const CallRecord*> calls;
    std::vector<const ContactRecord*> contacts;
    // With the store closed, both vectors stay empty and the entries are built from nothing.
    if (store.IsUserStoreOpen()) {
        for (int i = 0; i < store.GetCallRecordCount(); ++i) {
            calls.push_back(store.GetCallRecordAt(i));
        }
        for (int i = 0; i < store.GetContactCount(); ++i) {
            contacts.push_back(store.GetContactAt(i));
        }
    }
    // The lookup lets BuildSuggestionEntries find the contact saved for a call's number.
    entries_ = BuildSuggestionEntries(calls, contacts, [&store](const std::string& number) {
        return static_cast<const ContactRecord*>(store.FindContactByNumber(number));
    });
}

void Suggestions::Clear()
{
    if (auto* list = window_.Find<QListWidget>(QStringLiteral("auto_complite_list"))) {
        list->clear();
    }
    entries_.clear();
}

void Suggestions::Update()
{
    auto* edit = window_.Find<QLineEdit>(QStringLiteral("phone_num"));
    const QString typed = edit != nullptr ? edit->text() : QString();
    // An empty field shows the info area instead of the list; the list's old rows are left as they
    // are.
    if (typed.isEmpty()) {
        window_.SetMode(PanelMode::Info);
        return;
    }
    // The mode switches before the list is filled. When nothing matches, it falls back to Info
    // below, so text without a match also shows the info area.
    window_.SetMode(PanelMode::Suggestions);
    auto* list = window_.Find<QListWidget>(QStringLiteral("auto_complite_list"));
    if (list == nullptr) {
        return;
    }
    // Each pass clears the rows and refills them from the cached entries only; the store is not
    // read here.
    list->clear();
    const auto found = MatchSuggestions(
        entries_, typed, [](const QString& text) { return uikit::EscapeMarkup(text); });
    for (const Suggestion& suggestion : found) {
        QListWidgetItem* row = uikit::AddMarkupRow(list, suggestion.display, suggestion.entry);
        row->setSizeHint(QSize(row->sizeHint().width(), kSuggestionRowHeight));
    }
    if (found.empty()) {
        window_.SetMode(PanelMode::Info);
    }
}

void Suggestions::Pick(int row, bool dial)
{
    auto* list = window_.Find<QListWidget>(QStringLiteral("auto_complite_list"));
    auto* edit = window_.Find<QLineEdit>(QStringLiteral("phone_num"));
    // An out-of-range row gives a null item from QListWidget::item, and the pick does nothing.
    QListWidgetItem* item = list != nullptr ? list->item(row) : nullptr;
    if (item == nullptr || edit == nullptr) {
        return;
    }
    // The entry's number is the text before the name.
    const QString entry = item->data(uikit::kUserDataRole).toString();
    // For example, an entry "5551234 Alice" puts "5551234" into the field, and an entry without a
    // space is taken whole.
    edit->setText(entry.section(QLatin1Char(' '), 0, 0));
    if (dial) {
        // This dials the field's text, which is the number just set.
        window_.Dial(edit->text());
    }
}

}  // namespace orvale::app
