// SPDX-License-Identifier: GPL-3.0-or-later
// GifButton: plays an animated image on a button (as its icon) or a label (as its picture). An
// image of more than one frame advances one frame every 150 ms, wrapping to the first; an image
// of one frame is drawn once and runs no timer. The animation pauses while the control is hidden.
#pragma once

#include <QObject>
#include <QTimer>

class QMovie;
class QWidget;

namespace orvale::uikit {

class GifButton : public QObject {
    Q_OBJECT

public:
    static constexpr int kFrameMilliseconds = 150;

    // Attaches to `target` (and is owned by it).
    explicit GifButton(QWidget* target);
    ~GifButton() override;

    // Loads an image of the skin (by file name of the layouts) or a file path. False when it
    // cannot be read; the target is then left as it was.
    bool Load(const QString& file);

    int FrameCount() const { return frameCount_; }
    int CurrentFrame() const;
    bool IsAnimating() const { return timer_.isActive(); }

protected:
    bool eventFilter(QObject* watched, QEvent* event) override;

private:
    void UpdateTimer();
    void Advance();
    void ShowFrame();

    QWidget* target_;
    QMovie* movie_ = nullptr;
    int frameCount_ = 0;
    QTimer timer_;
};

}  // namespace orvale::uikit
