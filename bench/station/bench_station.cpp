// SPDX-License-Identifier: MIT
// The program as the operator meets it, with a stopwatch: the real start-up through app::run and
// the real main window, worked through its menu and buttons under X11. Each pair runs the
// program's step (A) and then its peer (B) in this process and prints one line
// "PAIR <A ms> <B ms>"; bench/station/run.py turns the lines into medians, spreads and ratios.
//
//   bench_station take PAIRS DESCRIPTION
//       A: a click on 拍照, from its release, until the photo is painted on the screen;
//       B: converting only the cut's rectangle of a frame of the same source into 24-bit rows,
//          less the rows the name strip covers (a take with the strip converts none of those).
//   bench_station first-frame PAIRS DESCRIPTION
//       A: a click on the source's menu item, with no source running, until its first frame is
//          painted; B: the same description parsed with "! fakesink" and set playing, until
//          the first buffer reaches the fakesink.
//   bench_station preview
//       chooses the source, takes one photo, prints "READY" and previews until ended (the
//       harness measures CPU and memory from outside).
//
// DESCRIPTION is the source of the station's vantrel.ini (its only [sources] entry). "Painted"
// means the window's backing store was flushed, or the video frame put on the window by the
// display streaming thread, and the X server has answered a request sent after it. The first
// source click of each process is also printed, as "COLD <ms>".
#include <gst/app/gstappsink.h>
#include <gst/gst.h>
#include <gst/video/video.h>
#include <xcb/xcb.h>

#include <QAction>
#include <QElapsedTimer>
#include <QGuiApplication>
#include <QLineEdit>
#include <QMenu>
#include <QMenuBar>
#include <QPushButton>
#include <QThread>
#include <QWindow>
#include <QtTest>
#include <atomic>
#include <chrono>
#include <cstdio>
#include <functional>

#include "app/controls.h"
#include "app/main_window.h"
#include "app/startup.h"
#include "app/video_window.h"
#include "capture/frame_converter.h"
#include "capture/grabbed_frame.h"
#include "capture/preview_pipeline.h"
#include "photo/take.h"

using vantrel::app::MainWindow;

namespace {

constexpr int kBoundMs = 10000;
constexpr int kPressMs = 80;  // a click's press before its release

[[noreturn]] void fail(const char* what) {
    std::fprintf(stderr, "bench_station: %s\n", what);
    std::fflush(stderr);
    std::_Exit(1);
}

// Times one step to the moment its result is on the screen: armed before the step, it stops
// after the first window update in which the target painted with ready() true.
class PaintClock : public QObject {
public:
    PaintClock(MainWindow& main, QWidget* target, std::function<bool()> ready)
        : main_(main), target_(target), ready_(std::move(ready)) {
        target_->installEventFilter(this);
        main_.installEventFilter(this);
        main_.windowHandle()->installEventFilter(this);
    }
    ~PaintClock() override {
        target_->removeEventFilter(this);
        main_.removeEventFilter(this);
        main_.windowHandle()->removeEventFilter(this);
    }

    void arm() {
        painted_ = false;
        done_ = -1;
        armedAt_ = std::chrono::steady_clock::now();
        clock_.start();
    }
    // Ends the timing at a moment the result reached the screen some other way.
    void doneAt(std::chrono::steady_clock::time_point t) {
        if (done_ < 0) done_ = std::chrono::nanoseconds(t - armedAt_).count();
    }
    // Milliseconds from arm() to the painted result; -1 while not yet.
    double ms() const { return done_ < 0 ? -1 : done_ / 1e6; }
    double waitMs(const std::function<void()>& check = {}) {
        QElapsedTimer bound;
        bound.start();
        while (done_ < 0 && bound.elapsed() < kBoundMs) {
            QCoreApplication::processEvents(QEventLoop::AllEvents, 5);
            if (check) check();
        }
        if (done_ < 0) fail("nothing painted within 10 s");
        return ms();
    }

protected:
    bool eventFilter(QObject* watched, QEvent* event) override {
        if (watched == target_ && event->type() == QEvent::Paint && ready_()) painted_ = true;
        // Delivered here, so that the time is taken after the paint and the flush it leads to.
        if (event->type() == QEvent::UpdateRequest && !inside_ &&
            (watched == &main_ || watched == main_.windowHandle())) {
            inside_ = true;
            watched->event(event);
            inside_ = false;
            if (painted_ && done_ < 0) {
                roundTrip();
                done_ = clock_.nsecsElapsed();
            }
            return true;
        }
        return false;
    }

private:
    static void roundTrip() {
        auto* x11 = qGuiApp->nativeInterface<QNativeInterface::QX11Application>();
        if (!x11) fail("not on X11");
        xcb_connection_t* c = x11->connection();
        free(xcb_get_input_focus_reply(c, xcb_get_input_focus(c), nullptr));
    }

    MainWindow& main_;
    QWidget* target_;
    std::function<bool()> ready_;
    QElapsedTimer clock_;
    std::chrono::steady_clock::time_point armedAt_;
    bool painted_ = false;
    bool inside_ = false;
    qint64 done_ = -1;
};

bool showsFrame(MainWindow& main) { return !main.videoWindow()->frame().isNull(); }

// 视频来源 → the station's source, timed from the item's click to its first painted frame.
double chooseSource(MainWindow& main) {
    QMenuBar* bar = main.menuBar();
    QTest::mouseClick(bar, Qt::LeftButton, {},
                      bar->actionGeometry(main.sourceMenu()->menuAction()).center());
    if (!QTest::qWaitFor([&] { return main.sourceMenu()->isVisible(); }, kBoundMs))
        fail("the source menu did not open");
    QAction* item = main.sourceMenu()->actions().value(0);
    if (!item) fail("no source in the menu");
    PaintClock clock(main, main.videoWindow(), [&] { return showsFrame(main); });
    const vantrel::app::VideoOutput& output = *main.videoWindow()->output();
    const quint64 shown = output.framesShown();
    clock.arm();
    QTest::mouseClick(main.sourceMenu(), Qt::LeftButton, {},
                      main.sourceMenu()->actionGeometry(item).center());
    // Put on the screen by the streaming thread, the frame is painted without the GUI thread.
    return clock.waitMs([&] {
        if (output.framesShown() != shown) clock.doneAt(output.lastShownAt());
    });
}

void stopSource(MainWindow& main) {
    main.previewPipeline().stopAndUnlink();
    main.previewPipeline().release();
    QTest::qWait(100);
}

double takePhoto(MainWindow& main) {
    PaintClock clock(main, main.photoPicture(),
                     [&] { return !main.photoPicture()->picture().isNull(); });
    // The button takes on release; its pressed look is painted while the operator's finger is
    // still down, a good part of a tenth of a second before.
    QTest::mousePress(main.takeButton(), Qt::LeftButton);
    QTest::qWait(kPressMs);
    clock.arm();
    QTest::mouseRelease(main.takeButton(), Qt::LeftButton);
    return clock.waitMs();
}

// The peer of a take: the least work any take must do, one converter call for the cut's
// rectangle of the latest frame, above the name strip, into the photo's rows, from a pipeline of
// the same source.
class CutConverter {
public:
    explicit CutConverter(const QByteArray& description) {
        GError* error = nullptr;
        pipeline_ = gst_parse_launch(
            (description + " ! appsink name=sink max-buffers=1 drop=true sync=false").constData(),
            &error);
        if (!pipeline_) fail(error ? error->message : "cannot parse the source");
        sink_ = gst_bin_get_by_name(GST_BIN(pipeline_), "sink");
        gst_element_set_state(pipeline_, GST_STATE_PLAYING);
        GstSample* first = latest();
        if (!gst_video_info_from_caps(&in_, gst_sample_get_caps(first))) fail("no video caps");
        gst_sample_unref(first);

        const std::optional<vantrel::photo::CutGeometry> cut =
            vantrel::photo::cutGeometry(in_.width, in_.height);
        if (!cut || cut->cropLeft < 0) fail("no cut inside this frame");
        const int rows = cut->height - vantrel::photo::kStripHeight;
        photo_ = QImage(cut->width, cut->height, QImage::Format_BGR888);
        gst_video_info_set_format(&out_, GST_VIDEO_FORMAT_BGR, cut->width, rows);
        out_.fps_n = in_.fps_n;
        out_.fps_d = in_.fps_d;
        out_.stride[0] = int(photo_.bytesPerLine());
        out_.size = gsize(photo_.bytesPerLine() * rows);
        // GStreamer's converter set up as the program sets it up, on the program's threads.
        converter_ = vantrel::capture::newVideoConverter(in_, out_,
                                                         QRect(cut->cropLeft, 0, cut->width, rows),
                                                         vantrel::capture::GrabbedFrame::threads());
        if (!converter_) fail("no converter for the cut");
    }
    ~CutConverter() {
        gst_video_converter_free(converter_);
        gst_element_set_state(pipeline_, GST_STATE_NULL);
        gst_object_unref(sink_);
        gst_object_unref(pipeline_);
    }

    // Converts the cut of the newest frame; the time excludes waiting for that frame.
    double convertMs() {
        GstSample* sample = latest();
        QElapsedTimer t;
        t.start();
        GstVideoFrame source, dest;
        if (!gst_video_frame_map(&source, &in_, gst_sample_get_buffer(sample), GST_MAP_READ))
            fail("cannot map the frame");
        GstBuffer* target = gst_buffer_new_wrapped_full(GstMemoryFlags(0), photo_.bits(), out_.size,
                                                        0, out_.size, nullptr, nullptr);
        if (!gst_video_frame_map(&dest, &out_, target, GST_MAP_WRITE)) fail("cannot map the cut");
        gst_video_converter_frame(converter_, &source, &dest);
        gst_video_frame_unmap(&dest);
        gst_video_frame_unmap(&source);
        const double ms = t.nsecsElapsed() / 1e6;
        gst_buffer_unref(target);
        gst_sample_unref(sample);
        return ms;
    }

private:
    GstSample* latest() {
        GstSample* s = gst_app_sink_try_pull_sample(GST_APP_SINK(sink_), 5 * GST_SECOND);
        if (!s) fail("the peer's source delivered no frame");
        return s;
    }

    GstElement* pipeline_;
    GstElement* sink_;
    GstVideoInfo in_, out_;
    GstVideoConverter* converter_ = nullptr;
    QImage photo_;
};

// The peer of a source click: gst-launch-1.0's pipeline for "<description> ! fakesink", timed
// from parsing to the first buffer at the sink.
double firstBufferMs(const QByteArray& description) {
    QElapsedTimer clock;
    clock.start();
    GError* error = nullptr;
    GstElement* pipeline =
        gst_parse_launch((description + " ! fakesink name=sink").constData(), &error);
    if (!pipeline) fail(error ? error->message : "cannot parse the source");
    GstElement* sink = gst_bin_get_by_name(GST_BIN(pipeline), "sink");
    GstPad* pad = gst_element_get_static_pad(sink, "sink");
    struct Probe {
        QElapsedTimer* clock;
        std::atomic<qint64> first{-1};
    } probe{&clock};
    gst_pad_add_probe(
        pad, GST_PAD_PROBE_TYPE_BUFFER,
        [](GstPad*, GstPadProbeInfo*, gpointer data) {
            auto* p = static_cast<Probe*>(data);
            qint64 none = -1;
            p->first.compare_exchange_strong(none, p->clock->nsecsElapsed());
            return GST_PAD_PROBE_REMOVE;
        },
        &probe, nullptr);
    gst_element_set_state(pipeline, GST_STATE_PLAYING);
    while (probe.first < 0 && clock.elapsed() < kBoundMs) QThread::usleep(50);
    gst_element_set_state(pipeline, GST_STATE_NULL);
    gst_object_unref(pad);
    gst_object_unref(sink);
    gst_object_unref(pipeline);
    if (probe.first < 0) fail("the fakesink got no buffer within 10 s");
    return probe.first / 1e6;
}

void pair(double a, double b) {
    std::printf("PAIR %.4f %.4f\n", a, b);
    std::fflush(stdout);
}

void operate(MainWindow& main, const QByteArrayList& args) {
    if (!QTest::qWaitForWindowExposed(&main)) fail("the main window was not exposed");
    const QByteArray mode = args.value(0);
    const int pairs = args.value(1).toInt();
    const QByteArray description = args.value(2);
    main.nameBox()->setText(QStringLiteral("张三"));

    std::printf("COLD %.4f\n", chooseSource(main));
    std::fflush(stdout);
    if (mode == "take") {
        CutConverter peer(description);
        for (int i = 0; i < pairs; ++i) {
            QTest::qWait(40);  // a new frame for each
            const double a = takePhoto(main);
            pair(a, peer.convertMs());
        }
    } else if (mode == "first-frame") {
        // Neither runs while the other is timed.
        for (int i = 0; i < pairs; ++i) {
            stopSource(main);
            const double a = chooseSource(main);
            stopSource(main);
            pair(a, firstBufferMs(description));
        }
    } else if (mode == "preview") {
        takePhoto(main);
        std::printf("READY\n");
        std::fflush(stdout);
        return;  // previews until the harness ends the process
    } else {
        fail("unknown mode");
    }
    main.close();
}

}  // namespace

int main(int argc, char** argv) {
    QByteArrayList args;
    for (int i = 1; i < argc; ++i) args << argv[i];
    if (args.isEmpty() || (args[0] != "preview" && args.size() != 3)) {
        std::fprintf(stderr, "usage: bench_station take|first-frame PAIRS DESCRIPTION | preview\n");
        return 2;
    }
    return vantrel::app::run(argc, argv, [&](MainWindow& main) { operate(main, args); });
}
