// SPDX-License-Identifier: MIT
// 设置 → 图像调节 through the main window: the item only with [capture] controls on, the dialog
// moving the live picture and the photo taken, and the values back at the next start.
#include <QAction>
#include <QMenu>
#include <QPushButton>
#include <QSlider>
#include <QtTest>

#include "app/controls.h"
#include "app/main_window.h"
#include "app/picture_controls_dialog.h"
#include "app/video_window.h"
#include "base/error.h"
#include "capture/initialise.h"
#include "settings/user_settings.h"

using vantrel::app::MainWindow;
using vantrel::app::PictureControlsDialog;

namespace {

// Runs the picture controls through a whole main window with a synthetic grey source, whose middle
// pixel shows what a slider did. window() builds and shows a window with the controls switched on
// or off. The main test sets a brightness in one window, destroys it, and expects a second window
// to start with that value.
const QString kBalancedGrey = QStringLiteral(
    "videotestsrc pattern=solid-color foreground-color=0xff808080 ! "
    "video/x-raw,format=I420,width=640,height=480 ! videobalance");

// A null image gives -1, so a missing frame or photo fails the comparisons instead of being read
// out of range.
int middleGreen(const QImage& image) {
    return image.isNull() ? -1 : qGreen(image.pixel(image.width() / 2, image.height() / 2));
}

QSlider* brightness(QWidget* dialog) {
    for (QSlider* s : dialog->findChildren<QSlider*>())
        if (!s->isHidden() && s->accessibleName() == u"BRIGHTNESS") return s;
    return nullptr;
}

}  // namespace

class PictureControlsWindowTest : public QObject {
    Q_OBJECT
    vantrel::settings::UserSettings settings_;
    // Gathers reported errors over the whole run, so the check at the end also catches any from an
    // earlier test.
    QStringList errors_;

    // Returns null if the window never gets exposed. QVERIFY cannot be used here, since it expands
    // to a plain return, so callers check the pointer.
    std::unique_ptr<MainWindow> window(bool controls) {
        vantrel::settings::Deployment deployment;
        deployment.sources = {{"grey", kBalancedGrey}};
        deployment.pictureControls = controls;
        auto main = std::make_unique<MainWindow>(deployment, settings_);
        main->show();
        if (!QTest::qWaitForWindowExposed(main.get())) return nullptr;
        return main;
    }

private slots:
    void initTestCase() {
        vantrel::capture::initialise();
        // The reporter captures this test object, which lives until the run is over.
        vantrel::setErrorReporter([this](const QString& text) { errors_ << text; });
    }

    void onlyWithTheKey() {
        const std::unique_ptr<MainWindow> main = window(false);
        QVERIFY(main);
        QVERIFY(!main->pictureControlsItem());
        for (QAction* item : main->settingsMenu()->actions()) QVERIFY(item->text() != u"图像调节");
        QVERIFY(!main->findChild<PictureControlsDialog*>());
    }

    void slidersMoveThePictureAndThePhotoAndComeBack() {
        {
            // Lives only in this inner block, so the first window is gone before the second is
            // built, as between two runs of the program.
            const std::unique_ptr<MainWindow> main = window(true);
            QVERIFY(main);
            QCOMPARE(main->settingsMenu()->actions().last(), main->pictureControlsItem());
            QCOMPARE(main->pictureControlsItem()->text(), QStringLiteral("图像调节"));
            main->sourceMenu()->actions().first()->trigger();
            // The first frame may come after the trigger returns, and the grey must be measured
            // before a slider moves it.
            QTRY_VERIFY(!main->videoWindow()->frame().isNull());
            QVERIFY(qAbs(middleGreen(main->videoWindow()->frame()) - 128) <= 4);

            main->pictureControlsItem()->trigger();
            auto* dialog = main->findChild<PictureControlsDialog*>();
            QVERIFY(dialog);
            QVERIFY(dialog->isVisible());
            QVERIFY(!dialog->isModal());
            QSlider* slider = brightness(dialog);
            QVERIFY(slider);
            slider->setFocus();
            QTest::keyClick(slider, Qt::Key_PageUp);
            QTest::keyClick(slider, Qt::Key_PageUp);
            // Two page steps of 200 from 0.
            QCOMPARE(slider->value(), 400);
            QTRY_VERIFY(middleGreen(main->videoWindow()->frame()) > 200);
            // The click works only because the running source has enabled the button. The photo is
            // read straight afterwards, so it must be taken before the click returns.
            QTest::mouseClick(main->takeButton(), Qt::LeftButton);
            QVERIFY(middleGreen(main->photoPicture()->picture()) > 200);
            // Opened again: the same dialog.
            main->pictureControlsItem()->trigger();
            QCOMPARE(main->findChildren<PictureControlsDialog*>().size(), 1);
        }
        // The next start: the source shows the kept value from its first frame on.
        const std::unique_ptr<MainWindow> main = window(true);
        QVERIFY(main);
        main->sourceMenu()->actions().first()->trigger();
        // Deliberately without waiting: a frame must be there as soon as the trigger returns, and
        // already bright. A plain grey first frame, near 128, or no frame at all, -1, fails.
        QVERIFY(middleGreen(main->videoWindow()->frame()) > 200);
        main->pictureControlsItem()->trigger();
        // The new dialog must show the kept value too, not start at 0 over a brightened picture.
        QCOMPARE(brightness(main->findChild<PictureControlsDialog*>())->value(), 400);
        QVERIFY(errors_.isEmpty());
    }
};

QTEST_MAIN(PictureControlsWindowTest)
#include "picture_controls_window_test.moc"
