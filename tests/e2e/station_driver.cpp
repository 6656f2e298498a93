// SPDX-License-Identifier: MIT
// A test build of the program: the real start-up and window, then an operator scripted with
// Qt Test who works the window through its menus, buttons and boxes, and the clipboard
// through xclip. What the operator saw goes to a JSON report for the test to check.
//
// station-driver --report FILE [--source N] [--handover TEXT] [--screenshot FILE]
//                [--check-ignored 1] [--handover-during-box TEXT]
#include <QAction>
#include <QFile>
#include <QJsonArray>
#include <QJsonDocument>
#include <QJsonObject>
#include <QLineEdit>
#include <QMenu>
#include <QMenuBar>
#include <QMessageBox>
#include <QProcess>
#include <QPushButton>
#include <QScreen>
#include <QTimer>
#include <QtTest>
#include <functional>
#include <memory>

#include "app/controls.h"
#include "app/main_window.h"
#include "app/startup.h"
#include "app/video_window.h"
#include "tests/support/box_answers.h"

using vantrel::app::MainWindow;

namespace {

struct Options {
    QString report;
    int source = 0;
    QByteArray handover;
    QString screenshot;
    bool checkIgnored = false;
    QByteArray handoverDuringBox;
};

Options parse(int argc, char** argv) {
    Options o;
    for (int i = 1; i + 1 < argc; i += 2) {
        const QByteArray key = argv[i];
        if (key == "--report") o.report = QString::fromLocal8Bit(argv[i + 1]);
        if (key == "--source") o.source = QByteArray(argv[i + 1]).toInt();
        if (key == "--handover") o.handover = argv[i + 1];
        if (key == "--screenshot") o.screenshot = QString::fromLocal8Bit(argv[i + 1]);
        if (key == "--check-ignored") o.checkIgnored = QByteArray(argv[i + 1]) == "1";
        if (key == "--handover-during-box") o.handoverDuringBox = argv[i + 1];
    }
    return o;
}

// Another program owning a selection, as `xclip` does; it serves until stopped or replaced.
class Xclip {
public:
    Xclip(const char* selection, const QByteArray& text) {
        process_.start(QStringLiteral("xclip"),
                       {QStringLiteral("-selection"), QString::fromLatin1(selection),
                        QStringLiteral("-quiet")});
        process_.waitForStarted(5000);
        process_.write(text);
        process_.closeWriteChannel();
    }
    ~Xclip() {
        if (process_.state() == QProcess::NotRunning) return;
        process_.kill();
        process_.waitForFinished(2000);
    }

private:
    QProcess process_;
};

void operate(MainWindow& main, const Options& options) {
    QJsonObject report;
    BoxAnswers boxes;
    QVERIFY(QTest::qWaitForWindowExposed(&main));

    // 视频来源 → the configured source.
    QMenuBar* bar = main.menuBar();
    QTest::mouseClick(bar, Qt::LeftButton, {},
                      bar->actionGeometry(main.sourceMenu()->menuAction()).center());
    QVERIFY(QTest::qWaitFor([&] { return main.sourceMenu()->isVisible(); }, 5000));
    QAction* item = main.sourceMenu()->actions().value(options.source);
    QVERIFY(item);
    QTest::mouseClick(main.sourceMenu(), Qt::LeftButton, {},
                      main.sourceMenu()->actionGeometry(item).center());
    report["previewRunning"] = QTest::qWaitFor(
        [&] { return main.takeButton()->isEnabled() && !main.videoWindow()->frame().isNull(); },
        10000);
    report["videoWindow"] = QJsonArray{main.videoWindow()->x(), main.videoWindow()->y(),
                                       main.videoWindow()->width(), main.videoWindow()->height()};

    // Neither the mouse selection nor text without the "photo" mark is a hand-over.
    if (options.checkIgnored) {
        {
            Xclip primary("primary", "photoPRIMARY");
            QTest::qWait(1500);
        }
        {
            Xclip other("clipboard", "hello photo");
            QTest::qWait(1500);
        }
        report["nameAfterIgnored"] = main.nameBox()->text();
    }

    // Another program hands the name over.
    std::unique_ptr<Xclip> handover;
    if (!options.handover.isEmpty()) {
        handover = std::make_unique<Xclip>("clipboard", options.handover);
        (void)QTest::qWaitFor([&] { return !main.nameBox()->text().isEmpty(); }, 5000);
    }
    report["name"] = main.nameBox()->text();

    // A hand-over while a box is open reaches the name box at once.
    if (!options.handoverDuringBox.isEmpty()) {
        boxes.whileOpen = [&] {
            const QString before = main.nameBox()->text();
            handover = std::make_unique<Xclip>("clipboard", options.handoverDuringBox);
            (void)QTest::qWaitFor([&] { return main.nameBox()->text() != before; }, 5000);
            report["nameDuringBox"] = main.nameBox()->text();
        };
    }

    QTest::mouseMove(main.takeButton(), main.takeButton()->rect().center());
    QTest::qWait(100);
    bool guides = true;
    for (QWidget* g : main.guides()) guides = guides && g->isVisible();
    report["guidesShown"] = guides;

    QTest::mouseClick(main.takeButton(), Qt::LeftButton);
    report["photo"] =
        QJsonArray{main.photoPicture()->picture().width(), main.photoPicture()->picture().height()};
    report["saveEnabledAfterTake"] = main.saveButton()->isEnabled();

    if (!options.screenshot.isEmpty()) {
        QTest::qWait(300);
        const QRect frame = main.frameGeometry();
        main.screen()
            ->grabWindow(0, frame.x(), frame.y(), frame.width(), frame.height())
            .save(options.screenshot);
    }

    QTest::mouseClick(main.saveButton(), Qt::LeftButton);
    QTest::qWait(200);
    report["saveEnabledAfterSave"] = main.saveButton()->isEnabled();
    report["photoFileName"] = main.photoPath;
    report["boxes"] = QJsonArray::fromStringList(boxes.seen);

    QFile out(options.report);
    QVERIFY(out.open(QIODevice::WriteOnly));
    out.write(QJsonDocument(report).toJson());
    out.close();

    handover.reset();
    QTest::mouseClick(main.exitButton(), Qt::LeftButton);
}

}  // namespace

int main(int argc, char** argv) {
    const Options options = parse(argc, argv);
    return vantrel::app::run(argc, argv, [&](MainWindow& main) { operate(main, options); });
}
