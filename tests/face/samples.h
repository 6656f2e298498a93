// SPDX-License-Identifier: MIT
#pragma once

#include <QImage>
#include <QPainter>
#include <QPointF>
#include <QString>

// Test frames made of Debian's sample photographs (python3-skimage).
namespace vantrel::face::samples {

inline QString photo(const char* name) {
    return QStringLiteral("/usr/lib/python3/dist-packages/skimage/data/") + QLatin1String(name);
}

// The astronaut photograph (512 x 512), measured once by hand: the pupils' centres lie at
// (202.5, 100.5) and (246.5, 102.5).
inline constexpr double kAstronautEyesX = 224.5;
inline constexpr double kAstronautEyesY = 101.5;
inline constexpr double kAstronautPupilDistance = 44.0;

// Where one astronaut goes: the point between her eyes, in frame pixels, and her scale.
struct Placement {
    QPointF eyes;
    double scale;
};

// The astronaut photograph scaled and drawn so that the point between her eyes lands on
// `placement.eyes`; the rest of the frame mid-grey.
inline void drawAstronaut(QImage& frame, const Placement& placement) {
    static const QImage astronaut(photo("astronaut.png"));
    QPainter painter(&frame);
    painter.setRenderHint(QPainter::SmoothPixmapTransform);
    const double s = placement.scale;
    painter.drawImage(QRectF(placement.eyes.x() - kAstronautEyesX * s,
                             placement.eyes.y() - kAstronautEyesY * s, 512 * s, 512 * s),
                      astronaut);
}

inline QImage greyFrame(int width, int height) {
    QImage frame(width, height, QImage::Format_BGR888);
    frame.fill(QColor(128, 128, 128));
    return frame;
}

}  // namespace vantrel::face::samples
