// SPDX-License-Identifier: MIT
#include "face/detector.h"

#include <gtest/gtest.h>

#include <QFile>
#include <QTemporaryDir>

#include "base/error.h"
#include "samples.h"

using namespace vantrel::face;
using namespace vantrel::face::samples;

namespace {

struct Case {
    const char* name;
    int width, height;
    double eyesX, eyesY;  // where the point between her eyes goes, as shares of the frame
    double scale;         // of the photograph: her box is about 100 * scale pixels wide
};

const Case kPlacements[] = {
    {"640x480 centre", 640, 480, 0.5, 0.4, 1.0},    {"640x480 left", 640, 480, 0.18, 0.4, 1.0},
    {"640x480 right", 640, 480, 0.82, 0.45, 1.0},   {"640x480 high", 640, 480, 0.5, 0.12, 0.8},
    {"640x480 small", 640, 480, 0.4, 0.5, 0.8},     {"640x480 large", 640, 480, 0.5, 0.35, 2.2},
    {"1280x720 centre", 1280, 720, 0.5, 0.4, 1.5},  {"1280x720 left", 1280, 720, 0.12, 0.4, 1.5},
    {"1280x720 right", 1280, 720, 0.9, 0.3, 1.5},   {"1280x720 small", 1280, 720, 0.6, 0.6, 1.2},
    {"1280x720 large", 1280, 720, 0.5, 0.4, 3.6},   {"1920x1080 centre", 1920, 1080, 0.5, 0.4, 2.2},
    {"1920x1080 left", 1920, 1080, 0.1, 0.5, 2.2},  {"1920x1080 right", 1920, 1080, 0.88, 0.4, 2.2},
    {"1920x1080 high", 1920, 1080, 0.3, 0.1, 1.6},  {"1920x1080 small", 1920, 1080, 0.5, 0.5, 1.8},
    {"1920x1080 large", 1920, 1080, 0.5, 0.4, 5.2},
};

// Where the detector puts her against where she was drawn, in her pupil distances, so that one
// tolerance serves every size.
void expectFaceAt(const std::optional<Face>& face, QPointF eyes, double scale) {
    ASSERT_TRUE(face);
    const double pupils = kAstronautPupilDistance * scale;
    EXPECT_NEAR(face->centreX(), eyes.x(), 0.15 * pupils);
    EXPECT_NEAR(face->eyeLine, eyes.y(), 0.15 * pupils);
    // The guides' marks are read as a box of 2.27 pupil distances.
    EXPECT_NEAR(face->box.width() / pupils, 2.27, 0.25);
    EXPECT_NEAR(face->box.width(), face->box.height(), 0.005 * face->box.height());
}

}  // namespace

// Her face wherever she stands in the frame, for the frame sizes of webcams.
TEST(FaceDetector, FindsTheAstronautWhereverSheIsPlaced) {
    FaceDetector detector;
    for (const Case& c : kPlacements) {
        SCOPED_TRACE(c.name);
        QImage frame = greyFrame(c.width, c.height);
        const QPointF eyes(c.eyesX * c.width, c.eyesY * c.height);
        drawAstronaut(frame, {eyes, c.scale});
        expectFaceAt(detector.detect(frame), eyes, c.scale);
    }
}

// The same frame in every pixel format the camera or the display path may give.
TEST(FaceDetector, ReadsEveryFrameFormat) {
    FaceDetector detector;
    QImage frame = greyFrame(1280, 720);
    const QPointF eyes(500, 300);
    drawAstronaut(frame, {eyes, 1.5});
    for (const QImage::Format format :
         {QImage::Format_BGR888, QImage::Format_RGB888, QImage::Format_RGB32,
          QImage::Format_RGBX8888, QImage::Format_Grayscale8, QImage::Format_RGB16}) {
        SCOPED_TRACE(int(format));
        expectFaceAt(detector.detect(frame.convertToFormat(format)), eyes, 1.5);
    }
}

// Two people: the larger face is the one the portrait is about, wherever each stands.
TEST(FaceDetector, TakesTheLargestOfTwoFaces) {
    FaceDetector detector;
    for (const bool largeOnTheLeft : {true, false}) {
        SCOPED_TRACE(largeOnTheLeft ? "large on the left" : "large on the right");
        QImage frame = greyFrame(1920, 1080);
        const QPointF large(largeOnTheLeft ? 500 : 1400, 420),
            small(largeOnTheLeft ? 1500 : 420, 380);
        drawAstronaut(frame, {small, 1.6});
        drawAstronaut(frame, {large, 2.6});
        expectFaceAt(detector.detect(frame), large, 2.6);
    }
}

// Photographs without a person, and a face far too small for the cascade.
TEST(FaceDetector, FindsNoFaceWhereThereIsNone) {
    FaceDetector detector;
    for (const char* name : {"coffee.png", "chelsea.png", "rocket.jpg", "horse.png", "coins.png"}) {
        const QImage photograph(photo(name));
        ASSERT_FALSE(photograph.isNull()) << name;
        for (const QSize size : {QSize(640, 480), QSize(1280, 720), QSize(1920, 1080)}) {
            EXPECT_FALSE(detector.detect(photograph.scaled(size)))
                << name << " at " << size.width() << "x" << size.height();
        }
    }
    QImage tiny = greyFrame(1920, 1080);
    drawAstronaut(tiny, {QPointF(960, 500), 0.6});
    EXPECT_FALSE(detector.detect(tiny));
    EXPECT_FALSE(detector.detect(greyFrame(640, 480)));
    EXPECT_FALSE(detector.detect(QImage()));
}

// A missing or broken cascade stops the start with a text that says what to install.
TEST(FaceDetector, MissingOrBrokenCascadeNamesFileAndPackage) {
    const QString missing = QStringLiteral("/nonexistent/haarcascade_frontalface_alt2.xml");
    try {
        FaceDetector detector(missing);
        FAIL() << "loaded a missing cascade";
    } catch (const vantrel::Error& e) {
        EXPECT_TRUE(e.text().contains(missing)) << e.text().toStdString();
        EXPECT_TRUE(e.text().contains(QStringLiteral("opencv-data"))) << e.text().toStdString();
    }

    QTemporaryDir dir;
    const QString broken = dir.filePath(QStringLiteral("cascade.xml"));
    QFile file(broken);
    ASSERT_TRUE(file.open(QIODevice::WriteOnly));
    file.write("<?xml version=\"1.0\"?>\n<opencv_storage></opencv_storage>\n");
    file.close();
    try {
        FaceDetector detector(broken);
        FAIL() << "loaded a broken cascade";
    } catch (const vantrel::Error& e) {
        EXPECT_TRUE(e.text().contains(broken)) << e.text().toStdString();
        EXPECT_TRUE(e.text().contains(QStringLiteral("opencv-data"))) << e.text().toStdString();
    }
}

// The packaged path is where Debian's opencv-data puts the cascade.
TEST(FaceDetector, DefaultCascadeIsThePackagedOne) {
    EXPECT_TRUE(QFile::exists(FaceDetector::defaultCascadePath()));
    EXPECT_NO_THROW(FaceDetector());
}
