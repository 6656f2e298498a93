#include "app/video_window.h"

#include <QPainter>
#include <QResizeEvent>

namespace vantrel::app {

VideoWindow::VideoWindow(QWidget* parent) : QWidget(parent) {
    setFocusPolicy(Qt::StrongFocus);
    setAttribute(Qt::WA_OpaquePaintEvent);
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
        painter.drawImage(rect(), frame_);
}

void VideoWindow::resizeEvent(QResizeEvent* event) {
    QWidget::resizeEvent(event);
    emit resized(event->size());
}

}  // namespace vantrel::app
