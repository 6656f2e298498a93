// SPDX-License-Identifier: MIT
#pragma once

#include <QImage>

namespace vantrel::photo {

// The picture as three bytes a pixel, converted to `fallback` when it is not so already.
inline QImage packed24(const QImage& image, QImage::Format fallback = QImage::Format_BGR888) {
    const bool packed =
        image.format() == QImage::Format_BGR888 || image.format() == QImage::Format_RGB888;
    return packed ? image : image.convertToFormat(fallback);
}

}  // namespace vantrel::photo
