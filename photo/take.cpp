// SPDX-License-Identifier: MIT
#include "photo/take.h"

#include <QFontInfo>
#include <QFontMetrics>
#include <QPainter>

#include "base/rounding.h"

namespace vantrel::photo {

namespace {

const QString kStripFace = QStringLiteral("MS Sans Serif");
// Carries the Chinese names; installed with the program's packages.
const QString kFallbackFace = QStringLiteral("WenQuanYi Micro Hei");

bool faceCarries(const QFont& font, const QString& family, const QString& text) {
    // fontconfig answers a missing family with a substitute; only the face itself counts.
    if (QFontInfo(font).family() != family) return false;
    const QFontMetrics metrics(font);
    for (char32_t c : text.toUcs4()) {
        if (!metrics.inFontUcs4(c)) return false;
    }
    return true;
}

}  // namespace

std::optional<CutGeometry> cutGeometry(int frameWidth, int frameHeight) {
    // A frame without rows or columns has nothing to cut and would give a photo that cannot be
    // scaled for saving.
    if (frameWidth <= 0 || frameHeight <= 0) return std::nullopt;
    if (frameHeight < kPortraitHeight && frameWidth < kPortraitWidth) return std::nullopt;
    const double exactWidth = double(frameHeight) * kPortraitWidth / kPortraitHeight;
    return CutGeometry{roundHalfEven(exactWidth), frameHeight,
                       roundHalfEven((frameWidth - exactWidth) / 2)};
}

QFont stripFont(const QString& name, qreal dpiY) {
    QFont font(kStripFace);
    // Qt's pixel size is the em height, i.e. the cell height less the internal leading.
    font.setPixelSize(roundHalfEven(kStripPoints * dpiY / 72));
    font.setWeight(QFont::Normal);
    font.setStyle(QFont::StyleNormal);
    // Plain black and white glyphs, as the bitmap face draws them.
    font.setStyleStrategy(QFont::NoAntialias);
    if (!faceCarries(font, kStripFace, name)) font.setFamily(kFallbackFace);
    return font;
}

void drawNameStrip(QImage& photo, const QString& name, qreal dpiY) {
    if (photo.isNull()) return;
    const int width = photo.width();
    const int top = photo.height() - kStripHeight;
    QPainter painter(&photo);
    painter.fillRect(QRect(0, top, width, kStripHeight), Qt::white);
    if (name.isEmpty()) return;

    const QFont font = stripFont(name, dpiY);
    const QFontMetrics metrics(font);
    // Truncates toward zero: a name wider than the photo starts left of it.
    const int x = (width - metrics.horizontalAdvance(name)) / 2;
    painter.setFont(font);
    painter.setPen(Qt::black);
    // The character cells start at the strip's top and lie inside the white strip, so their
    // opaque white background needs no painting of its own. The painter clips at the edges.
    painter.drawText(QPoint(x, top + metrics.ascent()), name);
}

}  // namespace vantrel::photo
