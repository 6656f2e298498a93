// SPDX-License-Identifier: MIT
// Video sources beyond the ones listed at start: cameras that come and go while the program
// runs, the last camera started again at the next start, a camera's mode, and configured sources
// that deliver something else than raw video; through the real main window and GStreamer's
// device monitor (fake providers).
#include <QAction>
#include <QFile>
#include <QMenu>
#include <QPushButton>
#include <QtTest>

#include "app/controls.h"
#include "app/main_window.h"
#include "app/video_window.h"
#include "base/error.h"
#include "capture/initialise.h"
#include "capture/preview_pipeline.h"
#include "files/durable_file.h"
#include "settings/user_settings.h"
#include "tests/capture/fake_camera.h"

using fake_camera::Camera;
using vantrel::app::MainWindow;
using vantrel::capture::PreviewPipeline;

namespace {

const QString kModes = QStringLiteral(
    "video/x-raw,format=YUY2,width=640,height=480,framerate=30/1;"
    "video/x-raw,format=YUY2,width=1280,height=720,framerate=30/1;"
    "image/jpeg,width=3840,height=2160,framerate=30/1");

Camera camera(const QString& name, const QString& path) {
    return {name, path, kModes, QStringLiteral("videotestsrc is-live=true"), false};
}

// Whether the photo just taken is of a camera showing one colour (converted from YUY2, so
// nearly).
bool photoIs(const MainWindow& main, const QColor& colour) {
    const QColor c = main.photoPicture()->picture().pixelColor(100, 100);
    return qAbs(c.red() - colour.red()) + qAbs(c.green() - colour.green()) +
               qAbs(c.blue() - colour.blue()) <
           40;
}

const Camera kA = camera("Cam A", "/dev/video0");
const Camera kB = camera("Cam B", "/dev/video2");

}  // namespace

class SourcesTest : public QObject {
    Q_OBJECT

    vantrel::settings::UserSettings settings_;
    std::unique_ptr<MainWindow> main_;
    QStringList errors_;

    void start(vantrel::settings::Deployment deployment = {}) {
        if (deployment.sources.isEmpty()) deployment.sources = {{"Test", "videotestsrc"}};
        main_ = std::make_unique<MainWindow>(deployment, settings_);
        main_->show();
        QVERIFY(QTest::qWaitForWindowExposed(main_.get()));
    }
    QStringList items() const {
        QStringList out;
        for (QAction* a : main_->sourceMenu()->actions())
            out << a->text() + (a->isEnabled() ? "" : " (off)");
        return out;
    }
    QAction* item(const QString& text) const {
        for (QAction* a : main_->sourceMenu()->actions())
            if (a->text() == text) return a;
        return nullptr;
    }
    QString lastSourceFile() const { return vantrel::files::stateFolder() + "/last-source"; }

private slots:
    void initTestCase() {
        vantrel::capture::initialise();
        vantrel::setErrorReporter([this](const QString& text) { errors_ << text; });
    }
    void init() { errors_.clear(); }
    void cleanup() {
        main_.reset();
        fake_camera::plug({});
        QFile::remove(lastSourceFile());
    }

    void camerasPluggedAndUnpluggedWhileRunning() {
        fake_camera::plug({kA});
        start();
        QCOMPARE(items(), QStringList({"Cam A", "Test"}));
        const QVariant testTag = item("Test")->data();

        fake_camera::plug({kA, kB});
        QTRY_COMPARE(items(), QStringList({"Cam A", "Cam B", "Test"}));
        QCOMPARE(item("Test")->data(), testTag);

        // The preview runs on the camera plugged in later, in its smallest raw mode.
        item("Cam B")->trigger();
        QVERIFY2(errors_.isEmpty(), qPrintable(errors_.join('\n')));
        QCOMPARE(main_->previewPipeline().state(), PreviewPipeline::State::Running);
        QCOMPARE(main_->framePicture()->size(), QSize(640, 480));
        main_->takePhoto();
        QVERIFY(!main_->photoPicture()->picture().isNull());
        const QImage taken = main_->photoPicture()->picture();

        // Unplugged under the running preview: it stops with the platform's error, 拍照 is
        // disabled and the photo already taken stays.
        fake_camera::plug({kA});
        QTRY_COMPARE(items(), QStringList({"Cam A", "Cam B (off)", "Test"}));
        QTRY_COMPARE(errors_, QStringList{"Resource not found. ($3)."});
        QVERIFY(!main_->takeButton()->isEnabled());
        QCOMPARE(main_->previewPipeline().state(), PreviewPipeline::State::None);
        QCOMPARE(main_->photoPicture()->picture(), taken);

        // Back under the same identity: the same item, enabled again; another camera that goes
        // while it is not previewing says nothing.
        fake_camera::plug({kB});
        QTRY_COMPARE(items(), QStringList({"Cam A (off)", "Cam B", "Test"}));
        QCOMPARE(errors_.size(), 1);
        item("Cam B")->trigger();
        QCOMPARE(main_->previewPipeline().state(), PreviewPipeline::State::Running);
    }

    // Two cameras alike in name and formats, without a device node, the second previewing:
    // unplugging the first, idle one greys out only its item; the preview goes on, and the
    // second item still opens the second camera. The first comes back under its own item.
    void twinCamerasAreToldApart() {
        Camera first{"Twin", "", kModes, "videotestsrc is-live=true pattern=red"};
        first.serial = "first";
        Camera second{"Twin", "", kModes, "videotestsrc is-live=true pattern=blue"};
        second.serial = "second";
        fake_camera::plug({first, second});
        start();
        QCOMPARE(items(), QStringList({"Twin", "Twin", "Test"}));
        QAction* firstItem = main_->sourceMenu()->actions().at(0);
        QAction* secondItem = main_->sourceMenu()->actions().at(1);
        const auto takes = [this](const QColor& colour) {
            main_->takePhoto();
            return photoIs(*main_, colour);
        };
        secondItem->trigger();
        QVERIFY(takes(Qt::blue));

        fake_camera::plug({second});
        QTRY_COMPARE(items(), QStringList({"Twin (off)", "Twin", "Test"}));
        QVERIFY2(errors_.isEmpty(), qPrintable(errors_.join('\n')));
        QCOMPARE(main_->previewPipeline().state(), PreviewPipeline::State::Running);
        QVERIFY(main_->takeButton()->isEnabled());
        QVERIFY(takes(Qt::blue));
        secondItem->trigger();
        QVERIFY(takes(Qt::blue));

        fake_camera::plug({second, first});
        QTRY_COMPARE(items(), QStringList({"Twin", "Twin", "Test"}));
        firstItem->trigger();
        QVERIFY(takes(Qt::red));
        QVERIFY2(errors_.isEmpty(), qPrintable(errors_.join('\n')));
    }

    // Another camera plugged in at the device node of one that went is an item of its own: the
    // old item stays greyed out and never opens it.
    void anotherCameraAtAGoneCamerasNode() {
        fake_camera::plug({kA});
        start();
        fake_camera::plug({});
        QTRY_COMPARE(items(), QStringList({"Cam A (off)", "Test"}));
        Camera other = camera("Other", kA.path);
        other.element = "videotestsrc is-live=true pattern=green";
        fake_camera::plug({other});
        QTRY_COMPARE(items(), QStringList({"Cam A (off)", "Other", "Test"}));
        item("Other")->trigger();
        main_->takePhoto();
        QVERIFY(photoIs(*main_, Qt::green));
        QVERIFY2(errors_.isEmpty(), qPrintable(errors_.join('\n')));
    }

    // A camera gone just as its preview starts, with no error from its element: as the
    // unplugging of the running camera, the box, 拍照 disabled, the photo kept.
    void aCameraGoneRightAfterItsFirstFrame() {
        Camera going = camera("Going", "/dev/video4");
        going.goneAfterFirstFrame = true;
        fake_camera::plug({kA, going});
        start();
        item("Cam A")->trigger();
        main_->takePhoto();
        const QImage taken = main_->photoPicture()->picture();
        QVERIFY(!taken.isNull());

        item("Going")->trigger();
        QCOMPARE(errors_, QStringList{"Resource not found. ($3)."});
        QVERIFY(!main_->takeButton()->isEnabled());
        QCOMPARE(main_->previewPipeline().state(), PreviewPipeline::State::None);
        QCOMPARE(items(), QStringList({"Cam A", "Going (off)", "Test"}));
        QCOMPARE(main_->photoPicture()->picture(), taken);
        QVERIFY(main_->videoWindow()->frame().isNull());
    }

    void theInstallationsModeWhereTheCameraOffersIt() {
        fake_camera::plug({kA});
        vantrel::settings::Deployment deployment;
        deployment.captureMode = vantrel::settings::CaptureModeSetting{1280, 720, 30, 1};
        start(deployment);
        item("Cam A")->trigger();
        QVERIFY2(errors_.isEmpty(), qPrintable(errors_.join('\n')));
        QCOMPARE(main_->framePicture()->size(), QSize(1280, 720));
    }

    void aConfiguredSourceThatDeliversJpegIsDecoded() {
        vantrel::settings::Deployment deployment;
        deployment.sources = {
            {"JPEG", "videotestsrc pattern=red ! video/x-raw,width=640,height=480 ! jpegenc"}};
        start(deployment);
        item("JPEG")->trigger();
        QVERIFY2(errors_.isEmpty(), qPrintable(errors_.join('\n')));
        QCOMPARE(main_->framePicture()->size(), QSize(640, 480));
        main_->takePhoto();
        const QColor middle = main_->photoPicture()->picture().pixelColor(114, 100);
        QVERIFY2(middle.red() > 200 && middle.green() < 60 && middle.blue() < 60,
                 qPrintable(middle.name()));
    }

    void theLastCameraStartsAgainOnlyWhenAskedAndPresent() {
        fake_camera::plug({kA, kB});
        start();
        item("Cam B")->trigger();
        QVERIFY(!QFile::exists(lastSourceFile()));  // nothing written without the setting

        vantrel::settings::Deployment autostart;
        autostart.autostartLast = true;
        start(autostart);
        QCOMPARE(main_->previewPipeline().state(), PreviewPipeline::State::None);
        item("Cam B")->trigger();
        QVERIFY(QFile::exists(lastSourceFile()));

        start(autostart);
        QTRY_COMPARE(main_->previewPipeline().state(), PreviewPipeline::State::Running);
        QVERIFY(main_->takeButton()->isEnabled());
        QCOMPARE(main_->framePicture()->size(), QSize(640, 480));

        // Gone by the next start: nothing starts, and that is no error.
        main_.reset();
        fake_camera::plug({kA});
        start(autostart);
        QTest::qWait(300);
        QCOMPARE(main_->previewPipeline().state(), PreviewPipeline::State::None);
        QVERIFY2(errors_.isEmpty(), qPrintable(errors_.join('\n')));
    }
};

QTEST_MAIN(SourcesTest)
#include "sources_test.moc"
