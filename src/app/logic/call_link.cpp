// SPDX-License-Identifier: GPL-3.0-or-later
// Call links: tel: numbers (RFC 3966) and sip: addresses (RFC 3261 section 25.1) reduced to what
// the client dials.
#include "app/logic/call_link.h"

#include <QUrl>

namespace orvale::app {
namespace {

std::optional<QString> Reject(QString* why, const char* reason)
{
    if (why != nullptr) {
        *why = QString::fromLatin1(reason);
    }
    return std::nullopt;
}

bool HasControlCharacters(const QString& text)
{
    for (const QChar c : text) {
        if (c.unicode() < 0x20 || c.unicode() == 0x7f) {
            return true;
        }
    }
    return false;
}

bool IsAsciiAlnum(QChar c)
{
    return c.unicode() < 0x80 && c.isLetterOrNumber();
}

bool IsHex(QChar c)
{
    return c.unicode() < 0x80 && (c.isDigit() || (c.toLower() >= u'a' && c.toLower() <= u'f'));
}

// `text` made only of unreserved characters, `extra` and %-escapes (RFC 3261 25.1).
bool IsEscapedText(const QString& text, QStringView extra)
{
    static constexpr QStringView kMark = u"-_.!~*'()";
    for (qsizetype i = 0; i < text.size(); ++i) {
        const QChar c = text.at(i);
        if (c == u'%') {
            if (i + 2 >= text.size() || !IsHex(text.at(i + 1)) || !IsHex(text.at(i + 2))) {
                return false;
            }
            i += 2;
        } else if (!IsAsciiAlnum(c) && !kMark.contains(c) && !extra.contains(c)) {
            return false;
        }
    }
    return true;
}

// hostname, IPv4 address or [IPv6 reference].
bool IsHost(const QString& host)
{
    if (host.startsWith(u'[')) {
        if (!host.endsWith(u']') || host.size() < 4) {
            return false;
        }
        for (const QChar c : QStringView(host).mid(1, host.size() - 2)) {
            if (!IsHex(c) && c != u':' && c != u'.') {
                return false;
            }
        }
        return host.contains(u':');
    }
    if (host.isEmpty() || host.startsWith(u'.') || host.startsWith(u'-') || host.contains(u"..")) {
        return false;
    }
    for (const QChar c : host) {
        if (!IsAsciiAlnum(c) && c != u'-' && c != u'.') {
            return false;
        }
    }
    return true;
}

bool IsPort(const QString& port)
{
    bool ok = false;
    const int value = port.toInt(&ok);
    return ok && port.size() <= 5 && !port.startsWith(u'+') && value > 0 && value <= 65535;
}

std::optional<QString> ParseTel(const QString& rest, QString* why)
{
    // Launchers hand the link over as a URL, so "tel:+49%2030-1234" is the number of
    // "tel:+49 30-1234". Parameters (";ext=", ";phone-context=") follow the number.
    const QString decoded = QUrl::fromPercentEncoding(rest.toUtf8());
    const QString number = decoded.section(QLatin1Char(';'), 0, 0);
    QString digits;
    for (const QChar c : number) {
        if (c.isDigit() && c.unicode() < 0x80) {
            digits += c;
        } else if (c == QLatin1Char('+') || c == QLatin1Char('*') || c == QLatin1Char('#')) {
            digits += c;
        } else if (c == QLatin1Char(' ') || c == QLatin1Char('-') || c == QLatin1Char('.') ||
                   c == QLatin1Char('(') || c == QLatin1Char(')')) {
            continue;  // visual separators of RFC 3966
        } else {
            return Reject(why, "tel: link with a character that is no part of a number");
        }
    }
    if (digits.isEmpty()) {
        return Reject(why, "tel: link without a number");
    }
    return digits;
}

std::optional<QString> ParseSip(const QString& rest, QString* why)
{
    // userinfo "@" hostport [;parameters] [?headers]. The user part may hold ';' and '?' but never
    // an unescaped '@', so the first '@' ends it.
    const qsizetype at = rest.indexOf(u'@');
    if (at <= 0) {
        return Reject(why, "sip: link that is no user@host address");
    }
    const QString userinfo = rest.left(at);
    const QString user = userinfo.section(u':', 0, 0);
    const QString password = userinfo.mid(user.size() + 1);
    QString hostport = rest.mid(at + 1);
    for (const QChar end : {u';', u'?'}) {
        if (const qsizetype found = hostport.indexOf(end); found >= 0) {
            hostport.truncate(found);
        }
    }
    // The port follows the last ':' outside an IPv6 reference.
    const qsizetype bracket = hostport.lastIndexOf(u']');
    const qsizetype colon = hostport.lastIndexOf(u':');
    const bool hasPort = colon > bracket && (bracket >= 0 || hostport.count(u':') == 1);
    const QString host = hasPort ? hostport.left(colon) : hostport;
    const QString port = hasPort ? hostport.mid(colon + 1) : QString();
    if (user.isEmpty() || !IsEscapedText(user, u"&=+$,;?/") || !IsEscapedText(password, u"&=+$,") ||
        !IsHost(host) || (hasPort && !IsPort(port))) {
        return Reject(why, "sip: link that is no user@host address");
    }
    // Only the address is dialled: a link's password, parameters and headers are not the link's
    // to set on the INVITE.
    return QStringLiteral("sip:") + user + u'@' + host + (hasPort ? u':' + port : QString());
}

}  // namespace

std::optional<QString> ParseCallLink(const QString& link, QString* why)
{
    if (link.toUtf8().size() > kMaxCallLinkLength) {
        return Reject(why, "link too long");
    }
    if (HasControlCharacters(link)) {
        return Reject(why, "link with control characters");
    }
    const QString scheme = link.section(QLatin1Char(':'), 0, 0).toLower();
    const QString rest = link.mid(scheme.size() + 1);
    if (!link.contains(QLatin1Char(':')) || rest.isEmpty()) {
        return Reject(why, "not a sip: or tel: link");
    }
    if (scheme == QLatin1String("tel")) {
        return ParseTel(rest, why);
    }
    if (scheme == QLatin1String("sip")) {
        return ParseSip(rest, why);
    }
    return Reject(why, "not a sip: or tel: link");
}

}  // namespace orvale::app
