// SPDX-License-Identifier: GPL-3.0-or-later
// Translation of the kit's text markup into Qt rich text.
#include <gtest/gtest.h>

#include <QTextDocument>

#include "uikit/markup.h"

namespace orvale::uikit {
namespace {

QString Images(const QString& file)
{
    return QStringLiteral("img:") + file;
}

struct Case {
    const char* markup;
    const char* richText;
};

const QString kSpace4 = QStringLiteral("<img src=\":/uikit/space.xpm\" width=\"4\" height=\"1\">");
const QString kSpace5 = QStringLiteral("<img src=\":/uikit/space.xpm\" width=\"5\" height=\"1\">");

TEST(Markup, TranslatesTheFormsTheWindowsUse)
{
    const Case cases[] = {
        {"plain 文字", "plain 文字"},
        {"{b}x{/b}", "<b>x</b>"},
        {"{u}x{/u}", "<u>x</u>"},
        {"{c #ff0000}red{/c}", "<span style=\"color:#ff0000\">red</span>"},
        // Seven hex digits: like the kit, only the low 24 bits are the colour.
        {"{c #FFFFFFF}w{/c}", "<span style=\"color:#ffffff\">w</span>"},
        {"{i level_5.png /}", "<img src=\"img:level_5.png\">"},
        {"<c #ff0000>12</c>3", "<span style=\"color:#ff0000\">12</span>3"},
        {"a{n}b\nc", "a<br>b<br>c"},
    };
    for (const Case& c : cases) {
        EXPECT_EQ(MarkupToRichText(QString::fromUtf8(c.markup), Images),
                  QString::fromUtf8(c.richText))
            << c.markup;
    }
    // The title of the advertisement and message windows, and a number label of the lists.
    EXPECT_EQ(MarkupToRichText(u"{i logo_s.png}{/i}{x 4}{c #FFFFFFF}{b}T{/b}{/c}", Images),
              QStringLiteral("<img src=\"img:logo_s.png\">") + kSpace4 +
                  QStringLiteral("<span style=\"color:#ffffff\"><b>T</b></span>"));
    EXPECT_EQ(
        MarkupToRichText(u"<i icon_phone_a.png><x 5>123</c>", Images),
        QStringLiteral("<img src=\"img:icon_phone_a.png\">") + kSpace5 + QStringLiteral("123"));
}

TEST(Markup, ToleratesUnbalancedAndMalformedTags)
{
    const Case cases[] = {
        // A closing tag without its opening tag is dropped.
        {"x{/b}y</c>", "xy"},
        // Tags left open are closed at the end.
        {"{b}{c #00ff00}bold", "<b><span style=\"color:#00ff00\">bold</span></b>"},
        // Closing an outer tag closes the inner one and opens it again after.
        {"{b}{c #00ff00}x{/b}y{/c}",
         "<b><span style=\"color:#00ff00\">x</span></b><span style=\"color:#00ff00\">y</span>"},
        // What does not parse as a tag is text.
        {"a < b > c", "a &lt; b &gt; c"},
        {"{unknown}", "{unknown}"},
        {"{x abc}{x -1}", "{x abc}{x -1}"},
        {"{c nothex}t{/c}", "{c nothex}t"},
        {"{b", "{b"},
        {"<img src=x onerror=y>", "&lt;img src=x onerror=y&gt;"},
        {"{i }", "{i }"},
    };
    for (const Case& c : cases) {
        EXPECT_EQ(MarkupToRichText(QString::fromUtf8(c.markup), Images),
                  QString::fromUtf8(c.richText))
            << c.markup;
    }
}

TEST(Markup, ImagesTheResolverDoesNotKnowAreDropped)
{
    EXPECT_EQ(MarkupToRichText(u"a{i missing.png /}b", [](const QString&) { return QString(); }),
              QStringLiteral("ab"));
}

TEST(Markup, EscapedOutsideTextShowsLiterallyAndOpensNoTag)
{
    const QString names[] = {
        QStringLiteral("<b>{b}Mallory{/b}</b>"),
        QStringLiteral("{i /etc/passwd /}<x 9999>"),
        QStringLiteral("Tom & Jerry &amp; &lt;"),
        QStringLiteral("<img src=\"http://example.invalid/x.png\">"),
    };
    for (const QString& name : names) {
        const QString rich = MarkupToRichText(
            QStringLiteral("{c #ff0000}") + EscapeMarkup(name) + QStringLiteral("{/c}"), Images);
        EXPECT_FALSE(rich.contains(u"<b>")) << name.toStdString();
        EXPECT_FALSE(rich.contains(u"<img")) << name.toStdString();
        QTextDocument shown;
        shown.setHtml(rich);
        EXPECT_EQ(shown.toPlainText(), name);
    }
}

}  // namespace
}  // namespace orvale::uikit
