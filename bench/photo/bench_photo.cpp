// SPDX-License-Identifier: MIT
// The save of a taken photo (scale to 303 rows, encode, write, fdatasync, rename: what 保存 does
// before the upload) next to its floor: cjpeg's own encoding of the already scaled picture
// followed by the same durable write (temporary file, write, fdatasync, rename). Both write
// into one folder of the build tree's file system; pairs alternate, A then B. The peer's bytes
// are checked against a run of cjpeg itself, so it does exactly cjpeg's work.
// Usage: bench_photo FOLDER
#include <fcntl.h>
#include <unistd.h>

#include <QFile>
#include <QGuiApplication>
#include <QLoggingCategory>
#include <QProcess>
#include <QRandomGenerator>
#include <QTemporaryDir>
#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <vector>

// After cstdio, whose FILE they use.
#include <jpeglib.h>

#include "photo/save.h"
#include "photo/take.h"

using namespace vantrel::photo;

namespace {

// An odd count, so spread()'s middle element, v[15] of 31, has 15 samples on either side.
constexpr int kPairs = 31;

[[noreturn]] void fail(const char* what) {
    std::fprintf(stderr, "bench_photo: %s\n", what);
    std::exit(1);
}

// The steady clock is unaffected by changes to the system time. Whatever work returns is dropped,
// so a step has to report its own failure.
template <typename Work>
double timeMs(Work&& work) {
    const auto start = std::chrono::steady_clock::now();
    work();
    return std::chrono::duration<double, std::milli>(std::chrono::steady_clock::now() - start)
        .count();
}

// cjpeg -quality 90 -baseline -dct float, from RGB rows into memory.
std::vector<unsigned char> cjpegEncode(const QImage& rgb) {
    jpeg_compress_struct cinfo;
    jpeg_error_mgr err;
    // Set before jpeg_create_compress, which can already raise errors. The standard handler prints
    // the message and exits the process, so the calls below check no results.
    cinfo.err = jpeg_std_error(&err);
    jpeg_create_compress(&cinfo);
    unsigned char* out = nullptr;
    unsigned long size = 0;
    // The library allocates the buffer and may replace it as it grows; out and size are final only
    // after jpeg_finish_compress.
    jpeg_mem_dest(&cinfo, &out, &size);
    cinfo.image_width = JDIMENSION(rgb.width());
    cinfo.image_height = JDIMENSION(rgb.height());
    cinfo.input_components = 3;
    cinfo.in_color_space = JCS_RGB;
    // Needs in_color_space already set, and resets quality and DCT method, so both are chosen
    // after it.
    jpeg_set_defaults(&cinfo);
    // TRUE limits quantiser entries to 255, as -baseline does.
    jpeg_set_quality(&cinfo, 90, TRUE);
    cinfo.dct_method = JDCT_FLOAT;
    jpeg_start_compress(&cinfo, TRUE);
    while (cinfo.next_scanline < cinfo.image_height) {
        // Rows are fetched one by one because QImage pads each to a multiple of four bytes. The
        // picture must hold three bytes per pixel in RGB order. The cast is only for libjpeg's
        // non-const type; compression reads the row.
        JSAMPROW row = const_cast<uchar*>(rgb.constScanLine(int(cinfo.next_scanline)));
        jpeg_write_scanlines(&cinfo, &row, 1);
    }
    jpeg_finish_compress(&cinfo);
    jpeg_destroy_compress(&cinfo);
    // Destroying the compressor leaves this buffer to the caller, so it is copied and then freed.
    std::vector<unsigned char> bytes(out, out + size);
    std::free(out);
    return bytes;
}

void durableWrite(const std::vector<unsigned char>& bytes, const QByteArray& path) {
    const QByteArray temporary = path + ".new";
    const int fd = ::open(temporary.constData(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0644);
    // The order matters: the data reaches the disk before the rename gives it the final name, so
    // that name never refers to a half-written picture. A short write counts as failure.
    if (fd < 0 || ::write(fd, bytes.data(), bytes.size()) != ssize_t(bytes.size()) ||
        ::fdatasync(fd) != 0 || ::close(fd) != 0 ||
        ::rename(temporary.constData(), path.constData()) != 0)
        fail("the durable write failed");
}

// PPM is lossless, so cjpeg starts from the same pixels; one differing byte ends the benchmark.
void checkAgainstCjpeg(const QImage& rgb, const std::vector<unsigned char>& ours,
                       const QString& dir) {
    const QString ppm = dir + QStringLiteral("/scaled.ppm");
    if (!rgb.save(ppm, "PPM")) fail("cannot write the PPM");
    QProcess cjpeg;
    cjpeg.start(QStringLiteral("cjpeg"),
                {QStringLiteral("-quality"), QStringLiteral("90"), QStringLiteral("-baseline"),
                 QStringLiteral("-dct"), QStringLiteral("float"), ppm});
    if (!cjpeg.waitForFinished(10000) || cjpeg.exitCode() != 0) fail("cjpeg failed");
    const QByteArray theirs = cjpeg.readAllStandardOutput();
    if (theirs != QByteArray(reinterpret_cast<const char*>(ours.data()), qsizetype(ours.size())))
        fail("the peer's bytes differ from cjpeg's");
}

struct Spread {
    double median, low, high;
};

// Takes a copy because it sorts; v must not be empty.
Spread spread(std::vector<double> v) {
    std::sort(v.begin(), v.end());
    return {v[v.size() / 2], v.front(), v.back()};
}

}  // namespace

int main(int argc, char** argv) {
    if (argc != 2) fail("usage: bench_photo FOLDER");
    // Must precede QGuiApplication, which reads the variable as it starts; a platform already
    // chosen is kept.
    if (qEnvironmentVariableIsEmpty("QT_QPA_PLATFORM")) qputenv("QT_QPA_PLATFORM", "offscreen");
    QGuiApplication app(argc, argv);
    QLoggingCategory::setFilterRules(QStringLiteral("vantrel.photo.info=false"));
    QTemporaryDir dir(QString::fromLocal8Bit(argv[1]) + QStringLiteral("/bench-photo.XXXXXX"));
    if (!dir.isValid()) fail("cannot make the folder");

    for (const QSize size :
         {QSize(640, 480), QSize(1280, 720), QSize(1920, 1080), QSize(3840, 2160)}) {
        QImage frame(size, QImage::Format_BGR888);
        // The fixed seed gives every run the same pixels.
        QRandomGenerator noise(7);
        for (int y = 0; y < frame.height(); ++y) {
            uchar* p = frame.scanLine(y);
            for (int i = 0; i < frame.width() * 3; ++i)
                p[i] = uchar((i / 7 + y) + noise.bounded(24));
        }
        const CutGeometry cut = *cutGeometry(frame.width(), frame.height());
        QImage photo = frame.copy(cut.cropLeft, 0, cut.width, cut.height);
        drawNameStrip(photo, QStringLiteral("张三"), 96);

        const QString path = photoFileName(dir.path(), QStringLiteral("张三"));
        const QByteArray peerPath = QFile::encodeName(dir.path() + QStringLiteral("/peer.jpg"));
        // Scaled outside the timing, so the peer's figure holds no scaling while savePhoto is
        // given the unscaled photo.
        const QImage scaled = scaleForSaving(photo);
        checkAgainstCjpeg(scaled, cjpegEncode(scaled), dir.path());

        savePhoto(photo, path);  // warm-up: first page faults, the folder's metadata
        durableWrite(cjpegEncode(scaled), peerPath);
        std::vector<double> ours, peer, ratio;
        for (int i = 0; i < kPairs; ++i) {
            ours.push_back(timeMs([&] { savePhoto(photo, path); }));
            peer.push_back(timeMs([&] { durableWrite(cjpegEncode(scaled), peerPath); }));
            // Dividing within each pair cancels slowdowns that hit both: 12/10 ms and 24/20 ms
            // both give 1.2.
            ratio.push_back(ours.back() / peer.back());
        }
        const Spread a = spread(ours), b = spread(peer), r = spread(ratio);
        // The verdict rests on the median of the pair ratios, not on a.median / b.median; a miss
        // is only printed and leaves the exit status at 0.
        std::printf(
            "RESULT|save (scale, encode, write, fdatasync, rename), photo from %d×%d, vs cjpeg "
            "+ durable write|%.2f ms (%.2f–%.2f)|%.2f ms (%.2f–%.2f)|%.2f × (%.2f–%.2f)|≤ 1.5 "
            "×|%s\n",
            size.width(), size.height(), a.median, a.low, a.high, b.median, b.low, b.high, r.median,
            r.low, r.high, r.median <= 1.5 ? "met" : "MISSED");
        std::fflush(stdout);
    }
    return 0;
}
