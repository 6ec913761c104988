// SPDX-License-Identifier: GPL-3.0-or-later
// Translation of the kit's text markup into Qt rich text.
#include "uikit/markup.h"

#include <QFile>
#include <QFileInfo>
#include <QStringList>
#include <vector>

// The kit's own resources live in a static library: register them on first use.
static void InitKitResources()
{
    static const bool done = [] {
        Q_INIT_RESOURCE(uikit);
        return true;
    }();
    (void)done;
}

namespace orvale::uikit {
namespace {

struct Tag {
    bool closing = false;
    QString name;
    QString argument;  // trimmed text after the name, without a trailing "/"
};

// Parses the text between the brackets; false when it is not a tag of the markup.
bool ParseTag(QStringView body, Tag* tag)
{
    // The name follows the bracket (or its '/') at once: "a < b > c" is text.
    if (body.startsWith(u'/')) {
        tag->closing = true;
        body = body.mid(1);
    }
    if (body.isEmpty() || !body[0].isLetter()) {
        return false;
    }
    // A self-closing image ends with " /".
    body = body.trimmed();
    if (body.endsWith(u'/')) {
        body.chop(1);
        body = body.trimmed();
    }
    qsizetype nameEnd = 0;
    while (nameEnd < body.size() && body[nameEnd].isLetter()) {
        ++nameEnd;
    }
    tag->name = body.left(nameEnd).toString().toLower();
    tag->argument = body.mid(nameEnd).trimmed().toString();
    if (nameEnd < body.size() && !body[nameEnd].isSpace()) {
        return false;
    }
    static const QStringList kKnown = {"b", "u", "c", "i", "x", "n"};
    return kKnown.contains(tag->name) && (!tag->closing || tag->argument.isEmpty());
}

// "#rrggbb" (or any hex number; like the kit, only its low 24 bits count) as "#rrggbb".
bool ParseColour(const QString& argument, QString* colour)
{
    QString digits = argument;
    if (digits.startsWith(u'#')) {
        digits.remove(0, 1);
    }
    bool ok = false;
    const qulonglong value = digits.toULongLong(&ok, 16);
    if (!ok || digits.isEmpty() || digits.size() > 8) {
        return false;
    }
    *colour = QStringLiteral("#%1").arg(value & 0xFFFFFF, 6, 16, QChar(u'0'));
    return true;
}

QString AttributeText(const QString& text)
{
    return text.toHtmlEscaped();
}

class Translator {
public:
    explicit Translator(const ImageResolver& resolve) : resolve_(resolve) {}

    QString Run(QStringView markup)
    {
        qsizetype i = 0;
        while (i < markup.size()) {
            const QChar ch = markup[i];
            if (ch == u'{' || ch == u'<') {
                const QChar close = ch == u'{' ? u'}' : u'>';
                const qsizetype end = markup.indexOf(close, i + 1);
                Tag tag;
                if (end > i && ParseTag(markup.mid(i + 1, end - i - 1), &tag) && Apply(tag)) {
                    i = end + 1;
                    continue;
                }
            }
            AppendText(ch);
            ++i;
        }
        while (!open_.empty()) {
            out_ += CloseText(open_.back());
            open_.pop_back();
        }
        return out_;
    }

private:
    struct Open {
        QString name;
        QString colour;
    };

    static QString OpenText(const Open& open)
    {
        if (open.name == u"c") {
            return QStringLiteral("<span style=\"color:%1\">").arg(open.colour);
        }
        return QStringLiteral("<%1>").arg(open.name);
    }
    static QString CloseText(const Open& open)
    {
        return open.name == u"c" ? QStringLiteral("</span>")
                                 : QStringLiteral("</%1>").arg(open.name);
    }

    void AppendText(QChar ch)
    {
        if (ch == u'<') {
            out_ += QStringLiteral("&lt;");
        } else if (ch == u'>') {
            out_ += QStringLiteral("&gt;");
        } else if (ch == u'\n') {
            out_ += QStringLiteral("<br>");
        } else {
            // '&' passes through so that escaped text (entities) shows literally.
            out_ += ch;
        }
    }

    // Emits a tag; false when its argument is unusable, so the caller shows it as text.
    bool Apply(const Tag& tag)
    {
        if (tag.closing) {
            Close(tag.name);
            return true;
        }
        if (tag.name == u"i") {
            const QString file = tag.argument.section(u' ', 0, 0, QString::SectionSkipEmpty);
            if (file.isEmpty()) {
                return false;
            }
            const QString source = resolve_ ? resolve_(file) : file;
            if (!source.isEmpty()) {
                out_ += QStringLiteral("<img src=\"%1\">").arg(AttributeText(source));
            }
            return true;
        }
        if (tag.name == u"x") {
            bool ok = false;
            const int width = tag.argument.toInt(&ok);
            if (!ok || width < 0 || width > 4096) {
                return false;
            }
            out_ += QStringLiteral("<img src=\"%1\" width=\"%2\" height=\"1\">")
                        .arg(QLatin1String(kSpacerImage))
                        .arg(width);
            return true;
        }
        if (tag.name == u"n") {
            out_ += QStringLiteral("<br>");
            return true;
        }
        Open open{tag.name, {}};
        if (tag.name == u"c" && !ParseColour(tag.argument, &open.colour)) {
            return false;
        }
        out_ += OpenText(open);
        open_.push_back(open);
        return true;
    }

    // Closes the innermost open tag of that name; tags opened inside it are closed with it and
    // opened again after it. Without such an open tag nothing happens.
    void Close(const QString& name)
    {
        auto it = open_.end();
        while (it != open_.begin()) {
            --it;
            if (it->name == name) {
                break;
            }
        }
        if (it == open_.end() || it->name != name) {
            return;
        }
        std::vector<Open> inner(it + 1, open_.end());
        for (auto r = inner.rbegin(); r != inner.rend(); ++r) {
            out_ += CloseText(*r);
        }
        out_ += CloseText(*it);
        open_.erase(it, open_.end());
        for (const Open& again : inner) {
            out_ += OpenText(again);
            open_.push_back(again);
        }
    }

    const ImageResolver& resolve_;
    std::vector<Open> open_;
    QString out_;
};

}  // namespace

QString MarkupToRichText(QStringView markup, const ImageResolver& resolveImage)
{
    InitKitResources();
    return Translator(resolveImage).Run(markup);
}

QString MarkupToRichText(QStringView markup)
{
    static const ImageResolver kSkin = [](const QString& file) { return SkinImagePath(file); };
    return MarkupToRichText(markup, kSkin);
}

QString EscapeMarkup(QStringView text)
{
    QString out;
    out.reserve(text.size());
    for (const QChar ch : text) {
        switch (ch.unicode()) {
            case '&':
                out += QStringLiteral("&amp;");
                break;
            case '<':
                out += QStringLiteral("&lt;");
                break;
            case '>':
                out += QStringLiteral("&gt;");
                break;
            case '{':
                out += QStringLiteral("&#123;");
                break;
            case '}':
                out += QStringLiteral("&#125;");
                break;
            default:
                out += ch;
                break;
        }
    }
    return out;
}

QString SkinImagePath(const QString& file)
{
    const QString base = QFileInfo(file).completeBaseName();
    if (base.isEmpty()) {
        return {};
    }
    for (const char* suffix : {".svg", ".png", ".gif"}) {
        QString path = QStringLiteral(":/skin/images/") + base + QLatin1String(suffix);
        if (QFile::exists(path)) {
            return path;
        }
    }
    return {};
}

}  // namespace orvale::uikit
