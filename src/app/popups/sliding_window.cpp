// SPDX-License-Identifier: GPL-3.0-or-later
// SlidingWindow: placement in the work area's bottom-right corner and the slide animations.
#include "app/popups/sliding_window.h"

#include <QGuiApplication>
#include <QHideEvent>
#include <QPropertyAnimation>
#include <QScreen>
#include <algorithm>

namespace orvale::app {

// Built as a top-most tool window that cannot be maximized and that Escape hides. The animation
// below drives the "pos" property, so each frame is a move(), and `slidingIn_` tells the finished
// handler which way the slide went.
SlidingWindow::SlidingWindow(QString layout, QWidget* parent)
    : WindowImplBase(std::move(layout),
                     Style{.topMost = true,
                           .toolWindow = true,
                           .applicationWindow = false,
                           .canMaximize = false,
                           .escape = EscapeKey::Hide},
                     parent)
{
    // A notice in the corner must never pull the keyboard away from what the user is typing.
    setWindowFlag(Qt::WindowDoesNotAcceptFocus, true);
    setAttribute(Qt::WA_ShowWithoutActivating, true);
    animation_ = new QPropertyAnimation(this, "pos", this);
    animation_->setEasingCurve(QEasingCurve::OutCubic);
    // After a slide in, the window stays put and reports true. After a slide out, it hides and
    // then reports false.
    connect(animation_, &QPropertyAnimation::finished, this, [this] {
        if (slidingIn_) {
            emit slideFinished(true);
            return;
        }
        hide();
        emit slideFinished(false);
    });
}

SlidingWindow::~SlidingWindow() = default;

QRect SlidingWindow::WorkArea() const
{
    // A window that has no screen yet falls back to the primary screen. With neither, the result
    // is an empty QRect.
    const QScreen* s = screen();
    if (s == nullptr) {
        s = QGuiApplication::primaryScreen();
    }
    return s != nullptr ? s->availableGeometry() : QRect();
}

QPoint SlidingWindow::RestPosition() const
{
    const QRect area = WorkArea();
    // QRect's right() and bottom() are inclusive, hence the +1. Example: area (0,0) 1920x1040 and
    // window 300x200 give right()=1919 and bottom()=1039, so the result is (1620, 840).
    return {area.right() + 1 - width(), area.bottom() + 1 - height()};
}

QPoint SlidingWindow::BelowWorkArea() const
{
    // The top edge sits just past the area's bottom, so the window is wholly out of sight. In the
    // example above that is (1620, 1040).
    return {RestPosition().x(), WorkArea().bottom() + 1};
}

bool SlidingWindow::IsSliding() const
{
    return animation_->state() == QAbstractAnimation::Running;
}

void SlidingWindow::Slide(bool show, int milliseconds)
{
    // Zero or negative times still run a 1 ms animation, so `finished` and `slideFinished` are
    // still emitted.
    const int duration = std::max(milliseconds, 1);
    if (show) {
        // Hiding first stops any slide in progress (see hideEvent), so every slide in starts fresh
        // from below the work area.
        hide();
        const QPoint start = BelowWorkArea();
        move(start);
        QWidget::show();
        raise();
        slidingIn_ = true;
        animation_->setDuration(duration);
        animation_->setStartValue(start);
        animation_->setEndValue(RestPosition());
        animation_->start();
        return;
    }
    // Sliding a hidden window out does nothing and emits no signal.
    if (!isVisible()) {
        return;
    }
    animation_->stop();
    slidingIn_ = false;
    animation_->setDuration(duration);
    // A slide out starts from wherever the window is now, so a slide in cut off halfway goes back
    // down from that point.
    animation_->setStartValue(pos());
    animation_->setEndValue(QPoint(pos().x(), WorkArea().bottom() + 1));
    animation_->start();
}

void SlidingWindow::HideNow()
{
    // hideEvent stops a running slide, so no slideFinished is emitted here.
    hide();
}

void SlidingWindow::hideEvent(QHideEvent* event)
{
    // Hidden by a button, Escape or the caller: a slide still running would move it on unseen.
    animation_->stop();
    WindowImplBase::hideEvent(event);
}

}  // namespace orvale::app
