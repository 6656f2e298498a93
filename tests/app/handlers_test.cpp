// SPDX-License-Identifier: MIT
// The main window's handlers as the operator reaches them: the source menu, "拍照" and
// "保存" with their boxes, on real GStreamer test sources and real files.
#include <QAction>
#include <QDir>
#include <QFile>
#include <QLineEdit>
#include <QMenu>
#include <QMessageBox>
#include <QPushButton>
#include <QTcpServer>
#include <QTcpSocket>
#include <QTemporaryDir>
#include <QtTest>

#include "app/controls.h"
#include "app/main_window.h"
#include "app/message_boxes.h"
#include "app/video_window.h"
#include "base/error.h"
#include "capture/initialise.h"
#include "capture/preview_pipeline.h"
#include "photo/save.h"
#include "settings/photo_folder.h"
#include "settings/user_settings.h"
#include "tests/support/box_answers.h"

using vantrel::app::MainWindow;

namespace {

QString testSource(int w, int h) {
    return QStringLiteral("videotestsrc pattern=smpte ! video/x-raw,width=%1,height=%2")
        .arg(w)
        .arg(h);
}

}  // namespace

class HandlersTest : public QObject {
    Q_OBJECT

    vantrel::settings::UserSettings settings_;
    std::unique_ptr<MainWindow> main_;
    QStringList errors_;
    QTemporaryDir photos_;

    QAction* source(int tag) { return main_->sourceMenu()->actions().value(tag); }
    QRect videoWindow() const { return main_->videoWindow()->geometry(); }

private slots:
    void initTestCase() {
        vantrel::capture::initialise();
        vantrel::setErrorReporter([this](const QString& text) { errors_ << text; });
    }

    void init() {
        vantrel::settings::Deployment deployment;
        deployment.sources = {
            {"640x480", testSource(640, 480)},
            {"1280x720", testSource(1280, 720)},
            {"missing camera", "v4l2src device=/dev/video99"},
            {"176x144", testSource(176, 144)},
            {"silent",
             "appsrc is-live=true caps=video/x-raw,format=I420,"
             "width=320,height=240,framerate=30/1"},
            {"480x640 blue", "videotestsrc pattern=blue ! video/x-raw,width=480,height=640"}};
        main_ = std::make_unique<MainWindow>(deployment, settings_);
        main_->show();
        QVERIFY(QTest::qWaitForWindowExposed(main_.get()));
        main_->photoDir = photos_.path();
        errors_.clear();
    }
    void cleanup() { main_.reset(); }

    void sourceMenuStartsRestartsAndReplaces() {
        QCOMPARE(main_->sourceMenu()->actions().size(), 6);
        QCOMPARE(source(1)->text(), QStringLiteral("1280x720"));

        // A first choice that fails shows the error and leaves "拍照" disabled.
        source(2)->trigger();
        QCOMPARE(errors_.size(), 1);
        QVERIFY2(
            errors_[0].endsWith(QLatin1String(").")) && errors_[0].contains(QLatin1String(" ($")),
            qPrintable(errors_[0]));
        QVERIFY(!main_->takeButton()->isEnabled());
        QCOMPARE(videoWindow(), QRect(-8, 8, 404, 303));

        source(1)->trigger();
        QVERIFY(main_->takeButton()->isEnabled());
        QCOMPARE(videoWindow(), QRect(-156, 8, 539, 303));
        QCOMPARE(main_->previewPipeline().state(),
                 vantrel::capture::PreviewPipeline::State::Running);
        source(1)->trigger();  // again: restarted, same fit
        QCOMPARE(videoWindow(), QRect(-156, 8, 539, 303));
        source(0)->trigger();  // a second source replaces the first
        QCOMPARE(videoWindow(), QRect(-88, 8, 404, 303));
        QCOMPARE(main_->framePicture()->size(), QSize(640, 480));

        // A later failure leaves "拍照" enabled and the last fit in place.
        source(2)->trigger();
        QCOMPARE(errors_.size(), 2);
        QVERIFY(main_->takeButton()->isEnabled());
        QCOMPARE(videoWindow(), QRect(-88, 8, 404, 303));
        QVERIFY(errors_.size() == 2);
    }

    // Choices sent 0 to 10 ms apart (as automation does; no user input is needed to reach
    // the handler inside a wait): no error, and the window ends fitted to the last one. The
    // second is queued before the first waits, so it comes inside.
    void choicesBackToBack() {
        const QList<std::pair<int, int>> choices = {{3, 1}, {6, 0}, {10, 1}};  // ms, tag
        int done = 0;
        auto choose = [this, &done](int tag) {
            source(tag)->trigger();
            ++done;
        };
        QMetaObject::invokeMethod(
            main_.get(), [&] { choose(0); }, Qt::QueuedConnection);
        for (const auto& [delay, tag] : choices)
            QTimer::singleShot(delay, main_.get(), [&choose, tag = tag] { choose(tag); });
        source(0)->trigger();
        QTRY_COMPARE(done, int(choices.size()) + 1);
        QCOMPARE(errors_, QStringList());
        QCOMPARE(main_->previewPipeline().state(),
                 vantrel::capture::PreviewPipeline::State::Running);
        QCOMPARE(videoWindow(), QRect(-156, 8, 539, 303));
        QCOMPARE(main_->framePicture()->size(), QSize(1280, 720));
        QVERIFY(main_->takeButton()->isEnabled());
    }

    // The video window shows what its panel lets be seen of the picture, fitted: for 1280 x 720
    // the columns the take cuts (369 ... 910), from the cyan bar into the magenta one. Before
    // the fit (404 wide at -8) it showed columns 25 ... 747, from the white bar on. Blue again
    // once the pipeline is gone.
    void videoWindowShowsThePartThatShows() {
        source(1)->trigger();
        QCOMPARE(videoWindow(), QRect(-156, 8, 539, 303));
        const auto shows = [this](int x, const QColor& colour) {
            const QColor c = main_->videoWindow()->frame().pixelColor(x, 50);
            return qAbs(c.red() - colour.red()) + qAbs(c.green() - colour.green()) +
                       qAbs(c.blue() - colour.blue()) <
                   30;
        };
        QTRY_VERIFY(shows(10, Qt::cyan) && shows(114, Qt::green) && shows(220, Qt::magenta));
        QCOMPARE(main_->videoWindow()->frame().size(), QSize(228, 303));
        const QImage shot = main_->videoWindow()->grab().toImage();
        QVERIFY(shot.pixelColor(156 + 114, 50) != QColor(Qt::blue));
        main_->previewPipeline().stopAndUnlink();
        main_->previewPipeline().release();
        QVERIFY(main_->videoWindow()->frame().isNull());
        QCOMPARE(main_->videoWindow()->grab().toImage().pixelColor(270, 50), QColor(Qt::blue));
    }

    void takeCutsTheMiddleAndRefusesSmallFrames() {
        BoxAnswers boxes;
        source(3)->trigger();
        QTest::mouseClick(main_->takeButton(), Qt::LeftButton);
        QCOMPARE(boxes.seen, QStringList{QStringLiteral("分辨率低于303*228！不能截取照片")});
        QVERIFY(main_->photoPicture()->picture().isNull());
        QVERIFY(!main_->saveButton()->isEnabled());

        source(0)->trigger();
        QTRY_VERIFY(!main_->videoWindow()->frame().isNull());
        main_->nameBox()->setText(QStringLiteral("张三"));
        QTest::mouseClick(main_->takeButton(), Qt::LeftButton);
        QCOMPARE(main_->photoPicture()->picture().size(), QSize(361, 480));
        QVERIFY(main_->saveButton()->isEnabled());
        // Frame columns 139 ... 499: from the yellow bar (91 ... 181) to the red one (457 ... 547).
        const QImage& photo = main_->photoPicture()->picture();
        QCOMPARE(photo.pixelColor(0, 100), QColor(Qt::yellow));
        QCOMPARE(photo.pixelColor(360, 100), QColor(Qt::red));
        // The strip: white rows 445..479 with the name's black glyphs in them.
        QCOMPARE(photo.pixelColor(2, 446), QColor(Qt::white));
        int black = 0;
        for (int y = 445; y < 480; ++y)
            for (int x = 0; x < photo.width(); ++x) black += photo.pixelColor(x, y) == Qt::black;
        QVERIFY(black > 50);
        QVERIFY(photo.pixelColor(180, 100) != Qt::white);
        // The photo panel shows the very pixels a save writes.
        QCOMPARE(main_->photoPicture()->grab().toImage().convertToFormat(QImage::Format_RGB888),
                 vantrel::photo::scaleForSaving(photo));

        // A frame narrower than the cut: the photo's columns outside it stay white.
        source(5)->trigger();
        QTest::mouseClick(main_->takeButton(), Qt::LeftButton);
        const QImage& narrow = main_->photoPicture()->picture();
        QCOMPARE(narrow.size(), QSize(482, 640));
        QCOMPARE(narrow.pixelColor(0, 100), QColor(Qt::white));
        QCOMPARE(narrow.pixelColor(481, 100), QColor(Qt::white));
        QCOMPARE(narrow.pixelColor(1, 100), QColor(Qt::blue));
        QCOMPARE(narrow.pixelColor(480, 100), QColor(Qt::blue));
    }

    // A choice that fails leaves the take the frame of the last take, which it cuts again with
    // the name of now; before any take there is none, and a take is refused. A source that
    // connects but delivers nothing gives no frame either. No take ever makes up a photo.
    void takeAfterAFailedChoice() {
        const QString refused = QStringLiteral("分辨率低于303*228！不能截取照片");
        const auto above = [](const QImage& photo) { return photo.copy(0, 0, 361, 445); };
        BoxAnswers boxes;
        source(0)->trigger();
        source(2)->trigger();
        QCOMPARE(errors_.size(), 1);
        QVERIFY(main_->takeButton()->isEnabled());
        QTest::mouseClick(main_->takeButton(), Qt::LeftButton);
        QCOMPARE(boxes.seen, QStringList{refused});
        QVERIFY(main_->photoPicture()->picture().isNull());
        QVERIFY(!main_->saveButton()->isEnabled());

        source(0)->trigger();
        main_->nameBox()->setText(QStringLiteral("张三"));
        QTest::mouseClick(main_->takeButton(), Qt::LeftButton);
        const QImage first = main_->photoPicture()->picture().copy();
        QCOMPARE(first.pixelColor(0, 100), QColor(Qt::yellow));
        main_->saveButton()->setEnabled(false);  // as after its save
        source(2)->trigger();
        QCOMPARE(errors_.size(), 2);
        main_->nameBox()->setText(QStringLiteral("李四"));
        QTest::mouseClick(main_->takeButton(), Qt::LeftButton);
        QCOMPARE(boxes.seen.size(), 1);
        QCOMPARE(main_->photoPicture()->picture().size(), QSize(361, 480));
        QCOMPARE(above(main_->photoPicture()->picture()), above(first));
        QVERIFY(main_->photoPicture()->picture().copy(0, 445, 361, 35) !=
                first.copy(0, 445, 361, 35));
        QVERIFY(main_->saveButton()->isEnabled());

        // Once more, with the photo held elsewhere as well: the same frame again.
        const QImage held = main_->photoPicture()->picture();
        QTest::mouseClick(main_->takeButton(), Qt::LeftButton);
        QCOMPARE(above(main_->photoPicture()->picture()), above(first));
        QCOMPARE(held, main_->photoPicture()->picture());

        // Connected at another size without a frame: refused, and the photo stays.
        source(4)->trigger();
        QCOMPARE(errors_.size(), 3);
        QTest::mouseClick(main_->takeButton(), Qt::LeftButton);
        QCOMPARE(boxes.seen, QStringList({refused, refused}));
        QCOMPARE(main_->photoPicture()->picture(), held);
    }

    void saveAsksRefusesAndAlwaysEndsDisabled() {
        source(0)->trigger();
        QTRY_VERIFY(!main_->videoWindow()->frame().isNull());
        QTest::mouseClick(main_->takeButton(), Qt::LeftButton);
        const QString file = photos_.filePath(QStringLiteral("张三.jpg"));
        QFile::remove(file);

        struct Case {
            const char* name;
            bool overwrite;
            QStringList boxes;
            bool saveEnabledAfter;
        };
        const QString noServer = QStringLiteral("上传失败!");  // no server is set up here
        const QString question =
            QStringLiteral("文件【") + file + QStringLiteral("】已存在，是否覆盖?");
        const Case cases[] = {
            {"   ", true, {QStringLiteral("请输入文件名称！")}, true},
            {"c:d", true, {QStringLiteral("请输入文件名称！")}, true},
            {"  张三 ", true, {noServer}, false},         // new file
            {"张三", false, {question}, true},            // exists: No writes nothing
            {"张三", true, {question, noServer}, false},  // exists: Yes overwrites
            {"a\tb", true, {QStringLiteral("保存照片失败!")}, false},
            // C1 controls, a bidirectional override: neither written nor uploaded.
            {"f\u0085g", true, {QStringLiteral("保存照片失败!")}, false},
            {"f\u009Bg", true, {QStringLiteral("保存照片失败!")}, false},
            {"\u202Egpj.exe", true, {QStringLiteral("保存照片失败!")}, false},
        };
        for (const Case& c : cases) {
            main_->saveButton()->setEnabled(true);
            main_->nameBox()->setText(QString::fromUtf8(c.name));
            const QByteArray before = QFile::exists(file) ? QByteArray("exists") : QByteArray();
            BoxAnswers boxes;
            boxes.overwrite = c.overwrite;
            QTest::mouseClick(main_->saveButton(), Qt::LeftButton);
            QCOMPARE(boxes.seen, c.boxes);
            QCOMPARE(main_->saveButton()->isEnabled(), c.saveEnabledAfter);
            if (c.boxes.value(0) == question && !c.overwrite) QVERIFY(!before.isEmpty());
        }
        QVERIFY(QFile::exists(file));
        QCOMPARE(QDir(photos_.path()).entryList(QDir::Files),
                 QStringList{QStringLiteral("张三.jpg")});

        // A folder named like the file: no question, the save fails.
        QVERIFY(QDir(photos_.path()).mkdir(QStringLiteral("李四.jpg")));
        main_->saveButton()->setEnabled(true);
        main_->nameBox()->setText(QStringLiteral("李四"));
        BoxAnswers boxes;
        QTest::mouseClick(main_->saveButton(), Qt::LeftButton);
        QCOMPARE(boxes.seen, QStringList{QStringLiteral("保存照片失败!")});
        QVERIFY(!main_->saveButton()->isEnabled());
    }

    // After a failed settings step photoDir is empty: the photo goes to the default photo
    // folder, never to the file system's root.
    void saveWithoutAPhotoFolderUsesTheDefaultOne() {
        source(0)->trigger();
        QTRY_VERIFY(!main_->videoWindow()->frame().isNull());
        QTest::mouseClick(main_->takeButton(), Qt::LeftButton);
        main_->photoDir.clear();
        const QString name = QStringLiteral("无文件夹");
        const QString expected = vantrel::settings::defaultPhotoDir() + name + ".jpg";
        QFile::remove(expected);
        main_->nameBox()->setText(name);
        BoxAnswers boxes;
        QTest::mouseClick(main_->saveButton(), Qt::LeftButton);
        QCOMPARE(boxes.seen, QStringList{QStringLiteral("上传失败!")});
        QVERIFY(!QFile::exists("/" + name + ".jpg"));
        QVERIFY(QFile::remove(expected));
    }

    void noCloseWhileASourceStarts() {
        // A source that never delivers keeps the click waiting; a close request meanwhile
        // (the window manager's) is refused, and the window goes on after the error.
        QTimer::singleShot(300, main_.get(), [this] { main_->close(); });
        source(4)->trigger();
        QCOMPARE(errors_.size(), 1);
        QVERIFY2(errors_[0].endsWith(QLatin1String("($9).")), qPrintable(errors_[0]));
        QVERIFY(main_->isVisible());
        main_->close();
        QVERIFY(!main_->isVisible());
    }

    void noCloseWhileAnUploadRuns() {
        // A server that says nothing and hangs up after a while: the upload waits, first
        // without its dialog and then under it. Close requests meanwhile are refused.
        QTcpServer server;
        QVERIFY(server.listen(QHostAddress::LocalHost));
        connect(&server, &QTcpServer::newConnection, &server, [&server] {
            QTcpSocket* peer = server.nextPendingConnection();
            QTimer::singleShot(1200, peer, &QTcpSocket::close);
        });
        vantrel::settings::Deployment deployment;
        deployment.server = QStringLiteral("127.0.0.1");
        deployment.ftpPort = server.serverPort();
        deployment.sources = {{"640x480", testSource(640, 480)}};
        main_ = std::make_unique<MainWindow>(deployment, settings_);
        main_->show();
        QVERIFY(QTest::qWaitForWindowExposed(main_.get()));
        main_->photoDir = photos_.path();
        source(0)->trigger();
        QTest::mouseClick(main_->takeButton(), Qt::LeftButton);
        main_->nameBox()->setText(QStringLiteral("王五"));

        QStringList seen;
        auto tryClose = [&](const char* when) {
            const bool dialog = QApplication::activeModalWidget() != nullptr;
            main_->close();
            seen << QStringLiteral("%1: %2, %3")
                        .arg(QLatin1String(when), dialog ? "dialog" : "no dialog",
                             main_->isVisible() ? "open" : "closed");
        };
        QTimer::singleShot(150, main_.get(), [&] { tryClose("before the dialog"); });
        QTimer::singleShot(800, main_.get(), [&] { tryClose("under the dialog"); });
        BoxAnswers boxes;
        QTest::mouseClick(main_->saveButton(), Qt::LeftButton);
        QCOMPARE(seen, (QStringList{"before the dialog: no dialog, open",
                                    "under the dialog: dialog, open"}));
        QCOMPARE(boxes.seen, QStringList{QStringLiteral("上传失败!")});
        QVERIFY(main_->isVisible());
        main_->close();
        QVERIFY(!main_->isVisible());
    }

    void errorBoxText() {
        struct Row {
            const char* in;
            const char* out;
        };
        const Row rows[] = {{"Failed to create key Info", "Failed to create key Info."},
                            {"Resource not found. ($3).", "Resource not found. ($3)."},
                            {"Done!", "Done!"},
                            {"未找到", "未找到."},
                            {"", ""}};
        for (const Row& r : rows)
            QCOMPARE(vantrel::app::standardErrorText(QString::fromUtf8(r.in)),
                     QString::fromUtf8(r.out));
    }
};

QTEST_MAIN(HandlersTest)
#include "handlers_test.moc"
