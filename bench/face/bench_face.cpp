// SPDX-License-Identifier: MIT
// Face detection per frame: the reduction to a grey copy that the offering thread makes and the
// cascade that the worker runs on it, on frames holding the astronaut photograph of Debian's
// python3-skimage, median and spread over many frames. Then the resident memory that a watch
// fed with 1080p frames at 30 a second for five seconds adds to the process.
// Usage: bench_face
#include <QGuiApplication>
#include <QLoggingCategory>
#include <QPainter>
#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <fstream>
#include <string>
#include <thread>
#include <vector>

#include "face/detector.h"
#include "face/watch.h"

using namespace vantrel::face;

namespace {

constexpr int kFrames = 41;

[[noreturn]] void fail(const char* what) {
    std::fprintf(stderr, "bench_face: %s\n", what);
    std::exit(1);
}

struct Spread {
    double median, low, high;
};

Spread spread(std::vector<double> v) {
    std::sort(v.begin(), v.end());
    return {v[v.size() / 2], v.front(), v.back()};
}

double sinceMs(std::chrono::steady_clock::time_point start) {
    return std::chrono::duration<double, std::milli>(std::chrono::steady_clock::now() - start)
        .count();
}

// VmRSS of /proc/self/status, in MiB.
double residentMiB() {
    std::ifstream status("/proc/self/status");
    for (std::string line; std::getline(status, line);) {
        if (line.rfind("VmRSS:", 0) == 0) return std::stod(line.substr(6)) / 1024;
    }
    fail("no VmRSS in /proc/self/status");
}

// The astronaut with her face at about 40 % of the frame's height, as a portrait aims it, a
// little off the centre.
QImage frameOfSize(QSize size) {
    static const QImage astronaut(
        QStringLiteral("/usr/lib/python3/dist-packages/skimage/data/astronaut.png"));
    if (astronaut.isNull()) fail("cannot read astronaut.png (python3-skimage)");
    QImage frame(size, QImage::Format_BGR888);
    frame.fill(QColor(128, 128, 128));
    QPainter painter(&frame);
    painter.setRenderHint(QPainter::SmoothPixmapTransform);
    const double scale = 0.4 * size.height() / 100;
    painter.drawImage(QRectF(0.45 * size.width() - 224.5 * scale,
                             0.38 * size.height() - 101.5 * scale, 512 * scale, 512 * scale),
                      astronaut);
    return frame;
}

}  // namespace

int main(int argc, char** argv) {
    if (qEnvironmentVariableIsEmpty("QT_QPA_PLATFORM")) qputenv("QT_QPA_PLATFORM", "offscreen");
    QGuiApplication app(argc, argv);
    QLoggingCategory::setFilterRules(QStringLiteral("vantrel.face.info=false"));

    {
        FaceDetector detector;
        const auto interval = FaceWatch::kInterval.count();
        for (const QSize size : {QSize(640, 480), QSize(1920, 1080), QSize(3840, 2160)}) {
            const QImage frame = frameOfSize(size);
            if (!detector.detect(frame)) fail("no face found in the benchmark's frame");
            std::vector<double> reduce, detect;
            for (int i = 0; i < kFrames; ++i) {
                auto start = std::chrono::steady_clock::now();
                const ReducedGrey grey = reducedGrey(frame);
                reduce.push_back(sinceMs(start));
                start = std::chrono::steady_clock::now();
                detector.detect(grey);
                detect.push_back(sinceMs(start));
            }
            const Spread r = spread(reduce), d = spread(detect);
            std::printf(
                "RESULT|face detection per frame at %d×%d: cascade on the worker|%.1f ms "
                "(%.1f–%.1f)|-|-|≤ %d ms (the interval)|%s\n",
                size.width(), size.height(), d.median, d.low, d.high, int(interval),
                d.median <= interval ? "met" : "MISSED");
            std::printf(
                "RESULT|face detection per frame at %d×%d: grey copy on the offering "
                "thread|%.2f ms (%.2f–%.2f)|-|-|-|-\n",
                size.width(), size.height(), r.median, r.low, r.high);
            std::fflush(stdout);
        }
    }

    // The frames themselves are the camera's, not the watch's: made before the first reading.
    const QImage frame = frameOfSize(QSize(1920, 1080));
    const double before = residentMiB();
    double peak = before;
    {
        FaceWatch watch;
        const auto start = std::chrono::steady_clock::now();
        while (std::chrono::steady_clock::now() - start < std::chrono::seconds(5)) {
            if (watch.wantsFrame()) watch.offer(frame);
            std::this_thread::sleep_for(std::chrono::milliseconds(33));
            peak = std::max(peak, residentMiB());
        }
        if (!watch.latest().face) fail("the watch found no face");
    }
    const double growth = peak - before;
    std::printf(
        "RESULT|resident memory a face watch adds at 1080p (peak over 5 s)|%.1f MiB|-|-|"
        "≤ 20 MB|%s\n",
        growth, growth * 1.048576 <= 20 ? "met" : "MISSED");
    return 0;
}
