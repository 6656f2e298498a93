// SPDX-License-Identifier: MIT
#pragma once

#include <QImage>
#include <QString>
#include <memory>
#include <optional>

#include "face/face.h"
#include "face/reduced_grey.h"

namespace vantrel::face {

// Debian's opencv-data ships the cascade; it is read from there, never fetched.
inline constexpr char kCascadePackage[] = "opencv-data";

// OpenCV's frontal-face Haar cascade on a grey image of about kDetectionRows rows. The eye line
// comes from the face box's proportions: the eye cascade finds no eyes in faces as small as a
// 240-row image holds them, while the box's proportions stay within a few per cent (measured on
// the astronaut photograph at many sizes).
class FaceDetector {
public:
    // The eye line lies this far down the box.
    static constexpr double kEyeLineInBox = 0.37;
    // The smallest face the cascade looks for, in pixels of the detection image: just below the
    // smallest one a cut trusts (30 of the 240 rows); the scales of smaller faces cost the most.
    static constexpr int kMinFacePixels = 28;

    // The packaged path of the frontal-face cascade.
    static QString defaultCascadePath();

    // Loads the cascade; raises vantrel::Error naming the file and its package when it is
    // missing or cannot be read.
    explicit FaceDetector(const QString& cascadePath = defaultCascadePath());
    ~FaceDetector();
    FaceDetector(const FaceDetector&) = delete;
    FaceDetector& operator=(const FaceDetector&) = delete;

    // The largest face in the frame, in the frame's coordinates, or none. Not thread-safe: one
    // detector per thread.
    std::optional<Face> detect(const ReducedGrey& frame);
    std::optional<Face> detect(const QImage& frame) { return detect(reducedGrey(frame)); }

private:
    struct Cascade;
    std::unique_ptr<Cascade> cascade_;
};

}  // namespace vantrel::face
