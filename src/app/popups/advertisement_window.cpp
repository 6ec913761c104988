// SPDX-License-Identifier: GPL-3.0-or-later
// AdvertisementWindow: the notice's title and buttons, its page and its stay timer.
#include "app/popups/advertisement_window.h"

#include <QAbstractButton>

#include "app/shell/shell_ops.h"
#include "uikit/markup.h"

namespace orvale::app {

namespace {

// This is the timer id on the root widget: Slide sets it, IsTimerRunning checks it, and its expiry
// in Notify kills it.
constexpr int kStayTimer = 1;
constexpr char kTitleMarkup[] = "{i logo_s.png}{/i}{x 4}{c #FFFFFFF}{b}%1{/b}{/c}";
const char* const kButtons[] = {"ad_btn1", "ad_btn2", "ad_btn3"};

}  // namespace

// For example, "Buy,Info" gives Buy, Info and an empty third text, whose button is then hidden,
// while "a,b,c,d" drops the d.
QStringList AdButtonTexts(const QString& buttons)
{
    QStringList parts = buttons.split(u',');
    parts.resize(3);
    return parts;
}

AdvertisementWindow::AdvertisementWindow(QWidget* parent)
    : SlidingWindow(QStringLiteral("advertisement"), parent)
{
}

AdvertisementWindow::~AdvertisementWindow() = default;

void AdvertisementWindow::SetNotice(const QString& title, const QString& buttons,
                                    const QString& url)
{
    // The title comes from the service: shown literally inside the window's own markup.
    SetMarkup(QStringLiteral("ad_title"),
              QString::fromUtf8(kTitleMarkup).arg(uikit::EscapeMarkup(title)));
    // There are always three texts, so the loop may index texts[i] for each of the three buttons.
    const QStringList texts = AdButtonTexts(buttons);
    for (int i = 0; i < 3; ++i) {
        if (auto* button = Find<QAbstractButton>(QString::fromLatin1(kButtons[i]))) {
            // "&" would otherwise become a keyboard mnemonic and vanish from the text.
            QString text = texts[i];
            // Only the local copy is doubled; the visibility below tests the text as received.
            button->setText(text.replace(u'&', QStringLiteral("&&")));
            button->setVisible(!texts[i].isEmpty());
        }
    }
    url_ = url;
}

bool AdvertisementWindow::IsTimerRunning() const
{
    return HasTimer(Root(), kStayTimer);
}

void AdvertisementWindow::Slide(bool show, int milliseconds)
{
    SlidingWindow::Slide(show, milliseconds);
    // Only a show starts the stay timer, and only when the root widget exists; hiding leaves it
    // alone.
    if (show && Root() != nullptr) {
        SetTimer(Root(), kStayTimer, shownMs_);
    }
}

void AdvertisementWindow::Notify(const uikit::Notification& n)
{
    if (n.type == QLatin1String(uikit::notify::kTimer) && n.wParam == kStayTimer) {
        // The timer is killed first so it fires once, then the window slides out over the fixed
        // kAdSlideOutMs, not over the caller's time.
        KillTimer(Root(), kStayTimer);
        SlidingWindow::Slide(false, kAdSlideOutMs);
        return;
    }
    if (n.type != QLatin1String(uikit::notify::kClick)) {
        return;
    }
    // All three buttons open the same url_ and then hide the window at once, without a slide.
    if (n.sender == u"ad_btn1" || n.sender == u"ad_btn2" || n.sender == u"ad_btn3") {
        OpenWebPage(url_);
        HideNow();
    } else if (n.sender == u"closebtn") {
        HideNow();
    }
}

}  // namespace orvale::app
