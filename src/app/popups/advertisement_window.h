// SPDX-License-Identifier: GPL-3.0-or-later
// AdvertisementWindow: the service's notice after a login ("advertisement"): a title, up to three
// lines as buttons that all open the notice's page, and a timer that slides it away again.
#pragma once

#include <QString>
#include <QStringList>

#include "app/popups/sliding_window.h"

namespace orvale::app {

// Times of the notice: slide in, stay, slide out; and the slide-out when the login ends.
inline constexpr int kAdSlideInMs = 1200;
inline constexpr int kAdShownMs = 10000;
inline constexpr int kAdSlideOutMs = 1000;
inline constexpr int kAdLogoutSlideOutMs = 1;

class AdvertisementWindow : public SlidingWindow {
    Q_OBJECT

public:
    explicit AdvertisementWindow(QWidget* parent = nullptr);
    ~AdvertisementWindow() override;

    // Title, the comma-separated button texts (the first three parts are used; missing ones leave
    // their buttons empty and hidden) and the page every button opens.
    void SetNotice(const QString& title, const QString& buttons, const QString& url);
    const QString& Url() const { return url_; }

    // Showing also starts the stay timer, whose expiry slides the window out.
    void Slide(bool show, int milliseconds) override;
    // How long the notice stays before it slides out by itself.
    void SetShownMilliseconds(int milliseconds) { shownMs_ = milliseconds; }
    bool IsTimerRunning() const;

protected:
    void Notify(const uikit::Notification& notification) override;

private:
    QString url_;
    int shownMs_ = kAdShownMs;
};

// The notice's button texts: the parts of `buttons` split at ",", always three (missing parts
// empty, parts past the third dropped).
QStringList AdButtonTexts(const QString& buttons);

}  // namespace orvale::app
