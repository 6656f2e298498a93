// SPDX-License-Identifier: MIT
#pragma once

#include <gst/gst.h>

#include <QString>
#include <optional>

#include "capture/gsthandle.h"

namespace vantrel::capture {

// One way of reading a camera: a media type ("video/x-raw" or "image/jpeg"), a frame size and
// a frame rate.
struct CameraMode {
    QString media;
    int width = 0;
    int height = 0;
    int fpsNumerator = 0;
    int fpsDenominator = 1;

    double fps() const { return double(fpsNumerator) / fpsDenominator; }
    double pixelRate() const { return double(width) * height * fps(); }
    QString toString() const;  // "video/x-raw 640x480@30"
};

// The mode a camera is read in: the raw mode of at least 640 x 480 and 25 fps with the smallest
// pixel rate, else the MJPEG mode with those bounds and the smallest pixel rate; wanted, when
// set and offered, instead. None leaves the camera's default (nothing offered within the bounds).
std::optional<CameraMode> chooseCameraMode(const GstCaps* offered,
                                           const std::optional<CameraMode>& wanted = {});

// Caps that fix a source to mode (the raw formats the camera offers for it are kept open).
GstHandle<GstCaps> modeCaps(const GstCaps* offered, const CameraMode& mode);

}  // namespace vantrel::capture
