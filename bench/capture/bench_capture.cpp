// Preview cost against plain GStreamer, with a live 1920 x 1080 I420 source at 30 fps:
//  - CPU of this whole process while a 404 x 303 video window shows the preview, against
//    gst-launch-1.0 running the same source into fakesink, both over the same 5 s after 1 s
//    of warm-up, read from /proc/<pid>/stat;
//  - time from the start of the menu click's sequence (reset, deactivate, activate, render,
//    run) to the first frame painted, against the same source parsed with "! fakesink" in
//    this process and set playing, timed to the first buffer at the fakesink's pad (both
//    include parsing the description and starting the pipeline; best of 5 runs each);
//  - GrabFrame of a 1080p frame (median of 30).
#include <signal.h>
#include <sys/wait.h>
#include <unistd.h>

#include <QApplication>
#include <QElapsedTimer>
#include <QEventLoop>
#include <QFile>
#include <QThread>
#include <QTimer>
#include <algorithm>
#include <cstdio>

#include "capture/filtergraph.h"
#include "capture/videowindow.h"

using namespace vantrel::capture;

namespace {

const char* const kSource =
    "videotestsrc is-live=true ! video/x-raw,format=I420,width=1920,height=1080,framerate=30/1";

void result(const char* figure, double value, const char* unit, double target,
            const char* targetText) {
    std::printf("RESULT|%s|%.2f %s|%s|%s\n", figure, value, unit, targetText,
                value <= target ? "met" : "MISSED");
    std::fflush(stdout);
}

// CPU seconds (user + system) a process has used so far.
double cpuSeconds(pid_t pid) {
    QFile stat(QStringLiteral("/proc/%1/stat").arg(pid));
    if (!stat.open(QIODevice::ReadOnly)) return 0;
    const QByteArray line = stat.readAll();
    const QList<QByteArray> fields = line.mid(line.lastIndexOf(')') + 2).split(' ');
    return (fields[11].toDouble() + fields[12].toDouble()) / double(sysconf(_SC_CLK_TCK));
}

void spin(int ms) {
    QEventLoop loop;
    QTimer::singleShot(ms, &loop, &QEventLoop::quit);
    loop.exec();
}

class TimedWindow : public VideoWindow {
public:
    using VideoWindow::VideoWindow;
    qint64 firstPaint = -1;
    QElapsedTimer clock;

protected:
    void paintEvent(QPaintEvent* e) override {
        VideoWindow::paintEvent(e);
        if (firstPaint < 0 && !frame().isNull()) firstPaint = clock.nsecsElapsed();
    }
};

double baselineFirstBufferMs() {
    QElapsedTimer clock;
    clock.start();
    GstElement* pipeline =
        gst_parse_launch((QByteArray(kSource) + " ! fakesink name=sink").constData(), nullptr);
    GstElement* sink = gst_bin_get_by_name(GST_BIN(pipeline), "sink");
    GstPad* pad = gst_element_get_static_pad(sink, "sink");
    std::atomic<qint64> first{-1};
    struct Probe {
        QElapsedTimer* clock;
        std::atomic<qint64>* first;
    } probe{&clock, &first};
    gst_pad_add_probe(
        pad, GST_PAD_PROBE_TYPE_BUFFER,
        [](GstPad*, GstPadProbeInfo*, gpointer data) {
            auto* p = static_cast<Probe*>(data);
            qint64 expected = -1;
            p->first->compare_exchange_strong(expected, p->clock->nsecsElapsed());
            return GST_PAD_PROBE_REMOVE;
        },
        &probe, nullptr);
    gst_element_set_state(pipeline, GST_STATE_PLAYING);
    while (first < 0 && clock.elapsed() < 10000) QThread::usleep(100);
    gst_element_set_state(pipeline, GST_STATE_NULL);
    gst_object_unref(pad);
    gst_object_unref(sink);
    gst_object_unref(pipeline);
    return first / 1e6;
}

}  // namespace

int main(int argc, char** argv) {
    QApplication app(argc, argv);
    initialise();
    VideoDeviceList list(QList<SourceSpec>{{"1080p", QString::fromLatin1(kSource)}});

    QWidget panel;
    panel.resize(228, 316);
    auto* window = new TimedWindow(&panel);
    window->setGeometry(-8, 8, 404, 303);
    panel.show();
    spin(300);

    // (2) Click to first painted frame, best of 5, against the first buffer of plain GStreamer.
    FilterGraph graph;
    double clickMs = 1e9, baseMs = 1e9;
    for (int run = 0; run < 5; ++run) {
        baseMs = std::min(baseMs, baselineFirstBufferMs());
        window->firstPaint = -1;
        window->clock.start();
        graph.ResetGraph();
        graph.setActive(false);
        graph.setBaseFilter(list.MonikerAt(0));
        graph.setActive(true);
        graph.RenderStream();
        graph.RunGraph(window);
        while (window->firstPaint < 0 && window->clock.elapsed() < 10000)
            QCoreApplication::processEvents(QEventLoop::AllEvents, 5);
        clickMs = std::min(clickMs, window->firstPaint / 1e6);
    }
    std::printf("click to first painted frame %.1f ms, gst first buffer %.1f ms\n", clickMs,
                baseMs);
    result("capture: click to first painted frame / gst first buffer", clickMs / baseMs, "x", 1.5,
           "<= 1.5 x");

    // (1) CPU of the previewing process against gst-launch-1.0 into fakesink.
    spin(1000);
    double before = cpuSeconds(getpid());
    spin(5000);
    const double previewCpu = cpuSeconds(getpid()) - before;

    QByteArrayList args = QByteArray(kSource).split(' ');
    args << "!"
         << "fakesink";
    const pid_t child = fork();
    if (child == 0) {
        std::vector<char*> argvChild{const_cast<char*>("gst-launch-1.0"), const_cast<char*>("-q")};
        for (QByteArray& a : args) argvChild.push_back(a.data());
        argvChild.push_back(nullptr);
        execvp("gst-launch-1.0", argvChild.data());
        _exit(127);
    }
    graph.ResetGraph();
    graph.setActive(false);
    QThread::msleep(1000);
    before = cpuSeconds(child);
    QThread::msleep(5000);
    const double launchCpu = cpuSeconds(child) - before;
    kill(child, SIGTERM);
    waitpid(child, nullptr, 0);
    std::printf("CPU over 5 s: preview %.2f s, gst-launch %.2f s\n", previewCpu, launchCpu);
    result("capture: preview CPU / gst-launch fakesink CPU", previewCpu / launchCpu, "x", 1.5,
           "<= 1.5 x");

    // (3) GrabFrame of a 1080p frame.
    graph.setBaseFilter(list.MonikerAt(0));
    graph.setActive(true);
    graph.RenderStream();
    graph.RunGraph(window);
    QImage bitmap;
    std::vector<double> times;
    for (int i = 0; i < 30; ++i) {
        spin(35);  // a new frame each time
        QElapsedTimer t;
        t.start();
        if (!graph.GrabFrame(bitmap) || bitmap.width() != 1920) {
            std::printf("grab failed\n");
            return 1;
        }
        times.push_back(t.nsecsElapsed() / 1e6);
    }
    std::sort(times.begin(), times.end());
    result("capture: GrabFrame 1920x1080 (median of 30)", times[times.size() / 2], "ms", 15,
           "< 15 ms");
    graph.ResetGraph();
    graph.setActive(false);
    return 0;
}
