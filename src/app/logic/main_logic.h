// SPDX-License-Identifier: GPL-3.0-or-later
// The main window's decisions, free of widgets: the suggestion entries and their matching scan,
// the call view's time text and quality images, the caller texts, and the fields of a finished
// call as the user store keeps them.
#pragma once

#include <QString>
#include <QStringList>
#include <functional>
#include <vector>

#include <string>

namespace orvale {
struct ContactRecord;
struct CallRecord;  // the user store's record
}  // namespace orvale

namespace orvale::app {

// Pages of the main window's tabs.
inline constexpr int kPageContacts = 0;
inline constexpr int kPageDialPad = 1;
inline constexpr int kPageHistory = 2;

// Panel modes: which of the three areas under the number field is visible.
enum class PanelMode { Info = 0, Suggestions = 1, Call = 2 };

// Suggestions offered for typed text, at most this many.
inline constexpr int kMaxSuggestions = 5;

// Every suggestion entry: each call record (with its own name, else the name of the contact that
// has the number), then each contact's home, office, mobile and service numbers with its name;
// later duplicates dropped.
QStringList BuildSuggestionEntries(
    const std::vector<const CallRecord*>& calls, const std::vector<const ContactRecord*>& contacts,
    const std::function<const ContactRecord*(const std::string& number)>& contactOf);

// One piece of a suggestion's display text; `red` pieces are the typed text found in the entry.
struct SuggestionPiece {
    QString text;
    bool red = false;
};

struct SuggestionScan {
    bool matched = false;
    std::vector<SuggestionPiece> pieces;
};

// One left-to-right scan of `entry` with a pointer into `typed`. A run of entry characters that
// consumes all of `typed` is marked red. A mismatch appends the pending run and restarts the
// pointer, and the mismatching character is not tried again as the start of a new run, so
// "1123" offers nothing for "12" but "23" for "23".
SuggestionScan ScanSuggestion(const QString& entry, const QString& typed);

// The display text in the kit's markup; `escape` makes outside text literal.
QString SuggestionMarkup(const SuggestionScan& scan,
                         const std::function<QString(const QString&)>& escape);

struct Suggestion {
    QString entry;    // the entry text (user data of the row)
    QString display;  // markup
};

// The first `kMaxSuggestions` matching entries in entry order.
std::vector<Suggestion> MatchSuggestions(const QStringList& entries, const QString& typed,
                                         const std::function<QString(const QString&)>& escape);

// The call timer: whole hours, minutes within the hour, seconds within the minute.
QString FormatCallTime(int seconds);

// Quality image markup from the fraction lost of the call's statistics (of 256).
QString QualityImageForLoss(int fractionLost);
// Quality image markup from the reply delay of the keep-alive ping.
QString QualityImageForDelay(int milliseconds);

// "[name] number", or the number alone without a name.
QString CallerText(const QString& name, const QString& number);

// The text naming who is called: the contact's name, else the two service numbers' names.
QString DialTargetText(const QString& number, const ContactRecord* contact, const QString& hotline,
                       const QString& voiceTest);

// A finished call as the user store keeps it.
struct StoredCall {
    int type = 0;  // 0 mobile or none, 1 office, 2 home, 3 the service's own or a service number
    int kind = 0;  // 0 outgoing, 1 incoming answered, 2 incoming missed
    int duration = 0;
    std::string name;
    std::string number;
};

// The engine's record of a finished call, the fields the rules read.
struct FinishedCall {
    std::string from;
    std::string to;
    int status = 0;     // 0 success
    int direction = 0;  // 0 outgoing, 1 incoming
    int duration = 0;
};

// `tag` is the contact the call was tagged with (null when none).
StoredCall StoredCallFor(const FinishedCall& call, const ContactRecord* tag,
                         const std::string& hotline, const std::string& voiceTest);

// Texts of the main window.
inline constexpr char kBalanceFormat[] = "余额: %.2f 元";
QString BalanceText(double balance);
QString OnlineText(const QString& account);
// The account line while the server is lost ("[离线]") and while registering again ("[连接中]").
QString OfflineText(const QString& account);
QString ConnectingText(const QString& account);
// The signal bars while the server is lost: all empty.
QString NoSignalImage();
// Why a call failed, in the client's words, from the engine's failure code (a SIP status, or
// the engine's own codes such as 1001 for a peer that went silent).
QString CallFailureText(int code);
QString ServerInfoText(const std::string& host, int port, int delayMs, int priority, int count);

}  // namespace orvale::app
