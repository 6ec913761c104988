// SPDX-License-Identifier: GPL-3.0-or-later
// SlidingWindow: a small top-most frameless tool window that slides up into the bottom-right
// corner of the screen's work area and back down out of it, without ever taking the focus. The
// incoming-call popup and the advertisement window are built on it; both are created hidden and
// only hidden again (Escape included), never closed, until the program exits.
#pragma once

#include <QPoint>
#include <QRect>

#include "uikit/window_impl_base.h"

class QPropertyAnimation;

namespace orvale::app {

class SlidingWindow : public uikit::WindowImplBase {
    Q_OBJECT

public:
    SlidingWindow(QString layout, QWidget* parent = nullptr);
    ~SlidingWindow() override;

    // Show: hide first, then slide in upward from the work area's bottom edge over `milliseconds`.
    // Hide: slide out downward over `milliseconds`, then hide.
    virtual void Slide(bool show, int milliseconds);
    // Hides at once, stopping a slide in progress.
    void HideNow();

    // The work area the window slides into (the available geometry of its screen) and its place
    // there: right edge on the area's right edge, bottom edge on the area's bottom edge. A panel
    // on any edge of the screen lies outside the work area, so the corner stays clear of it.
    QRect WorkArea() const;
    QPoint RestPosition() const;
    bool IsSliding() const;

signals:
    // A slide ended: in its resting place (shown) or out of sight (hidden).
    void slideFinished(bool shown);

protected:
    void hideEvent(QHideEvent* event) override;

private:
    QPoint BelowWorkArea() const;

    QPropertyAnimation* animation_ = nullptr;
    bool slidingIn_ = false;
};

}  // namespace orvale::app
