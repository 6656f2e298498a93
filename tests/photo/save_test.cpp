// SPDX-License-Identifier: MIT
#include "photo/save.h"

#include <gtest/gtest.h>
#include <signal.h>
#include <sys/resource.h>
#include <sys/stat.h>
#include <unistd.h>

#include <QDir>
#include <QFile>
#include <QProcess>
#include <QRandomGenerator>
#include <QTemporaryDir>
#include <chrono>
#include <ctime>

#include "base/codepage.h"
#include "base/error.h"
#include "files/durable_file.h"
#include "photo/stretch.h"
#include "photo/take.h"

using namespace vantrel::photo;

namespace {

// A 640 x 480 frame with gradients and noise, cut and stamped like a real take.
QImage knownPhoto() {
    QImage frame(640, 480, QImage::Format_BGR888);
    QRandomGenerator noise(1234);
    for (int y = 0; y < frame.height(); ++y) {
        uchar* p = frame.scanLine(y);
        for (int x = 0; x < frame.width(); ++x) {
            p[3 * x] = uchar(x / 3 + noise.bounded(16));
            p[3 * x + 1] = uchar(y / 2 + noise.bounded(16));
            p[3 * x + 2] = uchar((x + y) / 5 + noise.bounded(16));
        }
    }
    const CutGeometry cut = *cutGeometry(640, 480);
    QImage photo = frame.copy(cut.cropLeft, 0, cut.width, cut.height);
    drawNameStrip(photo, QStringLiteral("张三"), 96);
    return photo;
}

QByteArray readAll(const QString& path) {
    QFile file(path);
    return file.open(QIODevice::ReadOnly) ? file.readAll() : QByteArray();
}

bool writeAll(const QString& path, const QByteArray& bytes) {
    QFile file(path);
    return file.open(QIODevice::WriteOnly) && file.write(bytes) == bytes.size();
}

// libjpeg's own command-line encoder over the same pixels.
QByteArray cjpeg(const QImage& picture, const QString& folder) {
    const QImage rgb = picture.convertToFormat(QImage::Format_RGB888);
    QByteArray ppm =
        QStringLiteral("P6\n%1 %2\n255\n").arg(rgb.width()).arg(rgb.height()).toLatin1();
    for (int y = 0; y < rgb.height(); ++y) {
        ppm.append(reinterpret_cast<const char*>(rgb.constScanLine(y)), rgb.width() * 3);
    }
    const QString in = folder + "/in.ppm", out = folder + "/oracle.jpg";
    if (!writeAll(in, ppm)) return {};
    QProcess process;
    process.start("cjpeg", {"-quality", "90", "-baseline", "-dct", "float", "-outfile", out, in});
    if (!process.waitForFinished(30000) || process.exitCode() != 0) return {};
    return readAll(out);
}

QStringList entries(const QString& folder) {
    return QDir(folder).entryList(QDir::AllEntries | QDir::NoDotAndDotDot | QDir::Hidden);
}

}  // namespace

TEST(Name, TrimAndForbiddenCharacters) {
    vantrel::text::setCodePage("GB18030");
    // Double-byte characters whose second byte is a backslash or a vertical bar.
    const QString yen = QStringLiteral("乗"), bar = QStringLiteral("亅");
    ASSERT_EQ(vantrel::text::toCodePage(yen), QByteArray("\x81\x5C"));
    ASSERT_EQ(vantrel::text::toCodePage(bar), QByteArray("\x81\x7C"));

    struct Case {
        QString text, trimmed;
        bool acceptable;
    };
    const Case cases[] = {
        {"  张三 ", "张三", true}, {"\t张 三\r\n\x01", "张 三", true},
        {"   ", "", false},        {"", "", false},
        {"a/b", "a/b", false},     {"c:d", "c:d", false},
        {"x?", "x?", false},       {"<x>", "<x>", false},
        {"a\\b", "a\\b", false},   {"a*b", "a*b", false},
        {"a\"b", "a\"b", false},   {"a|b", "a|b", false},
        {" 乗亅 ", "乗亅", true},  {"a\tb", "a\tb", true},  // refused only when the file is created
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.text.toStdString());
        EXPECT_EQ(trimName(c.text), c.trimmed);
        EXPECT_EQ(isAcceptableName(trimName(c.text)), c.acceptable);
    }
    EXPECT_EQ(trimName(QString(QChar(0)) + "a" + QChar(0x20)), "a");
}

TEST(Name, PhotoFileNameAddsOneSeparator) {
    EXPECT_EQ(photoFileName("/srv/photos", "张三"), "/srv/photos/张三.jpg");
    EXPECT_EQ(photoFileName("/srv/photos/", "张三"), "/srv/photos/张三.jpg");
    EXPECT_EQ(photoFileName("/", "张三"), "/张三.jpg");
    EXPECT_EQ(photoFileName("", "张三"), "/张三.jpg");
}

TEST(Scale, NearestNeighbourWithoutFiltering) {
    // Every pixel tells its own column (blue, green) and row (red).
    for (const QSize size : {QSize(75, 100), QSize(361, 480), QSize(181, 240)}) {
        QImage photo(size, QImage::Format_BGR888);
        for (int y = 0; y < size.height(); ++y) {
            for (int x = 0; x < size.width(); ++x) {
                uchar* p = photo.scanLine(y) + 3 * x;
                p[0] = uchar(x);
                p[1] = uchar(x >> 8);
                p[2] = uchar(y);  // rows fit a byte apart from 480; checked modulo 256
            }
        }
        const QImage scaled = scaleForSaving(photo);
        const int sw = savedWidth(size.width(), size.height());
        ASSERT_EQ(scaled.size(), QSize(sw, 303));
        for (int y = 0; y < 303; ++y) {
            const double sy = (y + 0.5) * size.height() / 303;
            for (int x = 0; x < sw; ++x) {
                const QRgb pixel = scaled.pixel(x, y);
                const double sx = (x + 0.5) * size.width() / sw;
                ASSERT_EQ(qBlue(pixel) | qGreen(pixel) << 8, int(sx)) << x << "," << y;
                ASSERT_EQ(qRed(pixel), uchar(int(sy))) << x << "," << y;
            }
        }
    }
}

TEST(Scale, PanelShowsTheSavedPixels) {
    // The panel's 32-bit stretch reads four bytes a pixel: rows with and without padding, the
    // picture's very last byte, and both byte orders must give the 24-bit stretch's pixels.
    QRandomGenerator noise(99);
    for (const QSize size : {QSize(4, 3), QSize(75, 100), QSize(361, 480), QSize(228, 303)}) {
        for (const QImage::Format format : {QImage::Format_BGR888, QImage::Format_RGB888}) {
            QImage photo(size, format);
            for (int y = 0; y < size.height(); ++y) {
                for (int x = 0; x < 3 * size.width(); ++x) photo.scanLine(y)[x] = uchar(noise());
            }
            for (const QSize panel : {QSize(228, 303), QSize(1, 1), QSize(5, 2)}) {
                QImage expected(panel, QImage::Format_RGB888);
                QImage shown(panel, QImage::Format_RGB32);
                stretchNearest(photo, expected);
                stretchNearest(photo, shown);
                ASSERT_EQ(shown, expected.convertToFormat(QImage::Format_RGB32))
                    << size.width() << "x" << size.height() << " format " << format << " into "
                    << panel.width() << "x" << panel.height();
            }
        }
    }
}

TEST(Jpeg, SavedFileIsLibjpegsOwnEncodingOfTheScaledPixels) {
    QTemporaryDir dir;
    ASSERT_TRUE(dir.isValid());
    const QImage photo = knownPhoto();
    const QString path = photoFileName(dir.path(), "张三");
    savePhoto(photo, path);

    const QByteArray saved = readAll(path);
    const QByteArray oracle = cjpeg(scaleForSaving(photo), dir.path());
    ASSERT_FALSE(oracle.isEmpty()) << "cjpeg failed";
    EXPECT_TRUE(saved == oracle) << "saved " << saved.size() << " bytes, cjpeg " << oracle.size();
    // Blue-green-red rows are fed as red, green, blue.
    EXPECT_EQ(encodeJpeg(scaleForSaving(photo).convertToFormat(QImage::Format_BGR888)), saved);
}

TEST(Jpeg, MarkersAndHeaderFields) {
    const QByteArray file = encodeJpeg(scaleForSaving(knownPhoto()));
    const auto u8 = [&](qsizetype i) { return int(uchar(file.at(i))); };
    const auto u16 = [&](qsizetype i) { return u8(i) << 8 | u8(i + 1); };

    // ITU-T T.81 Annex K.1, natural order, and the zigzag order tables are stored in.
    const int luminance[64] = {16,  11,  10,  16,  24, 40, 51,  61,  12,  12,  14,  19,  26,
                               58,  60,  55,  14,  13, 16, 24,  40,  57,  69,  56,  14,  17,
                               22,  29,  51,  87,  80, 62, 18,  22,  37,  56,  68,  109, 103,
                               77,  24,  35,  55,  64, 81, 104, 113, 92,  49,  64,  78,  87,
                               103, 121, 120, 101, 72, 92, 95,  98,  112, 100, 103, 99};
    int chrominance[64];
    std::fill(std::begin(chrominance), std::end(chrominance), 99);
    const int chromaCorner[4][4] = {
        {17, 18, 24, 47}, {18, 21, 26, 66}, {24, 26, 56, 99}, {47, 66, 99, 99}};
    for (int r = 0; r < 4; ++r)
        for (int c = 0; c < 4; ++c) chrominance[r * 8 + c] = chromaCorner[r][c];
    const int zigzag[64] = {0,  1,  8,  16, 9,  2,  3,  10, 17, 24, 32, 25, 18, 11, 4,  5,
                            12, 19, 26, 33, 40, 48, 41, 34, 27, 20, 13, 6,  7,  14, 21, 28,
                            35, 42, 49, 56, 57, 50, 43, 36, 29, 22, 15, 23, 30, 37, 44, 51,
                            58, 59, 52, 45, 38, 31, 39, 46, 53, 60, 61, 54, 47, 55, 62, 63};
    const auto checkTable = [&](qsizetype at, const int* annex, int id) {
        EXPECT_EQ(u16(at), 67);
        EXPECT_EQ(u8(at + 2), id) << "8-bit entries, table id";
        int natural[64];
        for (int k = 0; k < 64; ++k) natural[zigzag[k]] = u8(at + 3 + k);
        for (int i = 0; i < 64; ++i) {
            EXPECT_EQ(natural[i], std::max(1, (annex[i] * 20 + 50) / 100)) << id << ":" << i;
        }
        if (id == 0) {
            EXPECT_EQ(std::vector<int>(natural, natural + 8),
                      (std::vector<int>{3, 2, 2, 3, 5, 8, 10, 12}));
        }
    };

    ASSERT_EQ(u16(0), 0xFFD8);
    std::vector<int> markers;
    qsizetype at = 2;
    int dqt = 0, dht = 0;
    const int dhtIds[4] = {0x00, 0x10, 0x01, 0x11};
    while (at + 4 <= file.size()) {
        ASSERT_EQ(u8(at), 0xFF) << "at " << at;
        const int marker = u8(at + 1);
        const qsizetype body = at + 2;
        markers.push_back(marker);
        if (marker == 0xE0) {
            EXPECT_EQ(file.mid(body, 16).toHex(' '),
                      QByteArray("00 10 4a 46 49 46 00 01 01 00 00 01 00 01 00 00"))
                << "JFIF 1.01, no units, density 1:1, no thumbnail";
        } else if (marker == 0xDB) {
            checkTable(body, dqt == 0 ? luminance : chrominance, dqt);
            ++dqt;
        } else if (marker == 0xC0) {
            EXPECT_EQ(file.mid(body, 17).toHex(' '),
                      QByteArray("00 11 08 01 2f 00 e4 03 01 22 00 02 11 01 03 11 01"))
                << "8 bits, 303 x 228, Y 2x2 table 0, Cb and Cr 1x1 table 1";
        } else if (marker == 0xC4) {
            ASSERT_LT(dht, 4);
            EXPECT_EQ(u8(body + 2), dhtIds[dht++]);
        } else if (marker == 0xDA) {
            EXPECT_EQ(file.mid(body, 12).toHex(' '),
                      QByteArray("00 0c 03 01 00 02 11 03 11 00 3f 00"))
                << "components 1, 2, 3 with their tables, spectral 0 to 63, no approximation";
            // Scan data up to EOI: only stuffed 0xFF bytes, no restart markers.
            qsizetype i = body + u16(body);
            for (; i + 1 < file.size(); ++i) {
                if (u8(i) != 0xFF) continue;
                if (u8(i + 1) == 0xD9) break;
                ASSERT_EQ(u8(i + 1), 0x00) << "marker inside the scan at " << i;
                ++i;
            }
            EXPECT_EQ(i + 2, file.size()) << "EOI ends the file";
            markers.push_back(0xD9);
            break;
        }
        at = body + u16(body);
    }
    EXPECT_EQ(markers,
              (std::vector<int>{0xE0, 0xDB, 0xDB, 0xC0, 0xC4, 0xC4, 0xC4, 0xC4, 0xDA, 0xD9}));
}

TEST(Jpeg, LibraryErrorBecomesAnError) {
    // Wider than the 65500 columns JPEG allows.
    const QImage tooWide(65501, 8, QImage::Format_RGB888);
    try {
        encodeJpeg(tooWide);
        FAIL() << "encoded";
    } catch (const vantrel::Error& e) {
        EXPECT_TRUE(e.text().contains("65500")) << e.text().toStdString();
    }
}

TEST(SaveFile, OverwriteFailureAndUncreatableFiles) {
    QTemporaryDir dir;
    ASSERT_TRUE(dir.isValid());
    const QImage photo = knownPhoto();
    const QString path = photoFileName(dir.path(), "张三");
    const QByteArray old("an older photo");
    ASSERT_TRUE(writeAll(path, old));

    // 217 x 1 scales to 65751 x 303, which libjpeg refuses: the old file stays as it was.
    const QImage unencodable(217, 1, QImage::Format_BGR888);
    EXPECT_THROW(savePhoto(unencodable, path), vantrel::Error);
    EXPECT_EQ(readAll(path), old);
    EXPECT_EQ(entries(dir.path()), QStringList{"张三.jpg"});

    savePhoto(photo, path);
    EXPECT_EQ(readAll(path), encodeJpeg(scaleForSaving(photo)));
    EXPECT_EQ(entries(dir.path()), QStringList{"张三.jpg"});

    // A folder of the photo's name, a missing folder, a control character in the name.
    const QString folderPath = photoFileName(dir.path(), "李四");
    ASSERT_TRUE(QDir().mkdir(folderPath));
    EXPECT_THROW(savePhoto(photo, folderPath), vantrel::Error);
    EXPECT_TRUE(QFileInfo(folderPath).isDir());
    EXPECT_TRUE(entries(folderPath).isEmpty());
    EXPECT_THROW(savePhoto(photo, photoFileName(dir.path() + "/missing", "张三")), vantrel::Error);
    EXPECT_THROW(savePhoto(photo, photoFileName(dir.path(), "a\tb")), vantrel::Error);
    EXPECT_EQ(entries(dir.path()), (QStringList{"张三.jpg", "李四.jpg"}));
}

// A name that holds a control character, or a character that makes it read otherwise than its
// characters (a bidirectional override or isolate), is no photo's: nothing is written. Their
// neighbours are ordinary characters.
TEST(SaveFile, ControlAndDirectionCharactersAreRefused) {
    QTemporaryDir dir;
    ASSERT_TRUE(dir.isValid());
    const QImage photo = knownPhoto();
    const char16_t refused[] = {0x01,   0x1F,   0x7F,   0x80,   0x85,   0x9B,   0x9F,   0x202A,
                                0x202B, 0x202C, 0x202D, 0x202E, 0x2066, 0x2067, 0x2068, 0x2069};
    for (char16_t c : refused) {
        SCOPED_TRACE(QString::number(c, 16).toStdString());
        EXPECT_THROW(
            savePhoto(photo, photoFileName(dir.path(), QStringLiteral("f") + QChar(c) + u'g')),
            vantrel::Error);
    }
    EXPECT_EQ(entries(dir.path()), QStringList{});
    const char16_t accepted[] = {0x7E, 0xA0, 0x2029, 0x2030, 0x2065, 0x206A};
    for (char16_t c : accepted) {
        SCOPED_TRACE(QString::number(c, 16).toStdString());
        savePhoto(photo, photoFileName(dir.path(), QStringLiteral("f") + QChar(c) + u'g'));
    }
    EXPECT_EQ(entries(dir.path()).size(), qsizetype(std::size(accepted)));
}

// A disk that fills up mid-write (a file size limit stands in for it, and works as root too):
// the save fails and the existing photo is left whole, with no temporary file beside it.
TEST(SaveFile, FullDiskLeavesTheOldPhoto) {
    QTemporaryDir dir;
    ASSERT_TRUE(dir.isValid());
    const QString path = photoFileName(dir.path(), "张三");
    const QByteArray old("an older photo");
    ASSERT_TRUE(writeAll(path, old));

    struct rlimit saved;
    ASSERT_EQ(getrlimit(RLIMIT_FSIZE, &saved), 0);
    const auto oldHandler = signal(SIGXFSZ, SIG_IGN);
    struct rlimit small = saved;
    small.rlim_cur = 4096;  // less than any photo
    ASSERT_EQ(setrlimit(RLIMIT_FSIZE, &small), 0);
    EXPECT_THROW(savePhoto(knownPhoto(), path), vantrel::Error);
    setrlimit(RLIMIT_FSIZE, &saved);
    signal(SIGXFSZ, oldHandler);

    EXPECT_EQ(readAll(path), old);
    EXPECT_EQ(entries(dir.path()), QStringList{"张三.jpg"});
}

// A name of 251 bytes is the longest whose photo file (".jpg" added) a Linux folder takes; the
// save's temporary beside it must fit as well, also when it replaces the photo.
TEST(SaveFile, LongestNamesAreSavedAndReplaced) {
    QTemporaryDir dir;
    ASSERT_TRUE(dir.isValid());
    const QImage photo = knownPhoto();
    const QByteArray jpeg = encodeJpeg(scaleForSaving(photo));
    for (int fileBytes : {248, 249, 252, 255}) {
        const QString name = QStringLiteral("张三") + QString(fileBytes - 4 - 6, u'a');
        const QString path = photoFileName(dir.path(), name);
        ASSERT_EQ(QFile::encodeName(QFileInfo(path).fileName()).size(), fileBytes);
        savePhoto(knownPhoto(), path);
        ASSERT_TRUE(writeAll(path, "an older photo"));
        savePhoto(photo, path);
        EXPECT_EQ(readAll(path), jpeg) << fileBytes;
    }
    EXPECT_EQ(entries(dir.path()).size(), 4);
}

// A link planted at the photo's path in a folder everybody may write into: the photo takes the
// link's place, and the file it pointed to is left as it was.
TEST(SaveFile, LinkAtThePathIsReplacedNotFollowed) {
    QTemporaryDir shared, elsewhere;
    ASSERT_TRUE(shared.isValid() && elsewhere.isValid());
    ASSERT_EQ(::chmod(QFile::encodeName(shared.path()).constData(), 01777), 0);
    const QString target = elsewhere.path() + "/someone-elses-file";
    ASSERT_TRUE(writeAll(target, "not a photo"));
    const QString path = photoFileName(shared.path(), "张三");
    ASSERT_TRUE(QFile::link(target, path));

    const QImage photo = knownPhoto();
    savePhoto(photo, path);
    EXPECT_EQ(readAll(target), "not a photo");
    EXPECT_FALSE(QFileInfo(path).isSymLink());
    EXPECT_EQ(readAll(path), encodeJpeg(scaleForSaving(photo)));
    EXPECT_EQ(entries(shared.path()), QStringList{"张三.jpg"});
}

// A temporary that a killed save left behind a moment ago goes with the next save; one that
// another station's save holds in a shared folder stays.
TEST(SaveFile, StaleTemporariesAreRemovedBeforeASave) {
    QTemporaryDir dir;
    ASSERT_TRUE(dir.isValid());
    ASSERT_TRUE(writeAll(dir.path() + "/.vantrel-Ab12Cd", "half a photo"));
    QByteArray held;
    const int fd = vantrel::files::createTemporary(dir.path(), &held);
    ASSERT_GE(fd, 0);

    savePhoto(knownPhoto(), photoFileName(dir.path(), "张三"));
    EXPECT_EQ(entries(dir.path()),
              (QStringList{QFileInfo(QFile::decodeName(held)).fileName(), "张三.jpg"}));
    ::close(fd);
}

// A photo the user may not write is not replaced, by root either: its mode bits say it is kept.
TEST(SaveFile, ReadOnlyPhotoIsRefused) {
    QTemporaryDir dir;
    ASSERT_TRUE(dir.isValid());
    const QString path = photoFileName(dir.path(), "张三");
    ASSERT_TRUE(writeAll(path, "an older photo"));
    ASSERT_EQ(::chmod(QFile::encodeName(path).constData(), 0444), 0);
    try {
        savePhoto(knownPhoto(), path);
        FAIL() << "saved";
    } catch (const vantrel::Error& e) {
        // Root may write any file, so for root it is the durable write that refuses.
        const QString why = ::geteuid() == 0
                                ? QStringLiteral("the file is write-protected (mode 0444)")
                                : QStringLiteral("Existing file %1 is not writable").arg(path);
        EXPECT_EQ(e.text(), QStringLiteral("Cannot create file \"%1\". %2").arg(path, why));
    }
    EXPECT_EQ(readAll(path), "an older photo");
    EXPECT_EQ(entries(dir.path()), QStringList{"张三.jpg"});
}
