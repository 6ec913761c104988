// SPDX-License-Identifier: GPL-3.0-or-later
// The contacts and call-history rules as tables: which number a contact's row shows and which go
// to number rows, the rows' texts, the history positions for a limit and a filter, the filter tick.
#include <gtest/gtest.h>

#include "app/logic/list_rules.h"
#include "app/shell/commands.h"

namespace orvale::app {
namespace {

// Wraps the text handed to the literal callback in « and », so each expected markup shows which
// part went through the callback and which was added around it: "21" comes back as «21».
QString Literal(const QString& text)
{
    return QStringLiteral("«") + text + QStringLiteral("»");
}

// A contact with the given name and numbers (mobile, office, home, service number).
ContactData Contact(const char* name, const char* mobile, const char* office, const char* home,
                    const char* service)
{
    return {name, mobile, office, home, service, 0};
}

// One table row: a label for the failure trace, the contact given, the number its row should show,
// and the number rows expected under it as (type, number) pairs in order.
struct RowsCase {
    const char* label;
    ContactData contact;
    ContactNumber shown;
    std::vector<std::pair<int, QString>> children;  // type, number
};

TEST(ListRules, ContactRowsShowTheFirstNumberAndListTheRest)
{
    const RowsCase cases[] = {
        {"office only", Contact("A", "", "21", "", ""), {kNumberOffice, "21"}, {}},
        {"mobile and home",
         Contact("B", "139", "", "22", ""),
         {kNumberMobile, "139"},
         {{kNumberHome, "22"}}},
        {"service only", Contact("C", "", "", "", "80001"), {kNumberService, "80001"}, {}},
        // The shown number is the first of mobile, office, home, service; number rows follow in
        // the order mobile, home, office, service.
        {"office, home, service",
         Contact("D", "", "21", "22", "80001"),
         {kNumberOffice, "21"},
         {{kNumberHome, "22"}, {kNumberService, "80001"}}},
        {"all four",
         Contact("E", "139", "21", "22", "80001"),
         {kNumberMobile, "139"},
         {{kNumberHome, "22"}, {kNumberOffice, "21"}, {kNumberService, "80001"}}},
    };
    for (const RowsCase& c : cases) {
        SCOPED_TRACE(c.label);
        const std::optional<ContactRows> rows = PlanContactRows(c.contact);
        ASSERT_TRUE(rows.has_value());
        EXPECT_EQ(rows->shown.type, c.shown.type);
        EXPECT_EQ(rows->shown.number, c.shown.number);
        // The sizes are asserted first so that the loop never indexes rows->children past its end.
        ASSERT_EQ(rows->children.size(), c.children.size());
        for (size_t i = 0; i < c.children.size(); ++i) {
            EXPECT_EQ(rows->children[i].type, c.children[i].first);
            EXPECT_EQ(rows->children[i].number, c.children[i].second);
        }
    }
    // A contact without any number gets no rows at all, rather than a row with an empty number.
    EXPECT_FALSE(PlanContactRows(Contact("name only", "", "", "", "")).has_value());
}

TEST(ListRules, RowTextsCarryImagesSuffixAndLiteralOutsideText)
{
    EXPECT_EQ(ContactPhoneMarkup({kNumberOffice, "21"}, Literal),
              QStringLiteral("<i icon_phone_a.png><x 5>«21»</c>"));
    // For a service number the suffix comes after the literal part, so it never goes through the
    // callback; the history text checked next has no suffix.
    EXPECT_EQ(ContactPhoneMarkup({kNumberService, "80001"}, Literal),
              QStringLiteral("<i icon_phone_c.png><x 5>«80001» [免费通话]</c>"));
    EXPECT_EQ(HistoryPhoneMarkup(kNumberService, "80001", Literal),
              QStringLiteral("<i icon_phone_c.png><x 5>«80001»</c>"));
    // Without the first flag an <x 11> element takes the icon's place before the <x 6> gap; with
    // it, the second flag picks list_icon_b over list_icon_a.
    EXPECT_EQ(ContactNameMarkup("Ann", false, false, Literal), QStringLiteral("<x 11><x 6>«Ann»"));
    EXPECT_EQ(ContactNameMarkup("Ann", true, false, Literal),
              QStringLiteral("<i list_icon_a.png><x 6>«Ann»"));
    EXPECT_EQ(ContactNameMarkup("Ann", true, true, Literal),
              QStringLiteral("<i list_icon_b.png><x 6>«Ann»"));
    // In these two checks kind 2 gives the missed image and kind 0 the outgoing one, and the flag
    // picks the _b file over the _s file.
    EXPECT_EQ(HistoryIconMarkup(2, false), QStringLiteral("{i icon_history_missed_s.png /}"));
    EXPECT_EQ(HistoryIconMarkup(0, true), QStringLiteral("{i icon_history_out_b.png /}"));
}

TEST(ListRules, HistoryShowsLimitPlusOnePositionsOfTheFilteredKind)
{
    // Kinds by position, newest first: 0 1 2 0 1 2 ...
    auto kindAt = [](int i) { return i % 3; };
    // 30 entries with limit 20 give positions 0..20, which is 21; with only 5 entries all 5 are
    // kept.
    EXPECT_EQ(HistoryPositions(30, kindAt, 20, kCmdFilterAll).size(), 21U);
    EXPECT_EQ(HistoryPositions(5, kindAt, 20, kCmdFilterAll).size(), 5U);
    // Missed calls among positions 0..20 only: 2, 5, ..., 20.
    const std::vector<int> missed = HistoryPositions(30, kindAt, 20, kCmdFilterMissed);
    // Seven, not 21: the filter works inside the limit-plus-one window rather than collecting 21
    // missed calls from all 30 entries.
    ASSERT_EQ(missed.size(), 7U);
    EXPECT_EQ(missed.front(), 2);
    EXPECT_EQ(missed.back(), 20);
    // The first positions of kinds 0 and 1 are 0 and 1, so the outgoing filter keeps kind 0 and
    // the answered filter keeps kind 1.
    EXPECT_EQ(HistoryPositions(30, kindAt, 20, kCmdFilterOutgoing).front(), 0);
    EXPECT_EQ(HistoryPositions(30, kindAt, 20, kCmdFilterAnswered).front(), 1);
    EXPECT_TRUE(HistoryPositions(0, kindAt, 20, kCmdFilterAll).empty());
}

TEST(ListRules, HistoryMenuTicksOnlyTheCurrentFilter)
{
    // Walking the ids from kCmdFilterAll to kCmdFilterMissed relies on the filter commands being
    // numbered one after another.
    for (int filter = kCmdFilterAll; filter <= kCmdFilterMissed; ++filter) {
        int ticked = 0;
        for (const ListMenuEntry& entry : HistoryMenu(filter)) {
            if (entry.ticked) {
                ++ticked;
                EXPECT_EQ(entry.command, filter);
                // parent is an index into the same menu list; the ticked entry must hang under the
                // filter submenu entry.
                EXPECT_EQ(HistoryMenu(filter)[entry.parent].command, kCmdHistoryFilter);
            }
        }
        EXPECT_EQ(ticked, 1) << filter;
    }
}

}  // namespace
}  // namespace orvale::app
