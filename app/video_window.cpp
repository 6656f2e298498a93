// SPDX-License-Identifier: MIT
#include "app/video_window.h"

#include <QPainter>

namespace vantrel::app {

VideoWindow::VideoWindow(QWidget* parent) : QWidget(parent) {
    setFocusPolicy(Qt::StrongFocus);
    setAttribute(Qt::WA_OpaquePaintEvent);
}

QRect VideoWindow::visiblePart() const {
    if (!parentWidget()) return rect();
    return rect() & parentWidget()->rect().translated(-pos());
}

void VideoWindow::setFrame(const QImage& frame) {
    const bool first = frame_.isNull() && !frame.isNull();
    frame_ = frame;
    if (first && isVisible())
        repaint();
    else
        update();
}

void VideoWindow::paintEvent(QPaintEvent*) {
    QPainter painter(this);
    if (frame_.isNull())
        painter.fillRect(rect(), Qt::blue);
    else
        painter.drawImage(visiblePart(), frame_);
}

void VideoWindow::resizeEvent(QResizeEvent* event) {
    QWidget::resizeEvent(event);
    emit displayAreaChanged(size(), visiblePart());
}

void VideoWindow::moveEvent(QMoveEvent* event) {
    QWidget::moveEvent(event);
    emit displayAreaChanged(size(), visiblePart());
}

}  // namespace vantrel::app
