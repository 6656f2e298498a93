// SPDX-License-Identifier: MIT
#include "capture/preview_pipeline.h"

#include <fcntl.h>
#include <signal.h>
#include <sys/stat.h>
#include <unistd.h>

#include <QPainter>
#include <QRegularExpression>
#include <QTemporaryDir>
#include <QTimer>
#include <QtTest>
#include <csignal>
#include <cstring>
#include <mutex>

#include "base/error.h"
#include "capture/fit.h"
#include "capture/initialise.h"
#include "fake_camera.h"
#include "network_camera.h"

using namespace vantrel::capture;

namespace {

// The source menu's click, as the main window runs it, with the video window's geometry and
// the display frames it would show.
struct Preview {
    QRect window{-8, 8, 404, 303};
    QImage shown;
    GrabbedFrame fitFrame;
    PreviewPipeline pipeline;  // goes first: its release hands out a last, null frame

    Preview() {
        QObject::connect(&pipeline, &PreviewPipeline::displayFrame,
                         [this](const QImage& frame) { shown = frame; });
        tellDisplayArea();
    }
    // The part of the window inside the 228 pixels wide video panel.
    void tellDisplayArea() {
        pipeline.setDisplayArea(window.size(), QRect(-window.left(), 0, 228, 303));
    }
    void click(const VideoSourceList& list, int tag) {
        pipeline.startPreview(&list, tag);
        pipeline.grabFrame(fitFrame);
        const QSize frame = fitFrame.size();
        if (auto fit = fitVideoWindow(frame.width(), frame.height())) {
            window = QRect(fit->left, 8, fit->width, 303);
            tellDisplayArea();
        }
    }
    QString failedClick(const VideoSourceList& list, int tag) {
        try {
            click(list, tag);
        } catch (const vantrel::Error& e) {
            return e.text();
        }
        return {};
    }
};

QString source(const char* pattern, int w, int h) {
    return QStringLiteral("videotestsrc pattern=%1 ! video/x-raw,format=I420,width=%2,height=%3")
        .arg(QLatin1String(pattern))
        .arg(w)
        .arg(h);
}

// The latest frame converted whole; null when the pipeline has none.
QImage grab(PreviewPipeline& pipeline) {
    GrabbedFrame frame;
    if (!pipeline.grabFrame(frame)) return {};
    return frame.copyColumns(0, frame.size().width(), Qt::white);
}

// Blue, green, red of the grabbed image's raw bytes at (x, y).
QList<int> bgrAt(const QImage& image, int x, int y) {
    const uchar* p = image.constBits() + y * image.bytesPerLine() + x * 3;
    return {p[0], p[1], p[2]};
}

bool near(const QList<int>& got, const QList<int>& want, int tolerance = 12) {
    for (int i = 0; i < 3; ++i)
        if (qAbs(got[i] - want[i]) > tolerance) {
            qWarning() << "blue, green, red" << got << "wanted" << want;
            return false;
        }
    return true;
}

}  // namespace

class PreviewPipelineTest : public QObject {
    Q_OBJECT
private slots:
    void initTestCase() { initialise(); }

    void framesFitAndGrab_data() {
        QTest::addColumn<int>("w");
        QTest::addColumn<int>("h");
        QTest::addColumn<int>("fitWidth");
        QTest::addColumn<int>("fitLeft");
        QTest::newRow("640x480") << 640 << 480 << 404 << -88;
        QTest::newRow("1280x720") << 1280 << 720 << 539 << -156;
        QTest::newRow("720x480") << 720 << 480 << 454 << -113;
        QTest::newRow("352x288") << 352 << 288 << 370 << -71;
        QTest::newRow("480x640") << 480 << 640 << 227 << 0;
        QTest::newRow("175x100 padded rows") << 175 << 100 << 530 << -151;
    }
    // The grab is the frame at its own size in blue-green-red rows, top row first: the SMPTE
    // bars across the top, the reversed blue bar below them on the left.
    void framesFitAndGrab() {
        QFETCH(int, w);
        QFETCH(int, h);
        QFETCH(int, fitWidth);
        QFETCH(int, fitLeft);
        VideoSourceList list(QList<SourceSpec>{{"bars", source("smpte", w, h)}});
        Preview p;
        p.click(list, 0);
        QCOMPARE(p.pipeline.state(), PreviewPipeline::State::Running);
        QCOMPARE(p.fitFrame.size(), QSize(w, h));
        QCOMPARE(p.window, QRect(fitLeft, 8, fitWidth, 303));

        const QImage bitmap = grab(p.pipeline);
        QCOMPARE(bitmap.size(), QSize(w, h));
        const QList<QList<int>> bars = {{255, 255, 255}, {0, 255, 255}, {255, 255, 0}, {0, 255, 0},
                                        {255, 0, 255},   {0, 0, 255},   {255, 0, 0}};
        for (int i = 0; i < 7; ++i) {
            const int x = (2 * i + 1) * w / 14;
            QVERIFY2(near(bgrAt(bitmap, x, h / 4), bars[i]), qPrintable(QString::number(i)));
        }
        QVERIFY(near(bgrAt(bitmap, w / 14, h * 7 / 10), {255, 0, 0}));
    }

    // Display frames are the visible part of the picture scaled to the display size, converted
    // from the frame's matching columns; they follow a change of the area and stop with a null
    // frame when the pipeline goes.
    void displayFramesShowTheVisiblePart() {
        VideoSourceList list(QList<SourceSpec>{{"bars", source("smpte", 1280, 720)}});
        Preview p;
        p.pipeline.setDisplayArea(QSize(404, 303), QRect(8, 0, 228, 303));
        p.pipeline.startPreview(&list, 0);
        const QImage frame = grab(p.pipeline);
        const auto showsFrameColumns = [&](int left, double scale) {
            for (int x : {5, 60, 114, 170, 215}) {
                const QColor c = p.shown.pixelColor(x, 150);
                if (!near({c.blue(), c.green(), c.red()},
                          bgrAt(frame, int(left + (x + 0.5) * scale), 150 * 720 / 303)))
                    return false;
            }
            return true;
        };
        QTRY_COMPARE(p.shown.size(), QSize(228, 303));
        QVERIFY(showsFrameColumns(25, 1280 / 404.0));

        p.pipeline.setDisplayArea(QSize(539, 303), QRect(156, 0, 228, 303));
        QTRY_VERIFY(showsFrameColumns(370, 1280 / 539.0));
        QCOMPARE(p.shown.size(), QSize(228, 303));
        p.pipeline.setDisplayArea(QSize(539, 303), QRect(156, 0, 100, 50));
        QTRY_COMPARE(p.shown.size(), QSize(100, 50));

        p.pipeline.stopAndUnlink();
        p.pipeline.release();
        QVERIFY(p.shown.isNull());
    }

    // Unscaled, the video window shows the very columns a take cuts, also where the visible part
    // starts between two chroma samples; a picture of one-pixel checkers shows any shift.
    void unscaledDisplayShowsTheColumnsATakeCuts_data() {
        QTest::addColumn<QString>("format");
        QTest::addColumn<int>("w");
        QTest::addColumn<int>("left");  // the cut's first column, the visible part's
        QTest::newRow("I420 406x303") << "I420" << 406 << 89;
        QTest::newRow("I420 230x303") << "I420" << 230 << 1;
        QTest::newRow("YUY2 406x303") << "YUY2" << 406 << 89;
        QTest::newRow("NV12 230x303") << "NV12" << 230 << 1;
        QTest::newRow("I420 404x303") << "I420" << 404 << 88;
        QTest::newRow("BGRx 406x303") << "BGRx" << 406 << 89;
    }
    void unscaledDisplayShowsTheColumnsATakeCuts() {
        QFETCH(QString, format);
        QFETCH(int, w);
        QFETCH(int, left);
        VideoSourceList list(QList<SourceSpec>{
            {"checkers",
             QStringLiteral("videotestsrc pattern=checkers-1 ! video/x-raw,format=%1,width=%2,"
                            "height=303")
                 .arg(format)
                 .arg(w)}});
        Preview p;
        p.click(list, 0);
        QCOMPARE(p.window.left(), -left);
        GrabbedFrame grabbed;
        QVERIFY(p.pipeline.grabFrame(grabbed));
        const QImage cut =
            grabbed.copyColumns(left, 228, Qt::white).convertToFormat(QImage::Format_RGB32);
        // Frames made for the area before the fit may come first.
        QTRY_VERIFY(p.shown.convertToFormat(QImage::Format_RGB32) == cut);
    }

    // A display target gets every display frame before it is handed out, under a ticket of the
    // running pipeline's own; a pipeline's teardown voids its ticket before the null frame.
    void displayTargetShowsFramesOfTheRunningPipelineOnly() {
        struct Target : DisplayTarget {
            std::mutex mutex;
            quint64 latest = 0;
            QList<quint64> shownWith;
            QImage last;
            quint64 renew() override {
                const std::lock_guard lock(mutex);
                return ++latest;
            }
            bool show(const QImage& frame, quint64 ticket) override {
                const std::lock_guard lock(mutex);
                shownWith << ticket;
                last = frame;
                return true;
            }
        };
        const auto target = std::make_shared<Target>();
        VideoSourceList list(QList<SourceSpec>{{"bars", source("smpte", 640, 480)}});
        Preview p;
        p.pipeline.setDisplayTarget(target);
        p.pipeline.startPreview(&list, 0);
        QTRY_VERIFY(!p.shown.isNull());
        {
            const std::lock_guard lock(target->mutex);
            QVERIFY(!target->shownWith.isEmpty());
            QVERIFY(std::all_of(target->shownWith.begin(), target->shownWith.end(),
                                [&](quint64 t) { return t == target->latest; }));
        }
        QTRY_COMPARE(p.shown.cacheKey(), [&] {
            const std::lock_guard lock(target->mutex);
            return target->last.cacheKey();
        }());
        const quint64 running = target->latest;
        p.pipeline.stopAndUnlink();
        p.pipeline.release();
        QVERIFY(p.shown.isNull());
        QVERIFY(target->latest > running);
    }

    // Columns of the frame are converted straight into a new image, pixel for pixel the same as
    // those columns of the whole frame converted, also from between two chroma samples; the
    // image's columns outside the frame, and its covered rows at the bottom, have the colour
    // asked for.
    void blockIsThatPartOfTheFrame_data() {
        QTest::addColumn<QString>("format");
        QTest::addColumn<QSize>("frame");
        QTest::addColumn<int>("left");  // the block's first frame column
        QTest::addColumn<int>("width");
        QTest::addColumn<int>("covered");  // bottom rows not taken from the frame
        QTest::newRow("I420 640x480") << "I420" << QSize(640, 480) << 139 << 361 << 0;
        QTest::newRow("YUY2 720x576") << "YUY2" << QSize(720, 576) << 143 << 433 << 35;
        QTest::newRow("NV12 1280x720") << "NV12" << QSize(1280, 720) << 369 << 542 << 35;
        QTest::newRow("I420 narrower than the block")
            << "I420" << QSize(100, 303) << -64 << 228 << 35;
        QTest::newRow("BGRx 480x640") << "BGRx" << QSize(480, 640) << -1 << 482 << 0;
        QTest::newRow("BGR 405x303") << "BGR" << QSize(405, 303) << 88 << 228 << 0;
        QTest::newRow("BGR 405x303 all covered") << "BGR" << QSize(405, 303) << 88 << 228 << 400;
        // One the converter would misplace a rectangle of: brought into another first.
        QTest::newRow("ABGR64_LE 640x480") << "ABGR64_LE" << QSize(640, 480) << 139 << 361 << 35;
    }
    void blockIsThatPartOfTheFrame() {
        QFETCH(QString, format);
        QFETCH(QSize, frame);
        QFETCH(int, left);
        QFETCH(int, width);
        QFETCH(int, covered);
        VideoSourceList list(QList<SourceSpec>{
            {"colors",
             QStringLiteral("videotestsrc pattern=colors ! video/x-raw,format=%1,width=%2,"
                            "height=%3")
                 .arg(format)
                 .arg(frame.width())
                 .arg(frame.height())}});
        Preview p;
        p.click(list, 0);
        GrabbedFrame grabbed;
        QVERIFY(p.pipeline.grabFrame(grabbed));
        const QImage whole = grabbed.copyColumns(0, frame.width(), Qt::white);
        const QColor colour(0x11, 0x22, 0x33);
        QImage none;
        const QImage block = grabbed.copyColumns(left, width, colour, none, covered);
        QCOMPARE(block.size(), QSize(width, frame.height()));
        QCOMPARE(block.format(), QImage::Format_BGR888);

        const int first = std::max(0, -left);                    // block columns
        const int last = std::min(width, frame.width() - left);  // from the frame, exclusive
        const int rows = std::max(0, frame.height() - covered);  // from the frame
        const QByteArray outside("\x33\x22\x11", 3);             // blue, green, red
        for (int y = 0; y < frame.height(); ++y) {
            const char* row = reinterpret_cast<const char*>(block.constScanLine(y));
            QVERIFY2(y >= rows ||
                         std::memcmp(row + first * 3, whole.constScanLine(y) + (left + first) * 3,
                                     size_t(last - first) * 3) == 0,
                     qPrintable(QString::number(y)));
            for (int x = 0; x < width; ++x)
                if (x < first || x >= last || y >= rows)
                    QCOMPARE(QByteArray(row + x * 3, 3), outside);
        }

        // The memory of the block before is taken over only when this frame made it last and
        // nothing else holds it; the block made into it is the same.
        QImage foreign(width, frame.height(), QImage::Format_BGR888);
        QVERIFY(grabbed.copyColumns(left, width, colour, foreign, covered) == block &&
                !foreign.isNull());
        QImage held = grabbed.copyColumns(left, width, colour);
        const QImage holder = held;
        QImage again = grabbed.copyColumns(left, width, colour, held, covered);
        QVERIFY(!held.isNull() && again.constBits() != held.constBits());
        again.fill(0x5a);
        const uchar* memory = again.constBits();
        const QImage reused = grabbed.copyColumns(left, width, colour, again, covered);
        QVERIFY(again.isNull());
        QCOMPARE(reused.constBits(), memory);
        QCOMPARE(reused, block);
    }

    // A block made from a frame that has been given back comes again from the image made last
    // from it, as long as that is the image asked to be replaced and the block the same; held
    // elsewhere as well, its rows are copied. Anything else gives no block and leaves the image
    // as it was. A new frame, or another size, ends it.
    void blockComesAgainFromTheFrameGivenBack() {
        VideoSourceList list(QList<SourceSpec>{{"bars", source("smpte", 406, 303)}});
        Preview p;
        p.click(list, 0);
        GrabbedFrame grabbed;
        QVERIFY(p.pipeline.grabFrame(grabbed));
        const QColor white(Qt::white);
        QImage none;
        const QImage block = grabbed.copyColumns(89, 228, white, none, 35);
        QImage photo = grabbed.copyColumns(89, 228, white, none, 35);  // as a take's
        grabbed.releaseFrame();
        QVERIFY(!grabbed.holdsFrame());
        QPainter(&photo).fillRect(0, 303 - 35, 228, 35, Qt::black);  // a strip of its own
        const uchar* memory = photo.constBits();

        struct Refused {
            const char* why;
            int left, width, covered;
            QColor outside;
        };
        for (const Refused& r : {Refused{"another left", 88, 228, 35, white},
                                 Refused{"another width", 89, 227, 35, white},
                                 Refused{"rows not converted", 89, 228, 34, white},
                                 Refused{"another outside", 89, 228, 35, Qt::red}}) {
            QVERIFY2(grabbed.copyColumns(r.left, r.width, r.outside, photo, r.covered).isNull(),
                     r.why);
            QCOMPARE(photo.constBits(), memory);
        }
        QImage foreign = block.copy();
        QVERIFY(grabbed.copyColumns(89, 228, white, foreign, 35).isNull());
        QVERIFY(!foreign.isNull());

        const QImage copyOfIt = photo;
        QImage again = grabbed.copyColumns(89, 228, white, photo, 35);
        QCOMPARE(again, block);
        QVERIFY(again.constBits() != memory && !photo.isNull());
        const uchar* own = again.constBits();
        QImage more = grabbed.copyColumns(89, 228, white, again, 40);  // fewer rows are fine
        QCOMPARE(more.constBits(), own);
        QVERIFY(again.isNull());
        QCOMPARE(more.copy(0, 0, 228, 263), block.copy(0, 0, 228, 263));
        QCOMPARE(more.pixelColor(5, 265), white);
        QVERIFY(grabbed.copyColumns(89, 228, white, more, 35).isNull());  // rows gone since

        // A newer grab ends it.
        QVERIFY(p.pipeline.grabFrame(grabbed));
        grabbed.releaseFrame();
        QVERIFY(grabbed.copyColumns(89, 228, white, more, 40).isNull());
        QVERIFY(!more.isNull());
    }

    void failuresGiveTheirTextAndLeaveThePipelineBuilt_data() {
        QTest::addColumn<QString>("pipeline");
        QTest::addColumn<QString>("text");   // '*' stands for generated element names
        QTest::addColumn<QSize>("grabbed");  // the frame after a grab: the connected size
        const QSize unchanged(320, 240);
        QTest::newRow("missing device")
            << "v4l2src device=/dev/video99"
            << "Cannot identify device '/dev/video99'. ($3)." << unchanged;
        QTest::newRow("no convertible format")
            << "audiotestsrc"
            << "GStreamer error: negotiation problem. ($7)." << unchanged;
        QTest::newRow("caps not negotiable")
            << "videotestsrc ! video/x-raw,width=640 ! capsfilter caps=video/x-raw,width=320"
            << "could not link * to *, * can't handle caps video/x-raw, width=(int)640 ($3)."
            << unchanged;
        QTest::newRow("never delivers")
            << "appsrc is-live=true caps=video/x-raw,format=I420,width=64,height=48"
            << "Could not read from resource. ($9)." << QSize(64, 48);
        QTest::newRow("no output") << "videotestsrc ! fakesink"
                                   << "could not link * to * ($3)." << unchanged;
    }
    void failuresGiveTheirTextAndLeaveThePipelineBuilt() {
        QFETCH(QString, pipeline);
        QFETCH(QString, text);
        QFETCH(QSize, grabbed);
        VideoSourceList list(QList<SourceSpec>{{"ok", source("red", 320, 240)}, {"bad", pipeline}});
        Preview p;
        p.click(list, 0);
        const QRect fitted = p.window;

        // The wait keeps the event loop turning.
        bool ticked = false;
        QTimer tick;
        tick.setSingleShot(true);
        connect(&tick, &QTimer::timeout, [&] { ticked = true; });
        tick.start(50);
        QElapsedTimer clock;
        clock.start();
        const QString error = p.failedClick(list, 1);
        QVERIFY2(QRegularExpression(QRegularExpression::wildcardToRegularExpression(text))
                     .match(error)
                     .hasMatch(),
                 qPrintable(error));
        QVERIFY(clock.elapsed() < kFirstFrameTimeout.count() + 2000);
        // A failure found without waiting may take longer than the tick under a sanitizer; one
        // that waited a second or more must have let the loop turn.
        QVERIFY(ticked || clock.elapsed() < 1000);
        QCOMPARE(p.pipeline.state(), PreviewPipeline::State::Built);
        QCOMPARE(p.window, fitted);

        // The grabbed frame keeps the working source's frame unless the failed one is connected;
        // then it has that size and no frame, and gives no block: none is made up.
        QVERIFY(!p.pipeline.grabFrame(p.fitFrame));
        QCOMPARE(p.fitFrame.size(), grabbed);
        const bool unchanged = grabbed == QSize(320, 240);
        QCOMPARE(p.fitFrame.holdsFrame(), unchanged);
        const QImage block = p.fitFrame.copyColumns(0, 8, Qt::white);
        if (unchanged)
            QVERIFY(near(bgrAt(block, 7, 3), {0, 0, 255}));
        else
            QVERIFY(block.isNull());

        p.click(list, 0);  // a working source after a failed one starts normally
        QCOMPARE(p.pipeline.state(), PreviewPipeline::State::Running);
    }

    // A source that blocks in its start holds up only the pipeline's state thread: the wait
    // keeps the event loop turning, gives up after kFirstFrameTimeout with the open error,
    // and lets the pipeline go (None); the next choice starts normally. Once the pipe gets a
    // writer, the abandoned pipeline frees itself and closes it, long after its owner has gone.
    void blockedStartGivesUpWithinTheBound_data() {
        QTest::addColumn<bool>("pipe");
        QTest::newRow("named pipe without a writer") << true;
        QTest::newRow("network camera that never answers") << false;
    }
    void blockedStartGivesUpWithinTheBound() {
        QFETCH(bool, pipe);
        QTemporaryDir dir;
        const QByteArray fifo = dir.filePath(QStringLiteral("camera")).toLocal8Bit();
        QCOMPARE(mkfifo(fifo.constData(), 0600), 0);
        NetworkCamera silent(NetworkCamera::Mode::Silent, 64, 48);
        const QString blocked =
            pipe ? QStringLiteral(
                       "filesrc location=%1 ! rawvideoparse format=i420 width=64 "
                       "height=48 framerate=30/1")
                       .arg(QString::fromLocal8Bit(fifo))
                 : silent.source();
        VideoSourceList list(
            QList<SourceSpec>{{"ok", source("red", 320, 240)}, {"blocked", blocked}});
        auto p = std::make_unique<Preview>();
        p->click(list, 0);

        int ticks = 0;
        QTimer tick;
        connect(&tick, &QTimer::timeout, [&] { ++ticks; });
        tick.start(50);
        QElapsedTimer clock;
        clock.start();
        QCOMPARE(p->failedClick(list, 1),
                 QStringLiteral("Could not open resource for reading. ($5)."));
        const qint64 waited = clock.elapsed();
        QVERIFY2(waited >= kFirstFrameTimeout.count() && waited < kFirstFrameTimeout.count() + 2000,
                 qPrintable(QString::number(waited)));
        QVERIFY2(ticks > waited / 50 / 2, qPrintable(QString::number(ticks)));
        QCOMPARE(p->pipeline.state(), PreviewPipeline::State::None);
        QVERIFY(p->shown.isNull());

        p->click(list, 0);
        QCOMPARE(p->pipeline.state(), PreviewPipeline::State::Running);
        if (!pipe) return;

        p.reset();
        const int writer = open(fifo.constData(), O_WRONLY | O_NONBLOCK | O_CLOEXEC);
        QVERIFY(writer >= 0);  // the source still waits in its open()
        // Frames for the abandoned pipeline, unless it has closed the pipe already (EPIPE).
        const QByteArray frames(64 * 48 * 3 / 2 * 4, char(128));
        const sighandler_t previous = signal(SIGPIPE, SIG_IGN);
        (void)!write(writer, frames.constData(), size_t(frames.size()));
        signal(SIGPIPE, previous);
        close(writer);
        // No reader left: the abandoned pipeline has gone. The bound matters only where it
        // never goes; a sanitizer build on a busy machine has taken just over 5 s.
        QTRY_VERIFY_WITH_TIMEOUT(
            [&] {
                const int probe = open(fifo.constData(), O_WRONLY | O_NONBLOCK | O_CLOEXEC);
                if (probe >= 0) close(probe);
                return probe < 0 && errno == ENXIO;
            }(),
            20000);
    }

    // Choices 0 to 10 ms apart: each one that comes while another waits takes over, tearing
    // the earlier pipeline down completely (its connection closed) before it builds its own, and
    // none of them fails. The second is queued before the first waits, so it comes inside.
    void choicesBackToBack() {
        NetworkCamera camera(NetworkCamera::Mode::Streaming, 64, 48);
        VideoSourceList list(QList<SourceSpec>{{"camera", camera.source()}});
        Preview p;
        const QList<int> delays = {0, 0, 3, 6, 10};
        QStringList outcomes(delays.size());
        auto choose = [&](int i) {
            try {
                outcomes[i] = p.pipeline.startPreview(&list, 0) ? "ran" : "taken over";
            } catch (const vantrel::Error& e) {
                outcomes[i] = e.text();
            }
        };
        QMetaObject::invokeMethod(
            &p.pipeline, [&] { choose(1); }, Qt::QueuedConnection);
        for (int i = 2; i < delays.size(); ++i)
            QTimer::singleShot(delays[i], [&, i] { choose(i); });
        choose(0);
        QTRY_VERIFY(!outcomes.contains(QString()));
        QCOMPARE(outcomes[0], QStringLiteral("taken over"));
        for (const QString& o : outcomes)
            QVERIFY2(o == QLatin1String("ran") || o == QLatin1String("taken over"), qPrintable(o));
        QCOMPARE(p.pipeline.state(), PreviewPipeline::State::Running);
        QVERIFY(near(bgrAt(grab(p.pipeline), 32, 24), {0, 0, 255}, 25));
        QVERIFY(camera.connections() >= 1);
        QCOMPARE(camera.mostAtOnce(), 1);
    }

    // A gone source's pipeline is released and its error text given back for the caller to
    // show, never raised: the pipeline's own error where it reported one, else the platform's
    // for a missing resource; without a preview the same text.
    void goneSourceGivesItsErrorText_data() {
        QTest::addColumn<QString>("pipeline");  // empty: no preview runs
        QTest::addColumn<int>("settle");        // ms the preview runs before its source goes
        QTest::addColumn<QString>("text");
        QTest::newRow("no preview") << QString() << 0 << "Resource not found. ($3).";
        QTest::newRow("running without an error")
            << source("red", 320, 240) << 0 << "Resource not found. ($3).";
        QTest::newRow("running, then its error")
            << "videotestsrc is-live=true ! video/x-raw,format=I420,width=64,height=48 ! "
               "identity error-after=5"
            << 1000 << "Failed after iterations as requested. ($1).";
    }
    void goneSourceGivesItsErrorText() {
        QFETCH(QString, pipeline);
        QFETCH(int, settle);
        QFETCH(QString, text);
        VideoSourceList list(QList<SourceSpec>{{"going", pipeline}});
        Preview p;
        if (!pipeline.isEmpty()) {
            p.click(list, 0);
            QCOMPARE(p.pipeline.state(), PreviewPipeline::State::Running);
            QTRY_VERIFY(!p.shown.isNull());
            QTest::qWait(settle);
        }
        QString given;
        try {
            given = p.pipeline.releaseGoneSource();
        } catch (const vantrel::Error& e) {
            QFAIL(qPrintable("raised " + e.text()));
        }
        QCOMPARE(given, text);
        QCOMPARE(p.pipeline.state(), PreviewPipeline::State::None);
        QVERIFY(p.shown.isNull());
    }

    void sourceWithoutElementFailsAtRender_data() {
        QTest::addColumn<int>("tag");
        QTest::addColumn<QString>("text");
        QTest::newRow("unknown element") << 0 << "no element \"nosuchelement\" ($1).";
        QTest::newRow("no listed source") << 5 << "Resource not found. ($3).";
    }
    void sourceWithoutElementFailsAtRender() {
        QFETCH(int, tag);
        QFETCH(QString, text);
        VideoSourceList list(QList<SourceSpec>{{"bad", "nosuchelement"}});
        Preview p;
        QCOMPARE(p.failedClick(list, tag), text);
        QCOMPARE(p.pipeline.state(), PreviewPipeline::State::Built);
    }

    void choosingAgainRestartsAndASecondSourceReplacesTheFirst() {
        VideoSourceList list(QList<SourceSpec>{{"red", source("red", 640, 480)},
                                               {"blue", source("blue", 1280, 720)}});
        Preview p;
        p.click(list, 0);
        p.click(list, 0);
        QCOMPARE(p.pipeline.state(), PreviewPipeline::State::Running);
        QCOMPARE(p.window, QRect(-88, 8, 404, 303));
        QVERIFY(near(bgrAt(grab(p.pipeline), 320, 240), {0, 0, 255}));

        p.click(list, 1);
        QCOMPARE(p.window, QRect(-156, 8, 539, 303));
        const QImage bitmap = grab(p.pipeline);
        QCOMPARE(bitmap.size(), QSize(1280, 720));
        QVERIFY(near(bgrAt(bitmap, 1279, 719), {255, 0, 0}));
    }

    void withoutPipelineNothingHappens() {
        PreviewPipeline pipeline;
        pipeline.stopAndUnlink();
        pipeline.release();
        QCOMPARE(pipeline.state(), PreviewPipeline::State::None);
        GrabbedFrame bitmap;
        QVERIFY(!pipeline.grabFrame(bitmap));
        QCOMPARE(bitmap.size(), QSize());

        pipeline.build();  // built, not connected
        QVERIFY(!pipeline.grabFrame(bitmap));
        QCOMPARE(bitmap.size(), QSize());
        const QRegularExpression name(QStringLiteral("^FilterGraph [0-9A-F]{8,} pid ([0-9A-F]+)$"));
        const auto match = name.match(pipeline.name());
        QVERIFY2(match.hasMatch(), qPrintable(pipeline.name()));
        QCOMPARE(match.captured(1).toUInt(nullptr, 16), uint(getpid()));
        pipeline.stopAndUnlink();
        pipeline.release();
        QVERIFY(pipeline.name().isEmpty());
    }

    // Cameras from the device monitor: MJPEG ones are decoded; an unplugged one is not opened
    // under another's name.
    void monitorCameras() {
        fake_camera::plug(
            {{"Mjpeg cam", "/dev/video0", "image/jpeg,width=320,height=240",
              "videotestsrc pattern=green ! video/x-raw,width=320,height=240 ! jpegenc"},
             {"Raw cam", "/dev/video2", "video/x-raw,format=I420,width=160,height=120",
              source("blue", 160, 120) + " ! identity"}});
        VideoSourceList list(QList<SourceSpec>{});
        QCOMPARE(list.count(), 2);
        Preview p;
        p.click(list, 0);
        QCOMPARE(p.fitFrame.size(), QSize(320, 240));
        QVERIFY(near(bgrAt(grab(p.pipeline), 160, 120), {0, 255, 0}, 25));  // through JPEG

        fake_camera::plug(
            {{"Raw cam", "/dev/video2", "video/x-raw,format=I420,width=160,height=120",
              source("blue", 160, 120) + " ! identity"}});
        QCOMPARE(p.failedClick(list, 0), "Resource not found. ($3).");
        p.click(list, 1);
        const QImage bitmap = grab(p.pipeline);
        QCOMPARE(bitmap.size(), QSize(160, 120));
        QVERIFY(near(bgrAt(bitmap, 80, 60), {255, 0, 0}));
        fake_camera::plug({});
    }
};

QTEST_GUILESS_MAIN(PreviewPipelineTest)
#include "preview_pipeline_test.moc"
