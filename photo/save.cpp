// SPDX-License-Identifier: MIT
#include "photo/save.h"

#include <sys/stat.h>
#include <unistd.h>

#include <QFile>
#include <QFileInfo>
#include <cstdlib>

#include "base/error.h"
#include "base/portrait.h"
#include "base/rounding.h"
#include "files/durable_file.h"
#include "photo/jpeg_writer.h"
#include "photo/log.h"
#include "photo/pixels.h"
#include "photo/stretch.h"

namespace vantrel::photo {

namespace {

bool isTrimmed(QChar c) { return c.unicode() <= 0x20; }

// The C0 and C1 controls and DEL, and the bidirectional overrides and isolates, which would
// make a saved name read otherwise than the characters that name it.
bool isControl(QChar c) {
    const char16_t u = c.unicode();
    return u < 0x20 || (u >= 0x7F && u <= 0x9F) || (u >= 0x202A && u <= 0x202E) ||
           (u >= 0x2066 && u <= 0x2069);
}

}  // namespace

QString trimName(const QString& text) {
    qsizetype begin = 0;
    qsizetype end = text.size();
    while (begin < end && isTrimmed(text[begin])) ++begin;
    while (end > begin && isTrimmed(text[end - 1])) --end;
    return text.mid(begin, end - begin);
}

bool isAcceptableName(const QString& trimmed) {
    static const QString forbidden = QStringLiteral("\\/:*?\"<>|");
    if (trimmed.isEmpty()) return false;
    for (QChar c : trimmed) {
        if (forbidden.contains(c)) return false;
    }
    return true;
}

QString photoFileName(const QString& photoDir, const QString& name) {
    const QString separator = photoDir.endsWith(u'/') ? QString() : QStringLiteral("/");
    return photoDir + separator + name + QStringLiteral(".jpg");
}

int savedWidth(int photoWidth, int photoHeight) {
    return roundHalfEven(double(photoWidth) * kPortraitHeight / photoHeight);
}

QImage scaleForSaving(const QImage& photo) {
    if (photo.isNull()) throw Error(QStringLiteral("No photo to save"));
    // Red, green and blue in the order libjpeg takes them.
    QImage scaled(savedWidth(photo.width(), photo.height()), kPortraitHeight,
                  QImage::Format_RGB888);
    if (scaled.isNull()) throw Error(QStringLiteral("Out of memory"));
    stretchNearest(photo, scaled);
    return scaled;
}

QByteArray encodeJpeg(const QImage& picture) {
    const QImage source = packed24(picture, QImage::Format_RGB888);
    unsigned char* data = nullptr;
    unsigned long size = 0;
    char error[256];
    if (vantrel_jpeg_write(source.constBits(), source.width(), source.height(),
                           long(source.bytesPerLine()), source.format() == QImage::Format_BGR888,
                           &data, &size, error, sizeof error) != 0) {
        qCWarning(lcPhoto) << "JPEG compression failed:" << error;
        throw Error(QString::fromLocal8Bit(error));
    }
    QByteArray jpeg(reinterpret_cast<const char*>(data), qsizetype(size));
    std::free(data);
    return jpeg;
}

void savePhoto(const QImage& photo, const QString& path) {
    // Linux would take a control character into a file name; such a name cannot be a photo's.
    for (QChar c : path) {
        if (isControl(c)) throw Error(QStringLiteral("Cannot create file \"%1\"").arg(path));
    }
    const QByteArray jpeg = encodeJpeg(scaleForSaving(photo));
    const auto fail = [&](const QString& reason) {
        return Error(QStringLiteral("Cannot create file \"%1\". %2").arg(path, reason));
    };
    // A photo the user may not write stays as it is, although its folder would let the rename
    // replace it. A link at the path is not the photo: it is replaced, its target left alone.
    const QByteArray name = QFile::encodeName(path);
    struct stat existing {};
    if (::lstat(name.constData(), &existing) == 0 && S_ISREG(existing.st_mode) &&
        ::access(name.constData(), W_OK) != 0) {
        throw fail(QStringLiteral("Existing file %1 is not writable").arg(path));
    }
    files::removeStaleTemporaries(QFileInfo(path).absolutePath());
    if (const std::optional<QString> reason = files::writeDurably(path, jpeg)) throw fail(*reason);
    qCInfo(lcPhoto) << "saved" << path << jpeg.size() << "bytes";
}

}  // namespace vantrel::photo
