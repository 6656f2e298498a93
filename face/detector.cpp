// SPDX-License-Identifier: MIT
#include "face/detector.h"

#include <QFileInfo>
#include <algorithm>
#include <opencv2/core/utility.hpp>
#include <opencv2/imgproc.hpp>
#include <opencv2/objdetect.hpp>

#include "base/error.h"
#include "face/log.h"

namespace vantrel::face {

struct FaceDetector::Cascade {
    cv::CascadeClassifier classifier;
};

QString FaceDetector::defaultCascadePath() {
    // alt2 of the packaged frontal-face cascades: the default one also finds a face in the
    // folds of the astronaut's suit at some scales.
    return QStringLiteral("/usr/share/opencv4/haarcascades/haarcascade_frontalface_alt2.xml");
}

FaceDetector::FaceDetector(const QString& cascadePath) : cascade_(std::make_unique<Cascade>()) {
    const QString package = QString::fromLatin1(kCascadePackage);
    if (!QFileInfo(cascadePath).isFile())
        throw Error(QStringLiteral("The face cascade %1 is missing: install the package %2")
                        .arg(cascadePath, package));
    bool loaded = false;
    try {
        loaded = cascade_->classifier.load(cascadePath.toStdString());
    } catch (const cv::Exception&) {
        loaded = false;
    }
    if (!loaded || cascade_->classifier.empty())
        throw Error(QStringLiteral("The face cascade %1 cannot be read: reinstall the package %2")
                        .arg(cascadePath, package));
    // One core: OpenCV's thread pool would take every core from the preview and the take, for
    // the same work in total.
    cv::setNumThreads(1);
    qCInfo(lcFace) << "face cascade" << cascadePath << "loaded";
}

FaceDetector::~FaceDetector() = default;

std::optional<Face> FaceDetector::detect(const ReducedGrey& frame) {
    if (frame.isNull()) return std::nullopt;
    const QImage& grey = frame.grey;
    const cv::Mat wrapped(grey.height(), grey.width(), CV_8UC1,
                          const_cast<uchar*>(grey.constBits()), size_t(grey.bytesPerLine()));
    cv::Mat image;
    // The block reduction leaves up to twice the rows; the cascade sees faces at one scale.
    double scaleX = frame.block, scaleY = frame.block;
    if (grey.height() > kDetectionRows) {
        const int width =
            std::max(1, int(std::lround(double(grey.width()) * kDetectionRows / grey.height())));
        cv::resize(wrapped, image, cv::Size(width, kDetectionRows), 0, 0, cv::INTER_AREA);
        scaleX *= double(grey.width()) / width;
        scaleY *= double(grey.height()) / kDetectionRows;
    } else {
        image = wrapped.clone();
    }
    // Under- and over-exposed webcam pictures alike.
    cv::equalizeHist(image, image);

    std::vector<cv::Rect> faces;
    // Finer scale steps or fewer neighbours find faces in the suit of the astronaut photograph
    // and in the coffee cup, and then the largest face is not hers.
    cascade_->classifier.detectMultiScale(image, faces, 1.1, 3, 0,
                                          cv::Size(kMinFacePixels, kMinFacePixels));
    if (faces.empty()) return std::nullopt;
    const cv::Rect largest =
        *std::max_element(faces.begin(), faces.end(),
                          [](const cv::Rect& a, const cv::Rect& b) { return a.area() < b.area(); });
    const QRectF box(largest.x * scaleX, largest.y * scaleY, largest.width * scaleX,
                     largest.height * scaleY);
    return Face{box, box.top() + kEyeLineInBox * box.height()};
}

}  // namespace vantrel::face
