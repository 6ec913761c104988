// SPDX-License-Identifier: GPL-3.0-or-later
// The main window's decisions as tables: the suggestion scan and list, the entries, the call
// timer, the quality images, the dial texts and the call-record rules.
#include <gtest/gtest.h>

#include "app/logic/main_logic.h"
#include "data/user_store.h"

namespace orvale::test {
namespace {

using app::FinishedCall;
using app::StoredCall;

// Shows red pieces as [..] so the tables read easily.
std::string Render(const app::SuggestionScan& scan)
{
    // Walks the scan's pieces in order and wraps each red piece in brackets.
    std::string out;
    for (const app::SuggestionPiece& piece : scan.pieces) {
        out += piece.red ? "[" + piece.text.toStdString() + "]" : piece.text.toStdString();
    }
    return out;
}

TEST(SuggestionScan, RunsMismatchesAndRedText)
{
    struct Case {
        const char* entry;
        const char* typed;
        bool matched;
        const char* shown;
    };
    // In the first case '1' matches and the second '1' fails against '2'. Matching then resumes at
    // '2', which cannot start "12", so nothing matches.
    const Case cases[] = {
        // The mismatching character is not tried again as the start of a run.
        {"1123", "12", false, "1123"},
        {"1123", "23", true, "11[23]"},
        {"12345", "23", true, "1[23]45"},
        {"12345", "12345", true, "[12345]"},
        {"123", "1234", false, "123"},   // a run that ends with the entry without consuming
        {"1212", "12", true, "[12]12"},  // after a match the next character is copied as it is
        {"5551 [张三]", "张三", true, "5551 [[张三]]"},
        {"", "1", false, ""},
        {"99", "1", false, "99"},
    };
    for (const Case& c : cases) {
        const app::SuggestionScan scan =
            app::ScanSuggestion(QString::fromUtf8(c.entry), QString::fromUtf8(c.typed));
        EXPECT_EQ(scan.matched, c.matched) << c.entry << " / " << c.typed;
        EXPECT_EQ(Render(scan), c.shown) << c.entry << " / " << c.typed;
    }
}

TEST(SuggestionScan, MarkupIsRedAroundTheTypedTextAndOutsideTextIsEscaped)
{
    const auto escape = [](const QString& text) { return text.toHtmlEscaped(); };
    // Only the matched "23" is wrapped in the red tag. The escape function passed in is applied to
    // the text outside it, which turns the brackets' markup into entities.
    const auto scan = app::ScanSuggestion(QStringLiteral("123 [<b>x</b>]"), QStringLiteral("23"));
    EXPECT_EQ(app::SuggestionMarkup(scan, escape).toStdString(),
              "1<c #ff0000>23</c> [&lt;b&gt;x&lt;/b&gt;]");
}

TEST(SuggestionList, FirstFiveMatchesInEntryOrder)
{
    const QStringList entries = {
        QStringLiteral("701"), QStringLiteral("702"), QStringLiteral("800"), QStringLiteral("703"),
        QStringLiteral("704"), QStringLiteral("705"), QStringLiteral("706")};
    // "800" does not start with "70", and "706" is the sixth match, so the result holds 701 to 705
    // in the order of the list.
    const auto found = app::MatchSuggestions(entries, QStringLiteral("70"), {});
    ASSERT_EQ(found.size(), 5U);
    for (size_t i = 0; i < found.size(); ++i) {
        EXPECT_EQ(found[i].entry, QStringLiteral("70%1").arg(i + 1));
        EXPECT_EQ(found[i].display, QStringLiteral("<c #ff0000>70</c>%1").arg(i + 1));
    }
    EXPECT_TRUE(app::MatchSuggestions(entries, QStringLiteral("9"), {}).empty());
}

TEST(SuggestionEntries, CallsThenContactNumbersWithoutLaterDuplicates)
{
    ContactRecord ann{
        .id = 1, .name = "Ann", .mobile = "300", .office = "200", .home = "100", .sip_url = ""};
    ContactRecord bob{
        .id = 2, .name = "Bob", .mobile = "", .office = "", .home = "", .sip_url = "1002"};
    auto call = [](const char* number, const char* name = "") {
        CallRecord record;
        record.number = number;
        record.name = name;
        return record;
    };
    const CallRecord named = call("400", "Shop");
    const CallRecord known = call("200");  // Ann's office number, the record has no name
    const CallRecord unknown = call("500");
    const CallRecord again = call("500");
    const auto contactOf = [&](const std::string& number) -> const ContactRecord* {
        return number == "200" ? &ann : nullptr;
    };
    // The records come first, in the order given. "200" gets Ann's name through contactOf, and the
    // second "500" is dropped. Next come the contacts' numbers: Ann's office number 200 is not
    // repeated, and Bob's empty numbers add nothing.
    const QStringList entries =
        app::BuildSuggestionEntries({&named, &known, &unknown, &again}, {&ann, &bob}, contactOf);
    const QStringList expected = {QStringLiteral("400 [Shop]"), QStringLiteral("200 [Ann]"),
                                  QStringLiteral("500"),        QStringLiteral("100 [Ann]"),
                                  QStringLiteral("300 [Ann]"),  QStringLiteral("1002 [Bob]")};
    EXPECT_EQ(entries, expected);
}

TEST(CallView, TimerAndQualityImages)
{
    // Hours are not wrapped, so 360000 s reads as 100 hours. A negative time shows as zero.
    const std::pair<int, const char*> times[] = {{0, "00:00:00"},       {59, "00:00:59"},
                                                 {3599, "00:59:59"},    {3725, "01:02:05"},
                                                 {360000, "100:00:00"}, {-3, "00:00:00"}};
    for (const auto& [seconds, text] : times) {
        EXPECT_EQ(app::FormatCallTime(seconds).toStdString(), text) << seconds;
    }
    // Each bound belongs to the better level: 10 still gives level 5 and 11 gives 4, and the same
    // holds at 20, 40 and 60.
    const std::pair<int, int> losses[] = {{0, 5},  {10, 5}, {11, 4}, {20, 4}, {21, 3},
                                          {40, 3}, {41, 2}, {60, 2}, {61, 1}, {255, 1}};
    for (const auto& [loss, level] : losses) {
        EXPECT_EQ(app::QualityImageForLoss(loss), QStringLiteral("{i level_%1.png /}").arg(level))
            << loss;
    }
    // The delay bounds step by 200 from 400 to 1000. The table expects -1 to give the best level,
    // 5.
    const std::pair<int, int> delays[] = {{0, 5},   {400, 5}, {401, 4},  {600, 4},  {601, 3},
                                          {800, 3}, {801, 2}, {1000, 2}, {1001, 1}, {-1, 5}};
    for (const auto& [delay, level] : delays) {
        EXPECT_EQ(app::QualityImageForDelay(delay), QStringLiteral("{i level_%1.png /}").arg(level))
            << delay;
    }
}

TEST(CallFailureTexts, EveryFailureSaysSomething)
{
    // Codes without their own text, such as 499, fall back to a general failure text with the code
    // in parentheses.
    const std::pair<int, const char*> cases[] = {
        {486, "对方忙"},        {404, "号码不存在"}, {408, "无法接通"},
        {603, "对方拒绝接听"},  {487, "呼叫已取消"}, {1001, "对方长时间无声音, 通话已断开"},
        {499, "呼叫失败 (499)"}};
    for (const auto& [code, text] : cases) {
        EXPECT_EQ(app::CallFailureText(code), QString::fromUtf8(text)) << code;
    }
}

TEST(DialTexts, ContactThenServiceNumbers)
{
    ContactRecord ann;
    ann.name = "Ann";
    ann.mobile = "300";
    const QString hotline = QStringLiteral("95000");
    const QString test = QStringLiteral("95001");
    // A contact's name comes before the number. The two service numbers get fixed labels when no
    // contact is given, and any other number is shown alone.
    EXPECT_EQ(app::DialTargetText(QStringLiteral("300"), &ann, hotline, test),
              QStringLiteral("[Ann] 300"));
    EXPECT_EQ(app::DialTargetText(test, nullptr, hotline, test),
              QStringLiteral("[语音测试] 95001"));
    EXPECT_EQ(app::DialTargetText(hotline, nullptr, hotline, test),
              QStringLiteral("[客服热线] 95000"));
    EXPECT_EQ(app::DialTargetText(QStringLiteral("42"), nullptr, hotline, test),
              QStringLiteral("42"));
    EXPECT_EQ(app::CallerText({}, QStringLiteral("42")), QStringLiteral("42"));
    EXPECT_EQ(app::CallerText(QStringLiteral("Ann"), QStringLiteral("42")),
              QStringLiteral("[Ann] 42"));
    EXPECT_EQ(app::BalanceText(12.5), QStringLiteral("余额: 12.50 元"));
    EXPECT_EQ(app::BalanceText(0), QStringLiteral("余额: 0.00 元"));
}

TEST(CallRecordRules, TypeKindDurationAndName)
{
    const ContactRecord ann{
        .id = 7, .name = "Ann", .mobile = "300", .office = "200", .home = "100", .sip_url = "1002"};
    const std::string hotline = "95000";
    const std::string test = "95001";
    struct Case {
        const char* what;
        FinishedCall call;
        const ContactRecord* tag;
        StoredCall expected;
    };
    // The table maps the far number to type: the office number gives 1, home gives 2, the
    // contact's sip_url and the service numbers give 3, and any other number gives 0. An incoming
    // call keeps its time only when its third field is 0 and the time is above 0; otherwise kind
    // is 2 with duration 0. A failed outgoing call also stores duration 0. When both ends are
    // service numbers, the voice-test label wins.
    const Case cases[] = {
        {"incoming from the office number, answered 42 s",
         {"200", "1001", 0, 1, 42},
         &ann,
         {1, 1, 42, "Ann", "200"}},
        {"incoming from home", {"100", "1001", 0, 1, 5}, &ann, {2, 1, 5, "Ann", "100"}},
        {"incoming from the service number",
         {"1002", "1001", 0, 1, 5},
         &ann,
         {3, 1, 5, "Ann", "1002"}},
        {"incoming never answered", {"555", "1001", 2, 1, 0}, nullptr, {0, 2, 0, "", "555"}},
        {"incoming, success but no time", {"555", "1001", 0, 1, 0}, nullptr, {0, 2, 0, "", "555"}},
        {"incoming aborted after time", {"555", "1001", 1, 1, 9}, nullptr, {0, 2, 0, "", "555"}},
        {"outgoing failed", {"1001", "555", 1, 0, 13}, nullptr, {0, 0, 0, "", "555"}},
        {"outgoing talked", {"1001", "300", 0, 0, 61}, &ann, {0, 0, 61, "Ann", "300"}},
        {"tagged but no number matches", {"1001", "999", 0, 0, 3}, &ann, {0, 0, 3, "Ann", "999"}},
        {"voice test", {"1001", "95001", 0, 0, 8}, nullptr, {3, 0, 8, "语音测试", "95001"}},
        {"hotline", {"1001", "95000", 0, 0, 8}, nullptr, {3, 0, 8, "客服热线", "95000"}},
        {"hotline calling in", {"95000", "1001", 0, 1, 4}, nullptr, {3, 1, 4, "客服热线", "95000"}},
        {"both service numbers: the voice test wins",
         {"95000", "95001", 0, 0, 1},
         nullptr,
         {3, 0, 1, "语音测试", "95001"}},
    };
    for (const Case& c : cases) {
        // Each field is compared on its own, so a failure names the field and the case.
        const StoredCall got = app::StoredCallFor(c.call, c.tag, hotline, test);
        EXPECT_EQ(got.type, c.expected.type) << c.what;
        EXPECT_EQ(got.kind, c.expected.kind) << c.what;
        EXPECT_EQ(got.duration, c.expected.duration) << c.what;
        EXPECT_EQ(got.name, c.expected.name) << c.what;
        EXPECT_EQ(got.number, c.expected.number) << c.what;
    }
}

}  // namespace
}  // namespace orvale::test
