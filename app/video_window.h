// SPDX-License-Identifier: MIT
#pragma once

#include <QImage>
#include <QWidget>
#include <memory>

#include "app/video_output.h"

namespace vantrel::app {

// The video window (the form's AVCapture1): shows the preview's picture scaled to its rectangle;
// blue where there is none. Its parent clips it, so the preview converts only the visible part of
// the picture: a frame is that part at its size, and painting it is a blit. Where it can, the
// display streaming thread puts each frame on the screen itself (output()): the window then
// keeps it for its own painting and paints only when Qt asks.
class VideoWindow : public QWidget {
    Q_OBJECT
public:
    explicit VideoWindow(QWidget* parent = nullptr);
    ~VideoWindow() override;

    // The visible part of the picture (visiblePart()'s size); a null image shows blue again.
    // The first frame after none is painted at once, so the picture is up while the handler
    // that started the preview goes on.
    void setFrame(const QImage& frame);
    const QImage& frame() const { return frame_; }
    // Where the display streaming thread puts the frames, placed over the visible part and
    // clipped to what no other control of the window covers.
    const std::shared_ptr<VideoOutput>& output() const { return output_; }
    // The part of the window its parent does not clip, in the window's coordinates.
    QRect visiblePart() const;

signals:
    // The window's size and visible part, after each resize or move.
    void displayAreaChanged(QSize size, QRect visible);

protected:
    void paintEvent(QPaintEvent* event) override;
    void resizeEvent(QResizeEvent* event) override;
    void moveEvent(QMoveEvent* event) override;
    void showEvent(QShowEvent* event) override;
    void hideEvent(QHideEvent* event) override;
    bool eventFilter(QObject* watched, QEvent* event) override;

private:
    // Tells the output where the visible part lies in the native window and what covers it.
    void placeOutput();
    // Watches what may cover the picture or move it: the ancestors and their children.
    void watchWindow();

    QImage frame_;
    std::shared_ptr<VideoOutput> output_ = std::make_shared<VideoOutput>();
    bool watching_ = false;
};

}  // namespace vantrel::app
