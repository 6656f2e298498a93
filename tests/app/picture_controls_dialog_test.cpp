// SPDX-License-Identifier: MIT
#include "app/picture_controls_dialog.h"

#include <QAccessible>
#include <QFile>
#include <QJsonDocument>
#include <QJsonObject>
#include <QLabel>
#include <QPushButton>
#include <QSlider>
#include <QtTest>

#include "capture/grabbed_frame.h"
#include "capture/initialise.h"
#include "capture/picture_controls.h"
#include "capture/preview_pipeline.h"
#include "capture/video_sources.h"

using namespace vantrel;
using vantrel::app::PictureControlsDialog;

namespace {

// Drives the picture controls dialog against a live preview pipeline fed by a synthetic grey
// source. One long test walks through no source, a source with controls, one without, and none
// again, and each stage relies on the state left by the one before. A slider's effect is checked
// in up to three places: the pipeline's channel, the value kept for the source, and the green
// level of a grabbed frame.
const QString kGrey = QStringLiteral(
    "videotestsrc pattern=solid-color foreground-color=0xff808080 ! "
    "video/x-raw,format=I420,width=320,height=240");
// The videobalance element supplies the adjustable channels; kGrey alone has none. This exact text
// is also the key under which keptValue() looks up the values.
const QString kBalanced = kGrey + QStringLiteral(" ! videobalance");

// Reads the green byte of the middle pixel, stepping by bytesPerLine() because rows may be padded.
// At 320 by 240 that is row 120, byte 160 * 3 + 1 = 481. A failed grab gives -1, which passes
// neither brightness check below.
int grabbedGreen(capture::PreviewPipeline& pipeline) {
    capture::GrabbedFrame frame;
    if (!pipeline.grabFrame(frame)) return -1;
    const QImage bgr = frame.copyColumns(0, frame.size().width(), Qt::white);
    return bgr.constBits()[(bgr.height() / 2) * bgr.bytesPerLine() + (bgr.width() / 2) * 3 + 1];
}

QList<QSlider*> sliders(const PictureControlsDialog& dialog) {
    QList<QSlider*> out;
    for (QSlider* s : dialog.findChildren<QSlider*>())
        if (!s->isHidden()) out.append(s);  // those of an earlier source are hidden, going
    return out;
}

// Looks among the sliders not hidden, so a leftover from an earlier source is never returned; null
// when no name matches.
QSlider* slider(const PictureControlsDialog& dialog, const QString& name) {
    for (QSlider* s : sliders(dialog))
        if (s->accessibleName() == name) return s;
    return nullptr;
}

// The value kept for the balanced source's channel; -1 when none is.
int keptValue(const QString& label) {
    // Asks the store and not the dialog, which is how the test tells a value that was kept from
    // one merely shown.
    const capture::KeptControls kept = capture::keptControlsOf(kBalanced);
    return kept.contains(label) ? kept[label].value : -1;
}

}  // namespace

class PictureControlsDialogTest : public QObject {
    Q_OBJECT
private slots:
    void initTestCase() { capture::initialise(); }

    void slidersFollowTheRunningSource() {
        capture::PreviewPipeline pipeline;
        pipeline.setPictureControlsEnabled(true);
        capture::VideoSourceList list(
            QList<capture::SourceSpec>{{"balanced", kBalanced}, {"plain", kGrey}});
        // Declared last and so destroyed first, while the pipeline it refers to still exists.
        PictureControlsDialog dialog(nullptr, pipeline);
        dialog.show();
        QCOMPARE(dialog.windowTitle(), QStringLiteral("图像调节"));
        QVERIFY(!dialog.isModal());
        auto* note = dialog.findChild<QLabel*>(QStringLiteral("NoControls"));
        auto* restore = dialog.findChild<QPushButton*>(QStringLiteral("RestoreDefaults"));
        QCOMPARE(restore->text(), QStringLiteral("恢复默认"));
        QVERIFY(note->isVisible());
        QCOMPARE(note->text(), PictureControlsDialog::kNoSource);
        QVERIFY(sliders(dialog).isEmpty());
        QVERIFY(!restore->isEnabled());

        // The index picks from the list above, 0 for balanced and 1 for plain. The checks after it
        // do not wait, so the dialog must have its sliders by the time this returns.
        QVERIFY(pipeline.startPreview(&list, 0));
        QVERIFY(!note->isVisible());
        QVERIFY(restore->isEnabled());
        QStringList names;
        for (QSlider* s : sliders(dialog)) {
            names << s->accessibleName();
            QCOMPARE(s->minimum(), -1000);
            QCOMPARE(s->maximum(), 1000);
            QCOMPARE(s->value(), 0);
            const QAccessibleInterface* a = QAccessible::queryAccessibleInterface(s);
            QVERIFY(a);
            QCOMPARE(a->text(QAccessible::Name), s->accessibleName());
        }
        // The order matters as well as the names: CONTRAST comes last, which is why it is read as
        // channels()[3] further down.
        QCOMPARE(names, QStringList({"HUE", "SATURATION", "BRIGHTNESS", "CONTRAST"}));
        // Each label is its slider's buddy and shows the channel's name.
        int buddies = 0;
        for (QLabel* l : dialog.findChildren<QLabel*>())
            if (l->buddy() && !l->isHidden()) {
                // The cast holds because every buddy in this dialog is a slider; a label for
                // another kind of control would break it.
                QCOMPARE(l->text(), static_cast<QSlider*>(l->buddy())->accessibleName());
                ++buddies;
            }
        QCOMPARE(buddies, 4);

        // Keys move the picture at once and keep the value.
        QSlider* brightness = slider(dialog, QStringLiteral("BRIGHTNESS"));
        brightness->setFocus();
        QTest::keyClick(brightness, Qt::Key_PageUp);
        // A page step is 200 and a single step 20, so the two keys go from 0 to 200 and then to
        // 220.
        QCOMPARE(brightness->value(), 200);
        QTest::keyClick(brightness, Qt::Key_Right);
        QCOMPARE(brightness->value(), 220);
        QCOMPARE(keptValue(QStringLiteral("BRIGHTNESS")), 220);
        // Polled because frames made before the change may still come through. The untouched grey
        // is about 128, so it cannot pass 160 by itself.
        QTRY_VERIFY(grabbedGreen(pipeline) > 160);
        // scripts/screenshot.sh takes the README's picture of the dialog here.
        if (const QString shot = qEnvironmentVariable("VANTREL_CONTROLS_SCREENSHOT");
            !shot.isEmpty())
            QVERIFY(dialog.grab().save(shot));

        // A drag changes the picture as it goes and is kept once let go.
        QSlider* contrast = slider(dialog, QStringLiteral("CONTRAST"));
        // Stands in for a mouse press: until it is released, setValue() counts as part of a drag.
        contrast->setSliderDown(true);
        contrast->setValue(-600);
        QCOMPARE(pipeline.pictureControls()->channels()[3].value, -600);
        // 0 and not -1: the channel already has a kept entry, still at its untouched value in
        // mid-drag.
        QCOMPARE(keptValue(QStringLiteral("CONTRAST")), 0);
        contrast->setSliderDown(false);
        QCOMPARE(keptValue(QStringLiteral("CONTRAST")), -600);

        QTest::mouseClick(restore, Qt::LeftButton);
        for (QSlider* s : sliders(dialog)) QCOMPARE(s->value(), 0);
        for (const capture::PictureChannel& c : pipeline.pictureControls()->channels())
            QCOMPARE(c.value, 0);
        QCOMPARE(keptValue(QStringLiteral("BRIGHTNESS")), 0);
        // The small tolerance leaves room for rounding in the conversion from I420.
        QTRY_VERIFY(qAbs(grabbedGreen(pipeline) - 128) <= 4);

        // Another source without controls, then none.
        QVERIFY(pipeline.startPreview(&list, 1));
        QTRY_VERIFY(sliders(dialog).isEmpty());
        QCOMPARE(note->text(), PictureControlsDialog::kNoControls);
        QVERIFY(note->isVisible());
        QVERIFY(!restore->isEnabled());
        QVERIFY(pipeline.startPreview(&list, 0));
        // Four and not eight, even if the earlier source's sliders still exist, since sliders()
        // leaves out hidden ones.
        QCOMPARE(sliders(dialog).size(), 4);
        pipeline.stopAndUnlink();
        pipeline.release();
        QTRY_VERIFY(sliders(dialog).isEmpty());
        QCOMPARE(note->text(), PictureControlsDialog::kNoSource);
    }
};

// The macro supplies main() and the application object, so capture is initialised in
// initTestCase() instead.
QTEST_MAIN(PictureControlsDialogTest)
#include "picture_controls_dialog_test.moc"
