// SPDX-License-Identifier: MIT
#pragma once

#include <QImage>
#include <QSize>
#include <QtGlobal>

namespace vantrel::capture {

// Who looks at the live picture besides the screen (the face watch), fed on the grab streaming
// thread itself: the GUI thread never touches a frame for it. Both calls must return at once.
class FrameObserver {
public:
    virtual ~FrameObserver() = default;

    // Whether an offer now is worth reading the frame for.
    virtual bool wantsFrame() = 0;
    // 8-bit luma samples pixelStride bytes apart, rows rowStride bytes apart; copied before the
    // call returns.
    virtual void offerLuma(const uchar* data, qsizetype rowStride, int pixelStride, QSize size) = 0;
    // An RGB frame without luma samples of its own, over the frame's memory: copied as well.
    virtual void offerImage(const QImage& frame) = 0;
};

}  // namespace vantrel::capture
