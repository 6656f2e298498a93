// One run prints the RESULT lines of the photo subsystem.
#include <QGuiApplication>
#include <QLoggingCategory>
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

constexpr int kRuns = 31;

template <typename Work>
double medianMs(Work&& work) {
    work();  // warm-up: fonts, caches, first page faults
    std::vector<double> ms;
    for (int i = 0; i < kRuns; ++i) {
        const auto start = std::chrono::steady_clock::now();
        work();
        ms.push_back(
            std::chrono::duration<double, std::milli>(std::chrono::steady_clock::now() - start)
                .count());
    }
    std::nth_element(ms.begin(), ms.begin() + kRuns / 2, ms.end());
    return ms[kRuns / 2];
}

// The same libjpeg settings as a saved photo, straight from RGB rows into memory.
size_t bareEncode(const QImage& rgb) {
    jpeg_compress_struct cinfo;
    jpeg_error_mgr err;
    cinfo.err = jpeg_std_error(&err);
    jpeg_create_compress(&cinfo);
    unsigned char* out = nullptr;
    unsigned long size = 0;
    jpeg_mem_dest(&cinfo, &out, &size);
    cinfo.image_width = JDIMENSION(rgb.width());
    cinfo.image_height = JDIMENSION(rgb.height());
    cinfo.input_components = 3;
    cinfo.in_color_space = JCS_RGB;
    jpeg_set_defaults(&cinfo);
    jpeg_set_quality(&cinfo, 90, TRUE);
    cinfo.dct_method = JDCT_FLOAT;
    jpeg_start_compress(&cinfo, TRUE);
    while (cinfo.next_scanline < cinfo.image_height) {
        JSAMPROW row = const_cast<uchar*>(rgb.constScanLine(int(cinfo.next_scanline)));
        jpeg_write_scanlines(&cinfo, &row, 1);
    }
    jpeg_finish_compress(&cinfo);
    jpeg_destroy_compress(&cinfo);
    std::free(out);
    return size;
}

void result(const char* figure, double value, const char* unit, const char* target, bool met) {
    std::printf("RESULT|%s|%.2f %s|%s|%s\n", figure, value, unit, target, met ? "met" : "MISSED");
}

}  // namespace

int main(int argc, char** argv) {
    if (qEnvironmentVariableIsEmpty("QT_QPA_PLATFORM")) qputenv("QT_QPA_PLATFORM", "offscreen");
    QGuiApplication app(argc, argv);
    QLoggingCategory::setFilterRules(QStringLiteral("vantrel.photo.info=false"));

    QImage frame(1920, 1080, QImage::Format_BGR888);
    QRandomGenerator noise(7);
    for (int y = 0; y < frame.height(); ++y) {
        uchar* p = frame.scanLine(y);
        for (int i = 0; i < frame.width() * 3; ++i) p[i] = uchar((i / 7 + y) + noise.bounded(24));
    }
    const QString name = QStringLiteral("张三");

    QImage photo;
    const double take = medianMs([&] {
        const CutGeometry cut = *cutGeometry(frame.width(), frame.height());
        photo = frame.copy(cut.cropLeft, 0, cut.width, cut.height);
        drawNameStrip(photo, name, 96);
    });
    result("take 1080p (cut + strip)", take, "ms", "< 10 ms", take < 10);

    QTemporaryDir dir;
    if (!dir.isValid()) return 1;
    const QString path = photoFileName(dir.path(), name);
    const double save = medianMs([&] { savePhoto(photo, path); });
    const QImage rgb = scaleForSaving(photo).convertToFormat(QImage::Format_RGB888);
    const double bare = medianMs([&] { bareEncode(rgb); });
    const double scale = medianMs([&] { scaleForSaving(photo); });
    const QImage scaled = scaleForSaving(photo);
    const double encode = medianMs([&] { encodeJpeg(scaled); });
    std::printf(
        "# save %.3f ms = scale %.3f + encode %.3f + atomic write %.3f (fdatasync, rename"
        " in %s); bare encode %.3f ms\n",
        save, scale, encode, save - scale - encode, qPrintable(dir.path()), bare);
    result("save / bare libjpeg encode", save / bare, "x", "<= 1.5 x", save / bare <= 1.5);
    return 0;
}
