// SPDX-License-Identifier: GPL-3.0-or-later
#include "app/logic/main_logic.h"

#include <QSet>

#include "data/user_store.h"

namespace orvale::app {

namespace {

// Joins a number and a name as "number [name]", for example "800 [Li]". BuildSuggestionEntries
// uses this form for both call records and contact numbers, so the same pair from either source
// collapses into one entry.
QString Named(const std::string& number, const std::string& name)
{
    return QString::fromUtf8(number) + QStringLiteral(" [") + QString::fromUtf8(name) +
           QLatin1Char(']');
}

// Builds the kit's image markup for a signal level. Levels 1 to 5 come from the two quality rules,
// and 0 is the empty bars while the server is lost.
QString LevelImage(int level)
{
    return QStringLiteral("{i level_%1.png /}").arg(level);
}

}  // namespace

QStringList BuildSuggestionEntries(
    const std::vector<const CallRecord*>& calls, const std::vector<const ContactRecord*>& contacts,
    const std::function<const ContactRecord*(const std::string& number)>& contactOf)
{
    QStringList entries;
    QSet<QString> seen;
    // Keeps the first occurrence of each text and the order in which texts were first seen. A
    // later entry with exactly the same text, such as a contact number already offered by a call
    // record, is dropped.
    auto add = [&entries, &seen](const QString& entry) {
        if (!seen.contains(entry)) {
            seen.insert(entry);
            entries.append(entry);
        }
    };
    for (const CallRecord* call : calls) {
        if (!call->name.empty()) {
            add(Named(call->number, call->name));
        } else if (const ContactRecord* owner = contactOf ? contactOf(call->number) : nullptr) {
            add(Named(call->number, owner->name));
        } else {
            add(QString::fromUtf8(call->number));
        }
    }
    for (const ContactRecord* contact : contacts) {
        // The order of this list sets the order in which a contact's numbers are offered: home,
        // office, mobile, then the service number. Empty numbers are skipped.
        for (const std::string* number :
             {&contact->home, &contact->office, &contact->mobile, &contact->sip_url}) {
            if (!number->empty()) {
                add(Named(*number, contact->name));
            }
        }
    }
    return entries;
}

SuggestionScan ScanSuggestion(const QString& entry, const QString& typed)
{
    SuggestionScan scan;
    // Merges plain text into the last piece when that piece is also plain, so plain and red pieces
    // alternate.
    auto plain = [&scan](const QString& text) {
        if (!scan.pieces.empty() && !scan.pieces.back().red) {
            scan.pieces.back().text += text;
        } else {
            scan.pieces.push_back({text, false});
        }
    };
    qsizetype matched = 0;    // characters of `typed` consumed by the pending run
    qsizetype runStart = -1;  // where the pending run began in `entry`
    for (qsizetype i = 0; i < entry.size(); ++i) {
        const QChar c = entry.at(i);
        // A run completes only when the character after it is read, or at the end of the entry.
        // That following character becomes plain and is never tried as the start of a new run. For
        // "a123b" and "12", the pieces are "a", red "12" and "3b". For "1212", only the first "12"
        // turns red.
        if (!typed.isEmpty() && matched == typed.size()) {
            scan.pieces.push_back({typed, true});
            scan.matched = true;
            plain(QString(c));
            matched = 0;
            runStart = -1;
        } else if (matched < typed.size() && c == typed.at(matched)) {
            if (runStart < 0) {
                runStart = i;
            }
            ++matched;
        } else {
            // On a mismatch, the pending run plus the mismatching character go plain together, and
            // the pointer restarts at the first typed character.
            plain(runStart >= 0 ? entry.mid(runStart, i - runStart + 1) : QString(c));
            matched = 0;
            runStart = -1;
        }
    }
    // A run that reaches the end of the entry is red only if it consumed all of `typed`. Otherwise
    // the leftover prefix, such as "1" of "12" at the end of "531", stays plain.
    if (runStart >= 0) {
        if (matched == typed.size()) {
            scan.pieces.push_back({typed, true});
            scan.matched = true;
        } else {
            plain(entry.mid(runStart));
        }
    }
    return scan;
}

QString SuggestionMarkup(const SuggestionScan& scan,
                         const std::function<QString(const QString&)>& escape)
{
    QString markup;
    for (const SuggestionPiece& piece : scan.pieces) {
        // Escaping is applied per piece, so the red tags added next stay real markup while the
        // entry text is made literal.
        const QString text = escape ? escape(piece.text) : piece.text;
        markup += piece.red ? QStringLiteral("<c #ff0000>") + text + QStringLiteral("</c>") : text;
    }
    return markup;
}

std::vector<Suggestion> MatchSuggestions(const QStringList& entries, const QString& typed,
                                         const std::function<QString(const QString&)>& escape)
{
    std::vector<Suggestion> out;
    for (const QString& entry : entries) {
        // Stops at the limit before scanning, so entries after the fifth match are never scanned.
        if (static_cast<int>(out.size()) >= kMaxSuggestions) {
            break;
        }
        const SuggestionScan scan = ScanSuggestion(entry, typed);
        if (scan.matched) {
            out.push_back({entry, SuggestionMarkup(scan, escape)});
        }
    }
    return out;
}

QString FormatCallTime(int seconds)
{
    // Negative times show as 00:00:00. Hours are not wrapped: 3725 gives "01:02:05" and 90000
    // gives "25:00:00".
    const int total = seconds < 0 ? 0 : seconds;
    return QString::asprintf("%02d:%02d:%02d", total / 3600, total / 60 % 60, total % 60);
}

QString QualityImageForLoss(int fractionLost)
{
    // Each bound is inclusive. For example, 15 gives level 4, 60 gives level 2 and 61 gives level
    // 1.
    if (fractionLost <= 10) {
        return LevelImage(5);
    }
    if (fractionLost <= 20) {
        return LevelImage(4);
    }
    if (fractionLost <= 40) {
        return LevelImage(3);
    }
    return LevelImage(fractionLost <= 60 ? 2 : 1);
}

QString QualityImageForDelay(int milliseconds)
{
    // Bounds are inclusive milliseconds. For example, 700 gives level 3 and 1001 gives level 1.
    if (milliseconds <= 400) {
        return LevelImage(5);
    }
    if (milliseconds <= 600) {
        return LevelImage(4);
    }
    if (milliseconds <= 800) {
        return LevelImage(3);
    }
    return LevelImage(milliseconds <= 1000 ? 2 : 1);
}

QString CallerText(const QString& name, const QString& number)
{
    return name.isEmpty() ? number : QLatin1Char('[') + name + QStringLiteral("] ") + number;
}

QString DialTargetText(const QString& number, const ContactRecord* contact, const QString& hotline,
                       const QString& voiceTest)
{
    // A known contact wins over the two service names. The voice-test number is checked before the
    // hotline, so if both are the same number it is shown as the voice test.
    if (contact != nullptr) {
        return QLatin1Char('[') + QString::fromUtf8(contact->name) + QStringLiteral("] ") + number;
    }
    if (number == voiceTest) {
        return QStringLiteral("[语音测试] ") + number;
    }
    if (number == hotline) {
        return QStringLiteral("[客服热线] ") + number;
    }
    return number;
}

StoredCall StoredCallFor(const FinishedCall& call, const ContactRecord* tag,
                         const std::string& hotline, const std::string& voiceTest)
{
    StoredCall stored;
    // The stored number is the other side of the call: the caller for an incoming call, the callee
    // for an outgoing one.
    const bool incoming = call.direction == 1;
    stored.number = incoming ? call.from : call.to;
    // The number type is looked up only when the call carries a contact tag; otherwise it stays 0.
    stored.type = tag != nullptr ? UserStore::GetNumberKind(tag, stored.number) : 0;
    if (incoming) {
        // An incoming call counts as answered only with success status and a positive duration. A
        // zero-length success, for example, is stored as missed (kind 2) with duration 0.
        const bool answered = call.status == 0 && call.duration > 0;
        stored.kind = answered ? 1 : 2;
        stored.duration = answered ? call.duration : 0;
    } else {
        stored.kind = 0;
        stored.duration = call.status == 0 ? call.duration : 0;
    }
    if (tag != nullptr) {
        stored.name = tag->name;
    }
    auto either = [&call](const std::string& number) {
        // An empty service number never matches, so an unset hotline or voice test never renames a
        // call.
        return !number.empty() && (call.to == number || call.from == number);
    };
    if (either(hotline)) {
        stored.name = "客服热线";
        stored.type = 3;
    }
    // Checked after the hotline, so a call matching both ends up named as the voice test, with
    // type 3.
    if (either(voiceTest)) {
        stored.name = "语音测试";
        stored.type = 3;
    }
    return stored;
}

QString BalanceText(double balance)
{
    // Two decimals: 3.5 shows as "3.50".
    return QString::asprintf(kBalanceFormat, balance);
}

QString OnlineText(const QString& account)
{
    return account + QStringLiteral(" [在线]");
}

QString OfflineText(const QString& account)
{
    return account + QStringLiteral(" [离线]");
}

QString ConnectingText(const QString& account)
{
    return account + QStringLiteral(" [连接中]");
}

QString NoSignalImage()
{
    return LevelImage(0);
}

QString CallFailureText(int code)
{
    switch (code) {
        case 486:
        case 600:
            return QStringLiteral("对方忙");
        case 404:
        case 484:
        case 604:
            return QStringLiteral("号码不存在");
        case 408:
        case 480:
        case 503:
            return QStringLiteral("无法接通");
        case 603:
            return QStringLiteral("对方拒绝接听");
        case 487:
            return QStringLiteral("呼叫已取消");
        case 403:
            return QStringLiteral("呼叫被拒绝");
        case 488:
        case 606:
            return QStringLiteral("无法建立通话");
        case 1001:
            return QStringLiteral("对方长时间无声音, 通话已断开");
        default:
            // Codes without their own text show their number, for example 500 gives "呼叫失败 (500)".
            return QStringLiteral("呼叫失败 (%1)").arg(code);
    }
}

QString ServerInfoText(const std::string& host, int port, int delayMs, int priority, int count)
{
    return QString::asprintf("服务器: %s:%d\n延迟: %d 毫秒,优先级:%d\n服务器数量:%d ", host.c_str(),
                             port, delayMs, priority, count);
}

}  // namespace orvale::app
