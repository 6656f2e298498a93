// SPDX-License-Identifier: MIT
#include "app/video_window.h"

#include <QEvent>
#include <QPainter>

namespace vantrel::app {

// Shows the latest video frame, either by its own painting or through the output that puts frames
// straight on the screen. setFrame() keeps each frame for paintEvent() and asks for painting only
// if the output has not shown it. Events of the surrounding widgets lead to placeOutput(), which
// works out the uncovered area anew. The opaque attribute stops Qt from erasing the background, so
// paintEvent() must fill the visible part itself.
VideoWindow::VideoWindow(QWidget* parent) : QWidget(parent) {
    setFocusPolicy(Qt::StrongFocus);
    setAttribute(Qt::WA_OpaquePaintEvent);
}

VideoWindow::~VideoWindow() { output_->close(); }

QRect VideoWindow::visiblePart() const {
    if (!parentWidget()) return rect();
    // At (-10, 0) with size 100x80 in a 60x50 parent, the parent's area is (10, 0, 60x50) in this
    // widget's coordinates, and that is the result.
    return rect() & parentWidget()->rect().translated(-pos());
}

void VideoWindow::setFrame(const QImage& frame) {
    const bool first = frame_.isNull() && !frame.isNull();
    frame_ = frame;
    if (frame.isNull()) {
        // No frame of a pipeline that is gone may cover the blue that is painted now.
        output_->renew();
        update();
        return;
    }
    if (output_->showed(frame)) return;  // on the screen already; kept for Qt's own painting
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
    // Placed before the signal, so listeners hear of the new area when the output already expects
    // it.
    placeOutput();
    emit displayAreaChanged(size(), visiblePart());
}

void VideoWindow::moveEvent(QMoveEvent* event) {
    QWidget::moveEvent(event);
    placeOutput();
    emit displayAreaChanged(size(), visiblePart());
}

void VideoWindow::showEvent(QShowEvent* event) {
    QWidget::showEvent(event);
    watchWindow();
    placeOutput();
}

void VideoWindow::hideEvent(QHideEvent* event) {
    QWidget::hideEvent(event);
    placeOutput();
}

// Ancestors, their siblings and the children can move or cover the picture without this widget
// getting an event.
void VideoWindow::watchWindow() {
    if (watching_) return;
    watching_ = true;
    for (QWidget* w = this; w; w = w->parentWidget()) {
        w->installEventFilter(this);
        if (w->isWindow()) break;
        for (QObject* sibling : w->parentWidget()->children()) sibling->installEventFilter(this);
    }
    for (QObject* child : children()) child->installEventFilter(this);
}

bool VideoWindow::eventFilter(QObject* watched, QEvent* event) {
    switch (event->type()) {
        case QEvent::Show:
        case QEvent::Hide:
        case QEvent::Move:
        case QEvent::Resize:
        case QEvent::ZOrderChange:
        case QEvent::WinIdChange:
            placeOutput();
            break;
        case QEvent::ChildAdded:
            // The child may still be under construction, so it is only watched here; its own Show
            // event places the output again.
            static_cast<QChildEvent*>(event)->child()->installEventFilter(this);
            placeOutput();
            break;
        default:
            break;
    }
    return QWidget::eventFilter(watched, event);
}

void VideoWindow::placeOutput() {
    QWidget* top = window();
    // Device pixels other than the widgets' own would need the picture scaled again.
    if (!isVisible() || top == this || !top->testAttribute(Qt::WA_WState_Created) ||
        devicePixelRatio() != 1) {
        output_->place(0, {}, {});
        return;
    }
    const QRect visible = visiblePart();
    const QRect rect(mapTo(top, visible.topLeft()), visible.size());
    // Only what no control of the window covers: the controls stacked above this window or
    // above one of its ancestors, and its own children.
    QRegion clip(rect);
    const auto cover = [&](const QObject* object) {
        const auto* w = qobject_cast<const QWidget*>(object);
        if (w && !w->isWindow() && w->isVisible())
            clip -= QRect(w->parentWidget()->mapTo(top, w->pos()), w->size());
    };
    for (QObject* child : children()) cover(child);
    for (QWidget* w = this; w != top; w = w->parentWidget()) {
        QWidget* parent = w->parentWidget();
        // visiblePart() cuts at the direct parent only; this cuts at each ancestor.
        clip &= QRect(parent->mapTo(top, QPoint(0, 0)), parent->size());
        const QObjectList& siblings = parent->children();
        // Children are in stacking order, last on top: for A, this, B, C only B and C can cover.
        for (qsizetype i = siblings.indexOf(w) + 1; i < siblings.size(); ++i) cover(siblings[i]);
    }
    output_->place(xcb_window_t(top->winId()), rect, clip);
}

}  // namespace vantrel::app
