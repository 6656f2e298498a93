// SPDX-License-Identifier: MIT
#pragma once

#include <QByteArray>
#include <QImage>
#include <QString>

// Saving a photo: the naming rule of photo files, the scaling to 303 rows and the JPEG file.
namespace vantrel::photo {

// The name box's text without its leading and trailing characters U+0000 ... U+0020.
QString trimName(const QString& text);

// True when the trimmed name is not empty and holds none of \ / : * ? " < > |.
bool isAcceptableName(const QString& trimmed);

// PhotoFileName: the folder, "/" unless it already ends in one, the name, ".jpg".
QString photoFileName(const QString& photoDir, const QString& name);

// SW, the saved width of a PW x PH photo (PH > 0): PW * 303 / PH rounded, halves to even.
int savedWidth(int photoWidth, int photoHeight);

// The photo stretched nearest-neighbour to SW x 303, each target pixel taking the source pixel
// under its centre, as Format_RGB888 (the byte order libjpeg takes). Raises vantrel::Error for
// an empty photo or when memory runs out.
QImage scaleForSaving(const QImage& photo);

// The JFIF file of a 24-bit picture (RGB888 or BGR888; other formats are converted first),
// compressed by libjpeg at quality 90 with baseline tables and the floating-point DCT. Raises
// vantrel::Error with libjpeg's message when it fails.
QByteArray encodeJpeg(const QImage& picture);

// Scales and encodes the photo, then replaces the file at path atomically: a failed save leaves
// an existing file as it was. A symbolic link at the path is replaced by the photo, never
// followed. Stale temporaries of the program's own in the folder are removed first. Raises
// vantrel::Error when the path holds a control character (C0, DEL, C1) or a bidirectional
// override or isolate (U+202A ... U+202E, U+2066 ... U+2069), an existing photo there is read-only
// for the user, the file cannot be created or fully written, or the encoding fails.
void savePhoto(const QImage& photo, const QString& path);

}  // namespace vantrel::photo
