// SPDX-License-Identifier: MIT
#include "capture/picture_controls.h"

#include <QDir>
#include <QFile>
#include <QJsonDocument>
#include <QJsonObject>
#include <QRegularExpression>
#include <QtTest>

#include "capture/initialise.h"
#include "capture/preview_pipeline.h"
#include "fake_camera.h"
#include "files/durable_file.h"

Q_DECLARE_METATYPE(vantrel::capture::KeptChannel)

using namespace vantrel::capture;
using fake_camera::Camera;
using fake_camera::Channel;

namespace {

// Mid-grey, through a videobalance: its channels show in the picture.
const QString kGrey = QStringLiteral(
    "videotestsrc pattern=solid-color foreground-color=0xff808080 ! "
    "video/x-raw,format=I420,width=320,height=240");
const QString kBalanced = kGrey + QStringLiteral(" ! videobalance");

// The preview as the window runs it, with picture controls on, and the display frames shown.
struct Preview {
    QList<QImage> shown;  // since the last click
    PreviewPipeline pipeline;

    Preview() {
        pipeline.setPictureControlsEnabled(true);
        pipeline.setDisplayArea(QSize(320, 240), QRect(0, 0, 320, 240));
        QObject::connect(&pipeline, &PreviewPipeline::displayFrame, [this](const QImage& frame) {
            if (!frame.isNull()) shown.append(frame);
        });
    }
    // The old source's frames shown until it has stopped are not among the new one's.
    void click(const VideoSourceList& list, int tag) {
        stop();
        shown.clear();
        QVERIFY(pipeline.startPreview(&list, tag));
        QCOMPARE(pipeline.state(), PreviewPipeline::State::Running);
        QTRY_VERIFY(!shown.isEmpty());
    }
    void stop() {
        pipeline.stopAndUnlink();
        pipeline.release();
    }
};

// The green of the grabbed frame's middle pixel (grey stays grey through brightness and
// contrast); -1 without a frame.
int grabbedGreen(PreviewPipeline& pipeline) {
    GrabbedFrame frame;
    if (!pipeline.grabFrame(frame)) return -1;
    const QImage bgr = frame.copyColumns(0, frame.size().width(), Qt::white);
    return bgr.constBits()[(bgr.height() / 2) * bgr.bytesPerLine() + (bgr.width() / 2) * 3 + 1];
}
int shownGreen(const QImage& frame) {
    return qGreen(frame.pixel(frame.width() / 2, frame.height() / 2));
}

QStringList labels(const QList<PictureChannel>& channels) {
    QStringList out;
    for (const PictureChannel& c : channels) out << c.label;
    return out;
}

std::optional<PictureChannel> channel(const PictureControls& controls, const QString& label) {
    for (const PictureChannel& c : controls.channels())
        if (c.label == label) return c;
    return std::nullopt;
}

Camera balancedCamera(const QString& name, const QString& path, const QList<Channel>& channels) {
    Camera c{name, path, QStringLiteral("video/x-raw,format=I420,width=320,height=240"), kBalanced};
    c.channels = channels;
    return c;
}

void removeKeptFiles() {
    QDir state(vantrel::files::stateFolder());
    for (const QString& f : state.entryList({QStringLiteral("controls*")}, QDir::Files))
        state.remove(f);
}

}  // namespace

class PictureControlsTest : public QObject {
    Q_OBJECT
private slots:
    void initTestCase() { initialise(); }
    void init() { removeKeptFiles(); }
    void cleanup() { fake_camera::plug({}); }

    // videobalance's four channels, moved on the running preview: the next display frame and
    // the next grab show the change; the defaults put the picture back.
    void videobalanceChannelsChangeThePicture() {
        VideoSourceList list(QList<SourceSpec>{{"balanced", kBalanced}});
        Preview p;
        p.click(list, 0);
        const std::shared_ptr<PictureControls> controls = p.pipeline.pictureControls();
        QVERIFY(controls);
        QCOMPARE(labels(controls->channels()),
                 QStringList({"HUE", "SATURATION", "BRIGHTNESS", "CONTRAST"}));
        for (const PictureChannel& c : controls->channels()) {
            QCOMPARE(c.min, -1000);
            QCOMPARE(c.max, 1000);
            QCOMPARE(c.value, 0);
            QCOMPARE(c.defaultValue, 0);
        }
        QVERIFY(qAbs(grabbedGreen(p.pipeline) - 128) <= 4);

        QVERIFY(controls->setValue(QStringLiteral("BRIGHTNESS"), 300));
        QCOMPARE(channel(*controls, QStringLiteral("BRIGHTNESS"))->value, 300);
        QTRY_VERIFY(grabbedGreen(p.pipeline) > 190);
        p.shown.clear();
        QTRY_VERIFY(!p.shown.isEmpty());
        QTRY_VERIFY(shownGreen(p.shown.last()) > 190);
        // Beyond the range: the range's end.
        QVERIFY(controls->setValue(QStringLiteral("CONTRAST"), -5000));
        QCOMPARE(channel(*controls, QStringLiteral("CONTRAST"))->value, -1000);
        QVERIFY(!controls->setValue(QStringLiteral("GAMMA"), 1));

        controls->restoreDefaults();
        for (const PictureChannel& c : controls->channels()) QCOMPARE(c.value, 0);
        QTRY_VERIFY(qAbs(grabbedGreen(p.pipeline) - 128) <= 4);
        // Nothing is kept until asked.
        QVERIFY(!QFile::exists(controlsFilePath()));

        p.stop();
        QVERIFY(!p.pipeline.pictureControls());
    }

    // Kept values are set before the first frame of the next start: the very first frame
    // shown is already changed. Another source keeps its own values.
    void keptValuesComeBackBeforeTheFirstFrame() {
        VideoSourceList list(QList<SourceSpec>{{"balanced", kBalanced},
                                               {"other", kGrey + " ! videobalance name=other"}});
        {
            Preview p;
            p.click(list, 0);
            QVERIFY(p.pipeline.pictureControls()->setValue(QStringLiteral("BRIGHTNESS"), 300));
            QCOMPARE(p.pipeline.pictureControls()->keep(), std::nullopt);
            p.stop();
        }
        Preview p;
        p.click(list, 0);
        QVERIFY(!p.shown.isEmpty());
        QVERIFY(shownGreen(p.shown.first()) > 190);
        QVERIFY(grabbedGreen(p.pipeline) > 190);
        const std::shared_ptr<PictureControls> controls = p.pipeline.pictureControls();
        QCOMPARE(channel(*controls, QStringLiteral("BRIGHTNESS"))->value, 300);
        QCOMPARE(channel(*controls, QStringLiteral("BRIGHTNESS"))->defaultValue, 0);
        controls->restoreDefaults();
        QTRY_VERIFY(qAbs(grabbedGreen(p.pipeline) - 128) <= 4);

        p.click(list, 1);
        QVERIFY(qAbs(shownGreen(p.shown.first()) - 128) <= 4);
        QCOMPARE(channel(*p.pipeline.pictureControls(), QStringLiteral("BRIGHTNESS"))->value, 0);
        p.stop();
    }

    // Without picture controls on, nothing is read or applied, and none are offered; a source
    // without a colour balance offers none either.
    void offeredOnlyWhenOnAndWhereTheSourceHasThem() {
        QDir().mkpath(vantrel::files::stateFolder());
        QVERIFY(!keepControls(kBalanced, {{QStringLiteral("BRIGHTNESS"), -1000, 1000, 300, 0}}));
        VideoSourceList list(QList<SourceSpec>{{"balanced", kBalanced}, {"plain", kGrey}});
        Preview p;
        p.pipeline.setPictureControlsEnabled(false);
        p.click(list, 0);
        QVERIFY(!p.pipeline.pictureControls());
        QVERIFY(qAbs(shownGreen(p.shown.first()) - 128) <= 4);

        p.pipeline.setPictureControlsEnabled(true);
        p.click(list, 1);
        QVERIFY(!p.pipeline.pictureControls());
        p.click(list, 0);
        QVERIFY(p.pipeline.pictureControls());
        p.stop();
    }

    // The running source's change is told: on each start, and when it stops.
    void runningSourceChangesAreTold() {
        VideoSourceList list(QList<SourceSpec>{{"balanced", kBalanced}, {"plain", kGrey}});
        Preview p;
        QList<bool> offered;
        QObject::connect(&p.pipeline, &PreviewPipeline::runningSourceChanged,
                         [&] { offered.append(bool(p.pipeline.pictureControls())); });
        // Chosen one after the other, as the source menu does.
        QVERIFY(p.pipeline.startPreview(&list, 0));
        QCOMPARE(offered, QList<bool>({true}));
        QVERIFY(p.pipeline.startPreview(&list, 1));
        QCOMPARE(offered, QList<bool>({true, false, false}));
        QVERIFY(p.pipeline.startPreview(&list, 0));
        p.stop();
        QCOMPARE(offered, QList<bool>({true, false, false, false, true, false}));
    }

    void keptValuesAreFittedToWhatIsOffered_data() {
        QTest::addColumn<KeptChannel>("kept");
        QTest::addColumn<int>("value");
        QTest::addColumn<int>("defaultValue");
        QTest::addColumn<QString>("dropped");
        // Offered: Brightness 0..255, 128 at open.
        QTest::newRow("same range") << KeptChannel{200, 120, 0, 255} << 200 << 120 << "";
        QTest::newRow("range changed, value inside")
            << KeptChannel{200, 0, -64, 300} << 200 << 128 << "";
        QTest::newRow("value outside the range")
            << KeptChannel{300, 0, 0, 1000} << 128 << 128 << "Brightness 300 (outside 0..255)";
        QTest::newRow("below the range")
            << KeptChannel{-1, 120, 0, 255} << 128 << 120 << "Brightness -1 (outside 0..255)";
    }
    void keptValuesAreFittedToWhatIsOffered() {
        QFETCH(KeptChannel, kept);
        QFETCH(int, value);
        QFETCH(int, defaultValue);
        QFETCH(QString, dropped);
        const QList<PictureChannel> atOpen = {{QStringLiteral("Brightness"), 0, 255, 128, 128},
                                              {QStringLiteral("Hue"), -180, 180, 0, 0}};
        const FittedControls fitted =
            fitKeptControls(atOpen, {{QStringLiteral("Brightness"), kept},
                                     {QStringLiteral("Gamma"), KeptChannel{3, 1, 1, 5}}});
        QCOMPARE(fitted.channels.size(), 2);
        QCOMPARE(fitted.channels[0].value, value);
        QCOMPARE(fitted.channels[0].defaultValue, defaultValue);
        QCOMPARE(fitted.channels[1].value, 0);  // nothing kept for it
        QStringList expected{QStringLiteral("Gamma 3 (not offered)")};
        if (!dropped.isEmpty()) expected.prepend(dropped);
        QCOMPARE(fitted.dropped, expected);
    }

    // Kept per source, replaced whole for it, other sources' left as they are; in a private
    // folder and file.
    void keptValuesRoundTrip() {
        QVERIFY(keptControlsOf(QStringLiteral("path:/dev/video0")).isEmpty());
        const QList<PictureChannel> channels = {{QStringLiteral("Brightness"), 0, 255, 200, 128},
                                                {QStringLiteral("Contrast"), 0, 100, 40, 50}};
        QCOMPARE(keepControls(QStringLiteral("path:/dev/video0"), channels), std::nullopt);
        QCOMPARE(keepControls(QStringLiteral("videotestsrc"), {channels[1]}), std::nullopt);
        KeptControls kept = keptControlsOf(QStringLiteral("path:/dev/video0"));
        QCOMPARE(kept.keys(), QStringList({"Brightness", "Contrast"}));
        QCOMPARE(kept[QStringLiteral("Brightness")].value, 200);
        QCOMPARE(kept[QStringLiteral("Brightness")].defaultValue, 128);
        QCOMPARE(kept[QStringLiteral("Contrast")].max, 100);

        QCOMPARE(keepControls(QStringLiteral("path:/dev/video0"), {channels[0]}), std::nullopt);
        QCOMPARE(keptControlsOf(QStringLiteral("path:/dev/video0")).keys(),
                 QStringList({"Brightness"}));
        QCOMPARE(keptControlsOf(QStringLiteral("videotestsrc")).keys(), QStringList({"Contrast"}));
        QCOMPARE(QFile(controlsFilePath()).permissions() & 0x0077, 0);
        QCOMPARE(int(QFile(vantrel::files::stateFolder()).permissions() & 0x0077), 0);
    }

    // An unreadable file (not JSON, not ours, a folder) is reported once, moved aside and a new
    // one started; what it held is not lost.
    void anUnreadableFileIsSetAsideOnce_data() {
        QTest::addColumn<QByteArray>("contents");
        QTest::newRow("not JSON") << QByteArray("{\"cameras\": {");
        QTest::newRow("not ours") << QByteArray("[1, 2]");
        QTest::newRow("cameras not an object") << QByteArray("{\"cameras\": 3}");
    }
    void anUnreadableFileIsSetAsideOnce() {
        QFETCH(QByteArray, contents);
        QVERIFY(QDir().mkpath(vantrel::files::stateFolder()));
        QFile file(controlsFilePath());
        QVERIFY(file.open(QIODevice::WriteOnly));
        file.write(contents);
        file.close();
        QTest::ignoreMessage(QtWarningMsg,
                             QRegularExpression("cannot read the picture controls file .*moved to "
                                                ".*/controls-unreadable-\\d{8}-\\d{6}\\.json"));
        QVERIFY(keptControlsOf(QStringLiteral("videotestsrc")).isEmpty());
        QVERIFY(keptControlsOf(QStringLiteral("videotestsrc")).isEmpty());  // no second report
        QVERIFY(!QFile::exists(controlsFilePath()));
        const QStringList aside = QDir(vantrel::files::stateFolder())
                                      .entryList({QStringLiteral("controls-unreadable-*.json")});
        QCOMPARE(aside.size(), 1);
        QFile kept(vantrel::files::stateFolder() + '/' + aside.first());
        QVERIFY(kept.open(QIODevice::ReadOnly));
        QCOMPARE(kept.readAll(), contents);

        QCOMPARE(keepControls(QStringLiteral("videotestsrc"),
                              {{QStringLiteral("HUE"), -1000, 1000, 5, 0}}),
                 std::nullopt);
        QCOMPARE(keptControlsOf(QStringLiteral("videotestsrc"))[QStringLiteral("HUE")].value, 5);
    }

    // Two cameras with channels of their own, offered only once open (as v4l2src's are): each
    // offers its own, a camera without a kept entry keeps the values it holds, and the kept
    // values come back when the camera is plugged in again (which puts its own defaults back).
    // A driver keeps the last value set from one opening to the next, so the default is the
    // kept one, not the value found at the next opening.
    void fakeCamerasWithChannelsOfTheirOwn() {
        const Camera a = balancedCamera("Cam A", "/dev/video0",
                                        {{"Brightness", 0, 255, 128}, {"Contrast", 0, 100, 50}});
        const Camera b = balancedCamera(
            "Cam B", "/dev/video2",
            {{"Brightness", -64, 64, 0}, {"Gamma", 100, 500, 300}, {"Saturation", 0, 200, 100}});
        fake_camera::plug({a, b});
        VideoSourceList list(QList<SourceSpec>{});
        QCOMPARE(list.count(), 2);
        Preview p;
        p.click(list, 0);
        std::shared_ptr<PictureControls> controls = p.pipeline.pictureControls();
        QVERIFY(controls);
        QCOMPARE(controls->identity(), QStringLiteral("path:/dev/video0"));
        QCOMPARE(labels(controls->channels()), QStringList({"Brightness", "Contrast"}));
        QCOMPARE(channel(*controls, "Brightness")->value, 128);
        QCOMPARE(channel(*controls, "Brightness")->max, 255);
        QVERIFY(qAbs(grabbedGreen(p.pipeline) - 128) <= 6);
        QVERIFY(controls->setValue("Brightness", 200));
        QCOMPARE(fake_camera::channelValue("Cam A", "Brightness"), 200);
        QTRY_VERIFY(grabbedGreen(p.pipeline) > 190);
        QCOMPARE(controls->keep(), std::nullopt);

        p.click(list, 1);
        controls = p.pipeline.pictureControls();
        QCOMPARE(labels(controls->channels()), QStringList({"Brightness", "Gamma", "Saturation"}));
        QCOMPARE(channel(*controls, "Gamma")->value, 300);
        QCOMPARE(channel(*controls, "Brightness")->value, 0);
        QVERIFY(qAbs(shownGreen(p.shown.first()) - 128) <= 6);
        QCOMPARE(fake_camera::channelValue("Cam B", "Brightness"), 0);

        // Unplugged and plugged in again: the camera holds its own values, then the kept ones
        // from before the first frame.
        p.stop();
        fake_camera::plug({b});
        QTRY_VERIFY(!list.isAvailable(0));
        fake_camera::plug({a, b});
        QTRY_VERIFY(list.isAvailable(0));
        QCOMPARE(fake_camera::channelValue("Cam A", "Brightness"), 128);
        p.click(list, 0);
        QCOMPARE(fake_camera::channelValue("Cam A", "Brightness"), 200);
        QVERIFY(shownGreen(p.shown.first()) > 190);
        controls = p.pipeline.pictureControls();
        QCOMPARE(channel(*controls, "Brightness")->defaultValue, 128);

        // Opened again without unplugging, the camera holds 200 already: the default stays 128.
        p.click(list, 0);
        controls = p.pipeline.pictureControls();
        QCOMPARE(channel(*controls, "Brightness")->defaultValue, 128);
        controls->restoreDefaults();
        QCOMPARE(fake_camera::channelValue("Cam A", "Brightness"), 128);
        QTRY_VERIFY(qAbs(grabbedGreen(p.pipeline) - 128) <= 6);
        p.stop();
    }

    // Another camera at the node of a kept one: what fits is applied, the rest dropped and
    // named in the log.
    void anotherCameraAtTheNodeGetsWhatStillFits() {
        QVERIFY(QDir().mkpath(vantrel::files::stateFolder()));
        QCOMPARE(keepControls(QStringLiteral("path:/dev/video0"), {{"Brightness", 0, 255, 200, 128},
                                                                   {"Contrast", 0, 100, 70, 50},
                                                                   {"Hue", -180, 180, 40, 0}}),
                 std::nullopt);
        fake_camera::plug({balancedCamera("Cam C", "/dev/video0",
                                          {{"Brightness", -64, 64, 0}, {"Hue", -90, 90, 0}})});
        VideoSourceList list(QList<SourceSpec>{});
        QTest::ignoreMessage(
            QtWarningMsg,
            QRegularExpression("kept picture controls of path:/dev/video0 that no longer fit, not "
                               "applied: Brightness 200 \\(outside -64\\.\\.64\\), Contrast 70 "
                               "\\(not offered\\)$"));
        Preview p;
        p.click(list, 0);
        const std::shared_ptr<PictureControls> controls = p.pipeline.pictureControls();
        QCOMPARE(channel(*controls, "Brightness")->value, 0);
        QCOMPARE(channel(*controls, "Hue")->value, 40);
        QCOMPARE(channel(*controls, "Hue")->defaultValue, 0);
        QCOMPARE(fake_camera::channelValue("Cam C", "Hue"), 40);
        p.stop();
    }
};

QTEST_GUILESS_MAIN(PictureControlsTest)
#include "picture_controls_test.moc"
