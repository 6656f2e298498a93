// SPDX-License-Identifier: MIT
// [capture] face through the main window, on still photographs played by GStreamer: the
// outline over the preview and its colour, the take framed on the face, and the centred cut
// without a face or without the key.
#include <QAction>
#include <QMenu>
#include <QTemporaryDir>
#include <QtTest>

#include "../face/samples.h"
#include "app/controls.h"
#include "app/face_outline.h"
#include "app/main_window.h"
#include "app/video_window.h"
#include "base/error.h"
#include "capture/initialise.h"
#include "face/framing.h"
#include "photo/save.h"
#include "settings/user_settings.h"

using vantrel::app::FaceOutline;
using vantrel::app::MainWindow;
using vantrel::app::Panel;
using vantrel::settings::FaceUse;
namespace samples = vantrel::face::samples;

namespace {

constexpr int kWidth = 1280, kHeight = 720;
const QColor kMarker(255, 0, 255);

// The astronaut at placement with a small magenta dot on each pupil, the marks the photo is
// measured by; none for a frame of the coffee photograph, which has no face.
QImage composedFrame(std::optional<samples::Placement> placement) {
    QImage frame = samples::greyFrame(kWidth, kHeight);
    if (!placement) {
        QPainter(&frame).drawImage(QRect(0, 0, kWidth, kHeight),
                                   QImage(samples::photo("coffee.png")));
        return frame;
    }
    samples::drawAstronaut(frame, *placement);
    QPainter painter(&frame);
    const double half = samples::kAstronautPupilDistance / 2 * placement->scale;
    for (double dx : {-half, half})
        painter.fillRect(QRectF(placement->eyes.x() + dx - 1.5, placement->eyes.y() - 1.5, 3, 3),
                         kMarker);
    return frame;
}

// The marks' centre and their distance in the portrait the photo makes (228 x 303); none when
// the photo holds no mark.
struct Marks {
    QPointF centre;
    double distance;
};
std::optional<Marks> marksInPortrait(const QImage& photo) {
    double sumX[2] = {}, sumY[2] = {};
    int count[2] = {};
    for (int y = 0; y < photo.height(); ++y)
        for (int x = 0; x < photo.width(); ++x) {
            const QRgb p = photo.pixel(x, y);
            if (qRed(p) < 200 || qGreen(p) > 80 || qBlue(p) < 200) continue;
            const int side = x < photo.width() / 2 ? 0 : 1;
            sumX[side] += x + 0.5;
            sumY[side] += y + 0.5;
            ++count[side];
        }
    if (!count[0] || !count[1]) return std::nullopt;
    const double sx = 228.0 / photo.width(), sy = 303.0 / photo.height();
    const QPointF left(sumX[0] / count[0] * sx, sumY[0] / count[0] * sy);
    const QPointF right(sumX[1] / count[1] * sx, sumY[1] / count[1] * sy);
    return Marks{(left + right) / 2, right.x() - left.x()};
}

bool outlineShown(const FaceOutline& outline) {
    for (Panel* line : outline.lines())
        if (line->isHidden()) return false;
    return true;
}

}  // namespace

class FaceWindowTest : public QObject {
    Q_OBJECT
    vantrel::settings::UserSettings settings_;
    QStringList errors_;
    QTemporaryDir dir_;
    int frames_ = 0;

    // A window whose one source plays frame, started.
    // format: the frames' raw format, converted to after the decoder; empty for its own RGB.
    std::unique_ptr<MainWindow> window(FaceUse face, const QImage& frame,
                                       const QString& cascade = {}, const char* format = "") {
        const QString file = dir_.filePath(QStringLiteral("frame%1.png").arg(++frames_));
        if (!frame.save(file)) return nullptr;
        vantrel::settings::Deployment deployment;
        deployment.sources = {
            {"photo", QStringLiteral("filesrc location=%1 ! pngdec ! imagefreeze").arg(file) +
                          (*format ? QStringLiteral(" ! videoconvert ! video/x-raw,format=") +
                                         QLatin1String(format)
                                   : QString())}};
        deployment.face = face;
        deployment.faceCascade = cascade;
        auto main = std::make_unique<MainWindow>(deployment, settings_);
        main->show();
        if (!QTest::qWaitForWindowExposed(main.get())) return nullptr;
        main->nameStripItem()->setChecked(false);
        main->sourceMenu()->actions().first()->trigger();
        return main;
    }

    // The take once the watch has seen the source (a found face outlined, or a while).
    QImage take(MainWindow& main, bool faceExpected) {
        if (faceExpected && main.faceOutline()) {
            if (!QTest::qWaitFor([&] { return outlineShown(*main.faceOutline()); }, 10000))
                return {};
        } else {
            QTest::qWait(1500);
        }
        main.takePhoto();
        return main.photoPicture()->picture();
    }

private slots:
    void initTestCase() {
        QVERIFY(QFile::exists(samples::photo("astronaut.png")));
        vantrel::capture::initialise();
        vantrel::setErrorReporter([this](const QString& text) { errors_ << text; });
    }

    // The pupils land on the guides' marks wherever the face is in the frame, whether the watch
    // reads RGB, a Y plane or packed luma.
    void frameOnTheFacePutsTheEyesOnTheGuides() {
        const struct {
            const char* name;
            samples::Placement placement;
            const char* format;
        } cases[] = {
            {"left", {{250, 300}, 1.6}, ""},
            {"right", {{1030, 330}, 1.6}, "I420"},
            {"high", {{640, 150}, 1.4}, "YUY2"},
            {"high, UYVY", {{640, 150}, 1.4}, "UYVY"},
        };
        for (const auto& c : cases) {
            const std::unique_ptr<MainWindow> main =
                window(FaceUse::Frame, composedFrame(c.placement), {}, c.format);
            QVERIFY(main);
            const QImage photo = take(*main, true);
            QVERIFY2(!photo.isNull(), c.name);
            QVERIFY2(photo.height() >= 303 && photo.height() < kHeight, c.name);
            const std::optional<Marks> marks = marksInPortrait(photo);
            QVERIFY2(marks, c.name);
            const QString where = QStringLiteral("%1: marks at %2, %3, %4 apart")
                                      .arg(c.name)
                                      .arg(marks->centre.x())
                                      .arg(marks->centre.y())
                                      .arg(marks->distance);
            // The detector's box moves by a few per cent of its width from frame to frame.
            QVERIFY2(qAbs(marks->centre.x() - vantrel::face::kGuideCentreColumn) <= 6,
                     qPrintable(where));
            QVERIFY2(qAbs(marks->centre.y() - vantrel::face::kGuideEyeRow) <= 6, qPrintable(where));
            QVERIFY2(qAbs(marks->distance - 58) <= 58 * 0.1, qPrintable(where));
        }
    }

    // No face, or no key: the centred cut, pixel for pixel the same; no outline without the key.
    void centredCutWithoutFaceOrKey() {
        const QImage coffee = composedFrame(std::nullopt);
        const QImage astronaut = composedFrame(samples::Placement{{250, 300}, 1.6});
        const std::optional<QRect> centred = vantrel::face::centredCut({kWidth, kHeight});
        QVERIFY(centred);
        QImage plain[2];
        int i = 0;
        for (const QImage& frame : {coffee, astronaut}) {
            const std::unique_ptr<MainWindow> main = window(FaceUse::Off, frame);
            QVERIFY(main);
            QVERIFY(!main->faceOutline());
            plain[i] = take(*main, false);
            QCOMPARE(plain[i].size(), centred->size());
            ++i;
        }
        const std::unique_ptr<MainWindow> main = window(FaceUse::Frame, coffee);
        QVERIFY(main);
        const QImage framed = take(*main, false);
        QVERIFY(!outlineShown(*main->faceOutline()));
        QCOMPARE(framed.convertToFormat(QImage::Format_RGB32),
                 plain[0].convertToFormat(QImage::Format_RGB32));
    }

    // A missing cascade is said once the window is up, naming the file and its package; the
    // program runs on without the watch.
    void missingCascadeIsReportedAndTheTakeStaysCentred() {
        errors_.clear();
        const QString missing = QStringLiteral("/nonexistent/haarcascade_frontalface_alt2.xml");
        const std::unique_ptr<MainWindow> main =
            window(FaceUse::Frame, composedFrame(samples::Placement{{250, 300}, 1.6}), missing);
        QVERIFY(main);
        QTRY_COMPARE(errors_.size(), 1);
        QVERIFY2(errors_[0].contains(missing) && errors_[0].contains(u"opencv-data"),
                 qPrintable(errors_[0]));
        QVERIFY(!main->faceOutline());
        QCOMPARE(take(*main, false).size(), vantrel::face::centredCut({kWidth, kHeight})->size());
    }

    // The live check's colour: on the guides, beside them, and no outline without a face.
    void outlineShowsWhetherTheFaceSitsOnTheGuides() {
        const std::optional<QRect> cut = vantrel::face::centredCut({kWidth, kHeight});
        // The guides' eye row and face width in frame pixels.
        const double scale = double(cut->height()) / 303;
        const QPointF onGuides(cut->x() + vantrel::face::kGuideCentreColumn * scale,
                               vantrel::face::kGuideEyeRow * scale);
        const double faceScale =
            vantrel::face::kGuideFaceWidth / 2.27 * scale / samples::kAstronautPupilDistance;
        const struct {
            const char* name;
            std::optional<samples::Placement> placement;
            std::optional<QColor> colour;
        } cases[] = {
            {"on the guides", samples::Placement{onGuides, faceScale}, FaceOutline::kOnGuides},
            {"off centre", samples::Placement{onGuides + QPointF(60 * scale, 0), faceScale},
             FaceOutline::kOffGuides},
            {"no face", std::nullopt, std::nullopt},
        };
        for (const auto& c : cases) {
            const std::unique_ptr<MainWindow> main =
                window(FaceUse::Guide, composedFrame(c.placement));
            QVERIFY(main);
            const FaceOutline& outline = *main->faceOutline();
            if (!c.colour) {
                QTest::qWait(1500);
                QVERIFY2(!outlineShown(outline), c.name);
                continue;
            }
            QTRY_VERIFY_WITH_TIMEOUT(outlineShown(outline), 10000);
            QTRY_COMPARE_WITH_TIMEOUT(outline.lines().first()->colour(), *c.colour, 5000);
            // Guide alone never frames the take.
            main->takePhoto();
            QCOMPARE(main->photoPicture()->picture().size(), cut->size());
        }
    }

    // scripts/screenshot.sh takes the README's picture here: the preview with the guides and
    // the outline of a face left of the centre line, the photo framed on it, the centred one.
    void picture() {
        const QString shot = qEnvironmentVariable("VANTREL_FACE_SCREENSHOT");
        if (shot.isEmpty()) QSKIP("no picture asked for");
        const QImage frame = composedFrame(samples::Placement{{540, 270}, 2.4});
        const std::unique_ptr<MainWindow> framing = window(FaceUse::Frame, frame);
        const std::unique_ptr<MainWindow> plain = window(FaceUse::Off, frame);
        QVERIFY(framing && plain);
        const QImage framed = vantrel::photo::scaleForSaving(take(*framing, true));
        const QImage centred = vantrel::photo::scaleForSaving(take(*plain, false));
        framing->showGuides();
        QWidget* panel = framing->videoWindow()->parentWidget();
        const QImage preview = panel->grab().toImage();
        QImage picture(preview.width() + 2 * (228 + 12), preview.height(), QImage::Format_RGB32);
        picture.fill(framing->palette().color(QPalette::Window));
        QPainter painter(&picture);
        painter.drawImage(0, 0, preview);
        painter.drawImage(preview.width() + 12, 8, framed);
        painter.drawImage(preview.width() + 12 + 228 + 12, 8, centred);
        painter.end();
        QVERIFY(picture.save(shot));
    }
};

QTEST_MAIN(FaceWindowTest)
#include "face_window_test.moc"
