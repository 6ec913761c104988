// SPDX-License-Identifier: GPL-3.0-or-later
// The rules of the contacts and call-history pages, free of widgets: which number a contact's row
// shows and which go to its number rows, the texts of the rows in the kit's markup, which call
// records the history shows for a filter and a limit, and the pages' context menus.
#pragma once

#include <QString>
#include <functional>
#include <optional>
#include <vector>

namespace orvale::app {

// Number types of a contact's numbers (also the call record's type).
inline constexpr int kNumberMobile = 0;
inline constexpr int kNumberOffice = 1;
inline constexpr int kNumberHome = 2;
inline constexpr int kNumberService = 3;  // the contact's number on this calling service

// Row heights of the two pages; a selected call-history row is shown large.
inline constexpr int kListRowHeight = 24;
inline constexpr int kHistoryRowLargeHeight = 48;

// The setting that limits the call history and its default.
inline constexpr char kHistoryCountKey[] = "view_cdr_count";
inline constexpr int kHistoryCountDefault = 50;

// A contact as the contact dialogs and the contacts page hand it around: the name, the four
// numbers and the store record it came from (0 for a new contact).
struct ContactData {
    QString name;
    QString mobile;
    QString office;
    QString home;
    QString service;
    int record = 0;

    bool HasNumber() const;
    // The number field of a type; null for an unknown type.
    QString* Number(int type);
};

struct ContactNumber {
    int type = kNumberMobile;
    QString number;
};

// How a contact is shown: its own row with the first of mobile, office, home and service number,
// and one number row for each further number, in the order mobile, home, office, service number.
struct ContactRows {
    ContactNumber shown;
    std::vector<ContactNumber> children;
};

// Nothing for a contact without any number: it is kept in the store but shown nowhere.
std::optional<ContactRows> PlanContactRows(const ContactData& contact);

// Turns outside text (names, numbers) into literal markup.
using EscapeFn = std::function<QString(const QString&)>;

// The image of a number type: "icon_phone.png", "icon_phone_a.png", "icon_phone_b.png",
// "icon_phone_c.png".
QString NumberTypeIcon(int type);
// The "phone" text of a contact row: the type's image, 5 pixels, the number, and " [免费通话]" for
// a service number.
QString ContactPhoneMarkup(const ContactNumber& number, const EscapeFn& escape);
// The "name" text of a contact row: 11 pixels of space for a contact without number rows, else the
// expanded or collapsed image; then 6 pixels and the name.
QString ContactNameMarkup(const QString& name, bool hasChildren, bool expanded,
                          const EscapeFn& escape);

// The call kind a history filter command keeps: none for 27 (all), 0 for 28, 1 for 29, 2 for 30.
std::optional<int> HistoryFilterKind(int filterCommand);

// The store positions of the records shown: positions 0 to `limit` inclusive (newest first),
// those of the filter's kind only. `kindAt` reads the kind of the record at a position.
std::vector<int> HistoryPositions(int recordCount, const std::function<int(int)>& kindAt, int limit,
                                  int filterCommand);

// The direction image of a call kind, small or large (the selected row).
QString HistoryIconMarkup(int kind, bool large);
// The "phone" text of a history row: the number type's image, 5 pixels, the number.
QString HistoryPhoneMarkup(int type, const QString& number, const EscapeFn& escape);

// An entry of a context menu; `parent` is the index of the entry it belongs under (-1 top level).
struct ListMenuEntry {
    QString text;
    int command = 0;
    bool separator = false;  // a separator follows the entry
    int parent = -1;
    bool ticked = false;
};

// The contacts page's menu.
std::vector<ListMenuEntry> ContactsMenu();
// The call-history page's menu with the current filter ticked.
std::vector<ListMenuEntry> HistoryMenu(int filterCommand);

}  // namespace orvale::app
