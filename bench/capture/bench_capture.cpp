// Preview cost against plain GStreamer, with a live 1920 x 1080 I420 source at 30 fps shown by
// the program's main window (the real window and its source menu handler):
//  - CPU of this whole process while the window previews, against gst-launch-1.0 running the
//    same source into fakesink, both over the same 5 s after 1 s of warm-up, read from
//    /proc/<pid>/stat;
//  - time from the source menu item's click to the first frame painted in the video window,
//    against the same source parsed with "! fakesink" in this process and set playing, timed
//    to the first buffer at the fakesink's pad (both include parsing the description and
//    starting the pipeline, neither has an earlier pipeline to tear down; best of 5 runs each);
//  - GrabFrame of a 1080p frame (median of 30).
#include <signal.h>
#include <sys/wait.h>
#include <unistd.h>

#include <QAction>
#include <QApplication>
#include <QElapsedTimer>
#include <QEventLoop>
#include <QFile>
#include <QMenu>
#include <QThread>
#include <QTimer>
#include <algorithm>
#include <cstdio>

#include "app/main_window.h"
#include "app/video_window.h"
#include "capture/filtergraph.h"
#include "settings/deployment.h"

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

// Notes when the video window first paints a frame.
class FirstPaint : public QObject {
public:
    qint64 at = -1;
    QElapsedTimer clock;
    vantrel::app::VideoWindow* window = nullptr;

protected:
    bool eventFilter(QObject* watched, QEvent* event) override {
        if (watched == window && event->type() == QEvent::Paint && at < 0 &&
            !window->frame().isNull())
            at = clock.nsecsElapsed();
        return false;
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
    vantrel::settings::Deployment deployment;
    deployment.sources = {{QStringLiteral("1080p"), QString::fromLatin1(kSource)}};
    vantrel::app::TMain main(deployment);
    main.show();
    spin(300);
    QAction* item = main.Devices->actions().value(0);
    FirstPaint painted;
    painted.window = main.AVCapture1;
    main.AVCapture1->installEventFilter(&painted);
    FilterGraph& graph = main.filterGraph();

    // (2) Click to first painted frame, best of 5, against the first buffer of plain GStreamer.
    double clickMs = 1e9, baseMs = 1e9;
    for (int run = 0; run < 5; ++run) {
        baseMs = std::min(baseMs, baselineFirstBufferMs());
        // Each click chooses a source with none running, as the first choice of the day does;
        // the baseline has no earlier pipeline to tear down either.
        graph.ResetGraph();
        graph.setActive(false);
        spin(100);
        painted.at = -1;
        painted.clock.start();
        item->trigger();
        while (painted.at < 0 && painted.clock.elapsed() < 10000)
            QCoreApplication::processEvents(QEventLoop::AllEvents, 5);
        clickMs = std::min(clickMs, painted.at / 1e6);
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
    item->trigger();
    GrabbedFrame grabbed;
    QImage bitmap;
    std::vector<double> times;
    for (int i = 0; i < 30; ++i) {
        spin(35);  // a new frame each time
        QElapsedTimer t;
        t.start();
        if (!graph.GrabFrame(grabbed) || grabbed.size().width() != 1920) {
            std::printf("grab failed\n");
            return 1;
        }
        bitmap = grabbed.copyColumns(0, 1920, Qt::black);
        times.push_back(t.nsecsElapsed() / 1e6);
    }
    std::sort(times.begin(), times.end());
    result("capture: GrabFrame 1920x1080 (median of 30)", times[times.size() / 2], "ms", 15,
           "< 15 ms");
    graph.ResetGraph();
    graph.setActive(false);
    return 0;
}
