// SPDX-License-Identifier: MIT
#pragma once

#include <QImage>
#include <QWidget>

namespace vantrel::app {

// The video window (AVCapture1): shows the preview's picture scaled to its rectangle; blue where
// there is none. Its parent clips it, so the preview converts only the visible part of the
// picture: a frame is that part at its size, and painting it is a blit.
class VideoWindow : public QWidget {
    Q_OBJECT
public:
    explicit VideoWindow(QWidget* parent = nullptr);

    // The visible part of the picture (visiblePart()'s size); a null image shows blue again.
    // The first frame after none is painted at once, so the picture is up while the handler
    // that started the preview goes on.
    void setFrame(const QImage& frame);
    const QImage& frame() const { return frame_; }
    // The part of the window its parent does not clip, in the window's coordinates.
    QRect visiblePart() const;

signals:
    // The window's size and visible part, after each resize or move.
    void displayAreaChanged(QSize size, QRect visible);

protected:
    void paintEvent(QPaintEvent* event) override;
    void resizeEvent(QResizeEvent* event) override;
    void moveEvent(QMoveEvent* event) override;

private:
    QImage frame_;
};

}  // namespace vantrel::app
