// SPDX-License-Identifier: GPL-3.0-or-later
// GifButton: frames of an animated image on a button or a label.
#include "uikit/gif_button.h"

#include <QAbstractButton>
#include <QEvent>
#include <QFile>
#include <QLabel>
#include <QMovie>

#include "uikit/markup.h"

namespace orvale::uikit {

// The helper is a child of the target, so it is deleted with it, and the event filter lets it
// follow the target's show and hide events.
GifButton::GifButton(QWidget* target) : QObject(target), target_(target)
{
    timer_.setInterval(kFrameMilliseconds);
    connect(&timer_, &QTimer::timeout, this, &GifButton::Advance);
    target_->installEventFilter(this);
}

GifButton::~GifButton() = default;

bool GifButton::Load(const QString& file)
{
    // The skin image is tried first; when no skin image matches the base name, the argument is
    // used as a path as it stands.
    QString path = SkinImagePath(file);
    if (path.isEmpty()) {
        path = file;
    }
    auto* movie = new QMovie(path, QByteArray(), this);
    // Jumping to frame 0 checks that a frame can really be decoded and makes currentPixmap ready
    // for ShowFrame; on failure the previous movie and the target's picture stay as they were.
    if (!movie->isValid() || !movie->jumpToFrame(0)) {
        delete movie;
        return false;
    }
    // Stopping here lets UpdateTimer start a full interval for the new movie, or leave the timer
    // off when the new image has one frame.
    timer_.stop();
    delete movie_;
    movie_ = movie;
    // A movie that cannot tell its length counts as one frame.
    frameCount_ = std::max(movie_->frameCount(), 1);
    ShowFrame();
    UpdateTimer();
    return true;
}

void GifButton::UpdateTimer()
{
    // Only an image of more than one frame on a visible target animates; a hidden target or a
    // single frame keeps the timer off.
    if (frameCount_ > 1 && target_->isVisible()) {
        if (!timer_.isActive()) {
            timer_.start();
        }
    } else {
        timer_.stop();
    }
}

bool GifButton::eventFilter(QObject* watched, QEvent* event)
{
    if (event->type() == QEvent::Show || event->type() == QEvent::Hide) {
        UpdateTimer();
    }
    return QObject::eventFilter(watched, event);
}

int GifButton::CurrentFrame() const
{
    return movie_ != nullptr ? movie_->currentFrameNumber() : -1;
}

void GifButton::Advance()
{
    // jumpToNextFrame fails past the last frame, so the movie wraps to frame 0 instead of
    // stopping.
    if (!movie_->jumpToNextFrame()) {
        movie_->jumpToFrame(0);
    }
    ShowFrame();
}

void GifButton::ShowFrame()
{
    const QPixmap frame = movie_->currentPixmap();
    // A button gets the frame as its icon, a label as a pixmap stretched to its size; any other
    // widget shows nothing.
    if (auto* button = qobject_cast<QAbstractButton*>(target_)) {
        button->setIcon(QIcon(frame));
    } else if (auto* label = qobject_cast<QLabel*>(target_)) {
        label->setScaledContents(true);
        label->setPixmap(frame);
    }
}

}  // namespace orvale::uikit
