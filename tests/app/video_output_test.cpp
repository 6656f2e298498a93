// SPDX-License-Identifier: MIT
// The preview's frames as the X server holds them: put on the main window by the display
// streaming thread, under the aiming guides, and gone for the blue once the pipeline is.
#include <xcb/xcb.h>

#include <QGuiApplication>
#include <QMenu>
#include <QtTest>
#include <cstdlib>

#include "app/main_window.h"
#include "app/video_window.h"
#include "capture/initialise.h"
#include "capture/preview_pipeline.h"
#include "settings/user_settings.h"

using vantrel::app::MainWindow;

class VideoOutputTest : public QObject {
    Q_OBJECT

    vantrel::settings::UserSettings settings_;
    std::unique_ptr<MainWindow> main_;

    const vantrel::app::VideoOutput& output() const { return *main_->videoWindow()->output(); }

    // The window's pixels in rect (the main window's coordinates), as the X server has them.
    QImage onScreen(const QRect& rect) const {
        auto* x11 = qGuiApp->nativeInterface<QNativeInterface::QX11Application>();
        xcb_connection_t* c = x11->connection();
        const xcb_get_image_cookie_t cookie = xcb_get_image(
            c, XCB_IMAGE_FORMAT_Z_PIXMAP, xcb_window_t(main_->winId()), std::int16_t(rect.x()),
            std::int16_t(rect.y()), std::uint16_t(rect.width()), std::uint16_t(rect.height()), ~0u);
        xcb_get_image_reply_t* reply = xcb_get_image_reply(c, cookie, nullptr);
        if (!reply) return {};
        const QImage image = QImage(xcb_get_image_data(reply), rect.width(), rect.height(),
                                    rect.width() * 4, QImage::Format_RGB32)
                                 .copy();
        std::free(reply);
        return image;
    }
    // The video window's visible part in the main window's coordinates.
    QRect videoOnScreen() const {
        const QRect visible = main_->videoWindow()->visiblePart();
        return {main_->videoWindow()->mapTo(main_.get(), visible.topLeft()), visible.size()};
    }
    // Waits until the streaming thread has put n more frames.
    bool framesPut(quint64 n) const {
        const quint64 start = output().framesShown();
        return QTest::qWaitFor([&] { return output().framesShown() >= start + n; }, 5000);
    }

private slots:
    void init() {
        vantrel::capture::initialise();
        vantrel::settings::Deployment deployment;
        // Still bars: every frame is the same picture.
        deployment.sources = {
            {"bars", "videotestsrc pattern=smpte100 ! video/x-raw,width=640,height=480"}};
        main_ = std::make_unique<MainWindow>(deployment, settings_);
        main_->show();
        QVERIFY(QTest::qWaitForWindowExposed(main_.get()));
        main_->sourceMenu()->actions().value(0)->trigger();
        QTRY_VERIFY(!main_->videoWindow()->frame().isNull());
    }
    void cleanup() { main_.reset(); }

    void framesReachTheScreenThemselves() {
        QVERIFY(framesPut(3));
        QCOMPARE(onScreen(videoOnScreen()), main_->videoWindow()->frame());
    }

    void guidesStayAboveThePicture() {
        main_->showGuides();
        QVERIFY(framesPut(3));
        const auto* guide = main_->findChild<QWidget*>(
            QStringLiteral("PT"));  // the top line: white, across the bars
        const QRect line(guide->parentWidget()->mapTo(main_.get(), guide->pos()), guide->size());
        const QImage under = onScreen(line);
        for (int x = 0; x < under.width(); ++x)
            QCOMPARE(under.pixelColor(x, 0), guide->palette().color(QPalette::Window));
        // Around it the picture goes on.
        const QRect video = videoOnScreen();
        QCOMPARE(
            onScreen(line.translated(0, 1)),
            main_->videoWindow()->frame().copy(line.translated(0, 1).translated(-video.topLeft())));

        main_->hideGuides();
        QVERIFY(framesPut(3));
        QCOMPARE(onScreen(video), main_->videoWindow()->frame());
    }

    void blueOnceThePipelineIsGone() {
        QVERIFY(framesPut(1));
        main_->previewPipeline().stopAndUnlink();
        main_->previewPipeline().release();
        QTest::qWait(200);  // a frame a stale put would have shown by now
        const QImage shot = onScreen(videoOnScreen());
        QCOMPARE(shot.pixelColor(10, 10), QColor(Qt::blue));
        QCOMPARE(shot.pixelColor(shot.width() - 1, shot.height() - 1), QColor(Qt::blue));
    }
};

QTEST_MAIN(VideoOutputTest)
#include "video_output_test.moc"
