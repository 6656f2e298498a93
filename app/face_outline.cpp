// SPDX-License-Identifier: MIT
#include "app/face_outline.h"

#include <cmath>

#include "app/controls.h"
#include "face/watch.h"

namespace vantrel::app {

// Passes camera frames straight on to the face watch, and draws a found face as a box of four thin
// panels. The two classes never call each other: the main window takes the watch's result and
// converts it to portrait coordinates for the outline. The panels are made once, hidden, then
// reused for each result.
FaceFeed::FaceFeed(std::shared_ptr<face::FaceWatch> watch) : watch_(std::move(watch)) {}

bool FaceFeed::wantsFrame() { return watch_->wantsFrame(); }

void FaceFeed::offerLuma(const uchar* data, qsizetype rowStride, int pixelStride, QSize size) {
    watch_->offerLuma(data, int(rowStride), pixelStride, size);
}

void FaceFeed::offerImage(const QImage& frame) { watch_->offer(frame); }

FaceOutline::FaceOutline(QWidget* videoPanel, QPoint portraitOrigin) : origin_(portraitOrigin) {
    for (int i = 0; i < 4; ++i) {
        // The video panel owns the line as its Qt parent; the list only refers to it.
        auto* line = new Panel(videoPanel);
        line->setObjectName(QStringLiteral("FaceOutline%1").arg(i));
        line->hide();
        line->raise();
        lines_.append(line);
    }
}

void FaceOutline::show(const QRectF& portraitRect, bool onGuides) {
    const int left = int(std::lround(portraitRect.left())) + origin_.x();
    const int top = int(std::lround(portraitRect.top())) + origin_.y();
    const int width = std::max(1, int(std::lround(portraitRect.width())));
    const int height = std::max(1, int(std::lround(portraitRect.height())));
    // The far lines lie inside the box: top 20 and height 50 put the bottom line on row 69.
    const QRect geometry[] = {{left, top, width, 1},
                              {left, top + height - 1, width, 1},
                              {left, top, 1, height},
                              {left + width - 1, top, 1, height}};
    for (int i = 0; i < 4; ++i) {
        lines_[i]->setColour(onGuides ? kOnGuides : kOffGuides);
        lines_[i]->setGeometry(geometry[i]);
        lines_[i]->show();
    }
}

void FaceOutline::hide() {
    for (Panel* line : lines_) line->hide();
}

}  // namespace vantrel::app
