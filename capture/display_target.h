// SPDX-License-Identifier: MIT
#pragma once

#include <QImage>
#include <QtGlobal>

namespace vantrel::capture {

// Where the display streaming thread may put each frame it converted on the screen itself,
// without a trip through the GUI thread: the GUI thread would only copy the picture into its
// window's image and send it on, which costs more than the conversion.
class DisplayTarget {
public:
    virtual ~DisplayTarget() = default;

    // A ticket for the frames of a pipeline that starts now. Every ticket handed out before is
    // void once this returns: no frame of a pipeline that is gone reaches the screen after it.
    virtual quint64 renew() = 0;
    // On the display streaming thread: shows frame now and returns true when ticket is the
    // latest one and the target can show it; false leaves the frame to the GUI thread.
    virtual bool show(const QImage& frame, quint64 ticket) = 0;
};

}  // namespace vantrel::capture
