// SPDX-License-Identifier: MIT
#pragma once

#include <QColor>
#include <QList>
#include <QRectF>
#include <memory>

#include "capture/frame_observer.h"

namespace vantrel::face {
class FaceWatch;
}

namespace vantrel::app {

class Panel;

// Offers the face watch the frames of the grab streaming thread. Holds the watch, so that a
// pipeline left running after the window has gone still offers to a live one.
class FaceFeed : public capture::FrameObserver {
public:
    explicit FaceFeed(std::shared_ptr<face::FaceWatch> watch);
    bool wantsFrame() override;
    void offerLuma(const uchar* data, qsizetype rowStride, int pixelStride, QSize size) override;
    void offerImage(const QImage& frame) override;

private:
    std::shared_ptr<face::FaceWatch> watch_;
};

// The found face's box over the preview, four one-pixel lines stacked above the video window
// like the guides: the window's output clips around them, so they are never in a frame.
class FaceOutline {
public:
    // Green where the face sits on the guides, orange where it does not.
    static inline const QColor kOnGuides{0, 200, 0};
    static inline const QColor kOffGuides{255, 140, 0};

    // portraitOrigin: where the portrait's top-left corner lies in the panel.
    FaceOutline(QWidget* videoPanel, QPoint portraitOrigin);

    void show(const QRectF& portraitRect, bool onGuides);
    void hide();
    // Top, bottom, left, right.
    const QList<Panel*>& lines() const { return lines_; }

private:
    QList<Panel*> lines_;
    QPoint origin_;
};

}  // namespace vantrel::app
