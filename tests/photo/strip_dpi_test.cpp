// SPDX-License-Identifier: MIT
// The name strip at the screen's DPI, taken in the real main window. Qt reads the screen's DPI
// once, when the application starts, so each DPI gets a process of its own.
#include <QApplication>
#include <QLineEdit>
#include <QMenu>
#include <QProcess>
#include <QTemporaryDir>
#include <QtTest>

#include "app/controls.h"
#include "app/main_window.h"
#include "capture/initialise.h"
#include "photo/take.h"
#include "settings/user_settings.h"

namespace {

const QString kName = QStringLiteral("张三");

QImage whiteFrame() {
    QImage frame(640, 480, QImage::Format_BGR888);
    frame.fill(Qt::white);
    return frame;
}

// The child process: the main window takes a photo of a white frame and writes it as PNG.
int takePhoto(char* program, const QString& out) {
    int argc = 1;
    QApplication app(argc, &program);
    vantrel::capture::initialise();
    vantrel::settings::UserSettings userSettings;
    vantrel::settings::Deployment deployment;
    deployment.sources = {
        {"white", "videotestsrc pattern=white ! video/x-raw,width=640,height=480"}};
    vantrel::app::MainWindow main{deployment, userSettings};
    main.show();
    if (!QTest::qWaitForWindowExposed(&main)) return 2;
    main.sourceMenu()->actions().value(0)->trigger();
    main.nameBox()->setText(kName);
    main.takePhoto();
    return main.photoPicture()->picture().save(out, "PNG") ? 0 : 1;
}

QImage stamped(qreal dpiY) {
    const vantrel::photo::CutGeometry cut = *vantrel::photo::cutGeometry(640, 480);
    QImage photo = whiteFrame().copy(cut.cropLeft, 0, cut.width, cut.height);
    vantrel::photo::drawNameStrip(photo, kName, dpiY);
    return photo.convertToFormat(QImage::Format_RGB32);
}

}  // namespace

class StripDpiTest : public QObject {
    Q_OBJECT

private slots:
    void stripFollowsTheScreensPhysicalDpi_data() {
        QTest::addColumn<int>("xftDpi");
        QTest::addColumn<QByteArray>("scaling");  // QT_ENABLE_HIGHDPI_SCALING
        QTest::addColumn<int>("pixels");          // 24 points as a character height
        QTest::newRow("96") << 96 << QByteArray("1") << 32;
        QTest::newRow("120") << 120 << QByteArray("1") << 40;
        QTest::newRow("144") << 144 << QByteArray("1") << 48;
        QTest::newRow("120 without high-DPI scaling") << 120 << QByteArray("0") << 40;
    }

    void stripFollowsTheScreensPhysicalDpi() {
        QFETCH(int, xftDpi);
        QFETCH(QByteArray, scaling);
        QFETCH(int, pixels);
        // Xft.dpi as a desktop sets it: in the X server's resource database.
        QCOMPARE(QProcess::execute(
                     "xprop", {"-root", "-format", "RESOURCE_MANAGER", "8s", "-set",
                               "RESOURCE_MANAGER", QStringLiteral("Xft.dpi:\t%1\n").arg(xftDpi)}),
                 0);
        QTemporaryDir dir;
        QVERIFY(dir.isValid());
        QProcess child;
        QProcessEnvironment environment = QProcessEnvironment::systemEnvironment();
        environment.insert("QT_ENABLE_HIGHDPI_SCALING", scaling);
        child.setProcessEnvironment(environment);
        child.setProcessChannelMode(QProcess::ForwardedChannels);
        child.start(QCoreApplication::applicationFilePath(),
                    {"--take-photo", dir.filePath("photo.png")});
        QVERIFY(child.waitForFinished(60000));
        QCOMPARE(child.exitCode(), 0);
        const QImage taken =
            QImage(dir.filePath("photo.png")).convertToFormat(QImage::Format_RGB32);

        QCOMPARE(vantrel::photo::stripFont(kName, xftDpi).pixelSize(), pixels);
        QCOMPARE(taken, stamped(xftDpi));
        if (xftDpi != 96) QVERIFY(taken != stamped(96));
    }
};

int main(int argc, char** argv) {
    if (argc == 3 && qstrcmp(argv[1], "--take-photo") == 0)
        return takePhoto(argv[0], QString::fromLocal8Bit(argv[2]));
    QApplication app(argc, argv);
    StripDpiTest test;
    return QTest::qExec(&test, argc, argv);
}

#include "strip_dpi_test.moc"
