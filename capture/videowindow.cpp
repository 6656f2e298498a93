/*
 * Paints the latest image stretched over the whole widget, or blue while it is null, and reports
 * each resize as a signal.
 */
#include "capture/videowindow.h"

#include <QPainter>
#include <QResizeEvent>

namespace vantrel::capture {

VideoWindow::VideoWindow(QWidget* parent) : QWidget(parent) {
    setFocusPolicy(Qt::StrongFocus);
    // Qt skips clearing the background, so paintEvent must cover every pixel.
    setAttribute(Qt::WA_OpaquePaintEvent);
}

void VideoWindow::setFrame(QImage frame) {
    frame_ = std::move(frame);
    update();
}

void VideoWindow::paintEvent(QPaintEvent*) {
    QPainter painter(this);
    if (frame_.isNull())
        painter.fillRect(rect(), Qt::blue);
    else
        painter.drawImage(rect(), frame_);
}

void VideoWindow::resizeEvent(QResizeEvent* event) {
    QWidget::resizeEvent(event);
    emit resized(event->size());
}

}  // namespace vantrel::capture
