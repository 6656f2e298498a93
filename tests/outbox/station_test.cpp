// SPDX-License-Identifier: MIT
// The station with the outbox and the journal, worked through its window: failed saves go to
// the outbox and the journal, "待上传照片" lists the waiting photos and retries or removes them,
// the close asks while photos wait; with both off none of it exists and nothing is written.
#include <QAction>
#include <QApplication>
#include <QDir>
#include <QFileInfo>
#include <QLineEdit>
#include <QMenu>
#include <QPushButton>
#include <QRegularExpression>
#include <QTemporaryDir>
#include <QTreeWidget>
#include <QtTest>

#include "app/main_window.h"
#include "app/outbox_dialog.h"
#include "app/video_window.h"
#include "base/codepage.h"
#include "base/error.h"
#include "capture/initialise.h"
#include "files/durable_file.h"
#include "outbox/outbox.h"
#include "settings/user_settings.h"
#include "tests/outbox/outbox_fixture.h"
#include "tests/support/box_answers.h"

using vantrel::app::MainWindow;
using vantrel::app::OutboxDialog;
using namespace vantrel::outbox;
using namespace vantrel::outbox::test;

// Drives the station from the outside: clicks and menu triggers go in, and message boxes, journal
// lines, outbox counts and the files the server stored are checked. Most tests start with
// station(), attach an outbox through setOutbox, then use startPreview before takeAndSave, since a
// take needs a running picture. The tests share one temporary folder and its photos subfolder, so
// they stay apart by using different photo names and different state folders. Errors reach errors_
// through the global reporter, which initTestCase installs once and init empties before each test.
class StationTest : public QObject {
    Q_OBJECT

    QTemporaryDir work_;
    QStringList errors_;
    vantrel::settings::UserSettings settings_;

    // Returns a shown window without an outbox; callers attach one, or two nulls, with setOutbox.
    // The server's port is read even when the server was not started, and this is how the tests
    // get a failing upload. The server must outlive the uploads made through the window.
    std::unique_ptr<MainWindow> station(const StationServer& server) {
        vantrel::settings::Deployment deployment;
        deployment.server = QStringLiteral("127.0.0.1");
        deployment.user = QStringLiteral("station");
        deployment.password = QString::fromLatin1(kPassword);
        deployment.ftpPort = server.port();
        // A synthetic GStreamer picture stands in for a camera, so the tests run on a machine
        // without one. It is the only source, hence the first action in the source menu.
        deployment.sources = {
            {QStringLiteral("640x480"), QStringLiteral("videotestsrc pattern=smpte ! "
                                                       "video/x-raw,width=640,height=480")}};
        auto main = std::make_unique<MainWindow>(deployment, settings_);
        main->show();
        main->photoDir = photos();
        return main;
    }
    QString photos() const { return work_.path() + QStringLiteral("/photos"); }
    QString photo(const QString& name) const { return photos() + '/' + name + ".jpg"; }

    // The preview running, as the operator starts it from the source menu.
    void startPreview(MainWindow& main) {
        QVERIFY(QTest::qWaitForWindowExposed(&main));
        main.sourceMenu()->actions().value(0)->trigger();
        // The first frame comes some time after the trigger, so this waits for it instead of
        // checking once.
        QTRY_VERIFY(!main.videoWindow()->frame().isNull());
    }
    // 拍照 and 保存 under name; the boxes the save showed.
    void takeAndSave(MainWindow& main, const QString& name, QStringList& boxes) {
        main.nameBox()->setText(name);
        QTest::mouseClick(main.takeButton(), Qt::LeftButton);
        // Created after the take and before the save, so seen holds only the boxes the save
        // raised.
        BoxAnswers answers;
        QTest::mouseClick(main.saveButton(), Qt::LeftButton);
        boxes = answers.seen;
    }
    // Keeps the order of the journal, so callers can compare a photo's history as a sequence and
    // take last() as its newest event.
    QStringList journalled(const QString& folder, const QString& name) const {
        QStringList events;
        for (const QJsonObject& line : journalLines(folder))
            if (line["name"] == name) events << line["event"].toString();
        return events;
    }

private slots:
    void initTestCase() {
        vantrel::capture::initialise();
        vantrel::setErrorReporter([this](const QString& text) { errors_ << text; });
        // The dialog test writes its photos here with QFile, which creates no folders.
        QVERIFY(QDir().mkpath(photos()));
    }
    void init() { errors_.clear(); }

    void bothOffChangeNothing() {
        StationServer server(work_.path() + "/off");  // never started
        auto main = station(server);
        main->setOutbox(nullptr, nullptr);
        startPreview(*main);
        QVERIFY(!main->outboxItem());
        // A null outboxItem() alone would not show that the menu lacks the entry, so the texts are
        // searched too.
        for (const QAction* item : main->settingsMenu()->actions())
            QVERIFY(item->text() != QStringLiteral("待上传照片"));
        QStringList boxes;
        takeAndSave(*main, QStringLiteral("off"), boxes);
        QCOMPARE(boxes, QStringList{QStringLiteral("上传失败!")});
        BoxAnswers answers;
        // The photo just taken was not uploaded, yet without an outbox nothing is waiting and the
        // window closes with no question.
        main->close();
        QVERIFY(answers.seen.isEmpty());
        QVERIFY(!main->isVisible());
        // No state path was given to the window here, so the check looks in stateFolder() itself.
        // A file already there whose name begins with outbox or journal fails the test; a folder
        // that does not exist passes, as its listing is empty.
        const QDir state(vantrel::files::stateFolder());
        QVERIFY(state
                    .entryList({QStringLiteral("outbox*"), QStringLiteral("journal*")},
                               QDir::AllEntries | QDir::Hidden)
                    .isEmpty());
        QVERIFY(errors_.isEmpty());
    }

    void failedSavesAreQueuedJournalledRetriedAndAskedForAtClose() {
        const QString xdg = work_.path() + "/xdg";
        // The vantrel folder below xdg lets the README command find this journal later, when
        // XDG_STATE_HOME is set to xdg.
        const QString state = xdg + "/vantrel";
        StationServer server(work_.path() + "/server");
        Journal journal(state);
        // Declared after the journal and before the window, so destruction runs window, outbox,
        // journal and no one is left holding a dead pointer. The short delays let the outbox retry
        // by itself within the test.
        Outbox outbox(state, &journal, {100ms, 400ms});
        auto main = station(server);
        main->setOutbox(&outbox, &journal);
        QVERIFY(main->outboxItem());
        QCOMPARE(main->outboxItem()->text(), QStringLiteral("待上传照片"));
        QCOMPARE(main->settingsMenu()->actions().last(), main->outboxItem());
        startPreview(*main);

        // While the server is down each save shows "上传失败!" and queues the photo; the
        // outbox retries meanwhile, never beside the operator's own upload.
        const QStringList names{QStringLiteral("张三"), QStringLiteral("李四"),
                                QStringLiteral("王五")};
        for (const QString& name : names) {
            QStringList boxes;
            takeAndSave(*main, name, boxes);
            QCOMPARE(boxes, QStringList{QStringLiteral("上传失败!")});
        }
        QCOMPARE(outbox.count(), 3);
        for (const QString& name : names) {
            // Only the first three events are fixed; retries made meanwhile may have added others
            // behind them.
            const QStringList events = journalled(state, name);
            QCOMPARE(events.mid(0, 3),
                     (QStringList{QStringLiteral("saved"), QStringLiteral("upload-failed"),
                                  QStringLiteral("queued")}));
        }
        // The state folder is new, so the first line belongs to the first photo saved. Its hash
        // must match the file on disk.
        const QJsonObject saved = journalLines(state).value(0);
        QCOMPARE(saved["sha256"].toString().toLatin1(), sha256sum(photo(names[0])));

        // "待上传照片" shows them.
        int listed = -1;
        QTimer look;
        // The menu action opens a modal dialog and returns only once that is closed, so the rows
        // are counted from a timer running inside the dialog's own event loop. The reject lets
        // trigger() return; if no dialog appears, listed stays -1 and the comparison fails.
        connect(&look, &QTimer::timeout, this, [&] {
            if (auto* dialog = qobject_cast<OutboxDialog*>(QApplication::activeModalWidget())) {
                listed = dialog->findChild<QTreeWidget*>()->topLevelItemCount();
                dialog->reject();
            }
        });
        look.start(20);
        main->outboxItem()->trigger();
        look.stop();
        QCOMPARE(listed, 3);

        {
            BoxAnswers answers;
            // The same switch that refuses an overwrite answers this question with No, which must
            // keep the window open.
            answers.overwrite = false;  // "&No"
            main->close();
            QCOMPARE(answers.seen, QStringList{QStringLiteral("还有 3 张照片未上传，是否退出?")});
            QVERIFY(main->isVisible());
        }

        // Back between two passes, so the photos arrive in the order they were taken.
        auto hold = holdBetweenPasses(outbox, state);
        QVERIFY(hold);
        server.start();
        QTRY_VERIFY(server.ready());
        // Released only when the server is ready. If a pass were under way during the start, the
        // first photo could still be refused and the second accepted, and the order checked below
        // would be wrong.
        hold.reset();
        QTRY_COMPARE_WITH_TIMEOUT(outbox.count(), 0, 60000);
        QByteArrayList remote;
        for (const QString& name : names) {
            // The server knows the files by their names in the station's code page, so the
            // expected names are encoded the same way before they are looked up.
            remote << vantrel::text::toCodePage(name + ".jpg");
            QFile local(photo(name));
            QVERIFY(local.open(QIODevice::ReadOnly));
            QCOMPARE(server.file(remote.last()), local.readAll());
        }
        QCOMPARE(server.stored(), remote);

        // Down again: one photo waits, the close asks, and "&Yes" leaves it for the next start.
        server.stop();
        QStringList boxes;
        takeAndSave(*main, QStringLiteral("赵六"), boxes);
        QCOMPARE(boxes, QStringList{QStringLiteral("上传失败!")});
        {
            BoxAnswers answers;
            main->close();
            QCOMPARE(answers.seen, QStringList{QStringLiteral("还有 1 张照片未上传，是否退出?")});
            QVERIFY(!main->isVisible());
        }
        // Closing with Yes neither uploads nor discards the photo.
        QCOMPARE(outbox.count(), 1);
        QVERIFY(errors_.isEmpty());

        // The README's reconciliation lists exactly the photo never uploaded.
        QFile readme(QStringLiteral(VANTREL_SOURCE_DIR "/README.md"));
        QVERIFY(readme.open(QIODevice::ReadOnly));
        QByteArray command;
        // Takes the command from the README itself, so the documented text is what gets tested.
        // With several lines starting with jq, the last one wins.
        for (const QByteArray& line : readme.readAll().split('\n'))
            if (line.startsWith("jq ")) command = line;
        QVERIFY(!command.isEmpty());
        QProcess jq;
        QProcessEnvironment environment = QProcessEnvironment::systemEnvironment();
        environment.insert(QStringLiteral("XDG_STATE_HOME"), xdg);
        jq.setProcessEnvironment(environment);
        // Run through a shell, because the line is written for one and its variables and quotes
        // need expanding.
        jq.start(QStringLiteral("/bin/sh"), {QStringLiteral("-c"), QString::fromUtf8(command)});
        QVERIFY(jq.waitForFinished(10'000));
        QCOMPARE(jq.exitCode(), 0);
        // The three photos uploaded later also have upload-failed events, but must not be listed;
        // one path and one newline is the whole output.
        QCOMPARE(QString::fromUtf8(jq.readAllStandardOutput()),
                 photo(QStringLiteral("赵六")) + '\n');
    }

    void theDialogListsRetriesAndRemoves() {
        const QString state = work_.path() + "/dialog-state";
        StationServer server(work_.path() + "/dialog-server");
        Journal journal(state);
        Outbox outbox(state, &journal, {10min, 10min});  // only "立即重试" retries here
        // There is no window in this test to hand the outbox its server, so it is set directly.
        outbox.setServer(server.request());
        QList<Photo> waiting;
        for (const char* name : {"a", "b", "c"}) {
            const QString path = photo(QString::fromLatin1(name));
            QFile file(path);
            QVERIFY(file.open(QIODevice::WriteOnly | QIODevice::Truncate));
            file.write(QByteArray(name).repeated(1000));
            file.close();
            waiting.append({QString::fromLatin1(name), path, QByteArray(name) + ".jpg"});
            // Adding with a reason counts as the first failed try, which is why the list below
            // shows 1 and this text.
            outbox.add(waiting.last(), QStringLiteral("connection failed: Connection refused"));
        }

        OutboxDialog dialog(nullptr, outbox);
        dialog.show();
        auto* list = dialog.findChild<QTreeWidget*>(QStringLiteral("PhotoList"));
        auto* retry = dialog.findChild<QPushButton*>(QStringLiteral("RetryNow"));
        auto* remove = dialog.findChild<QPushButton*>(QStringLiteral("Remove"));
        QCOMPARE(retry->text(), QStringLiteral("立即重试"));
        QCOMPARE(remove->text(), QStringLiteral("移除"));
        QCOMPARE(list->topLevelItemCount(), 3);
        const QTreeWidgetItem* first = list->topLevelItem(0);
        QCOMPARE(first->text(0), QStringLiteral("a"));
        // The time column shows when the photo file was last written, not when it was queued.
        QCOMPARE(first->text(1), QFileInfo(waiting[0].path)
                                     .lastModified()
                                     .toString(QStringLiteral("yyyy-MM-dd HH:mm:ss")));
        QCOMPARE(first->text(2), QStringLiteral("1"));
        QCOMPARE(first->text(3), QStringLiteral("connection failed: Connection refused"));
        QVERIFY(!remove->isEnabled());

        // Retried at once while the server is down: one try more each, with its reason.
        QTest::mouseClick(retry, Qt::LeftButton);
        QTRY_COMPARE(list->topLevelItem(2)->text(2), QStringLiteral("2"));
        QVERIFY(list->topLevelItem(2)->text(3).startsWith(QLatin1String("connection failed")));

        // "移除" takes b out of the outbox; the photo stays in its folder.
        list->topLevelItem(1)->setSelected(true);
        QVERIFY(remove->isEnabled());
        QTest::mouseClick(remove, Qt::LeftButton);
        // The rows a, b, c become a, c, so index 1 now holds c.
        QCOMPARE(list->topLevelItemCount(), 2);
        QCOMPARE(list->topLevelItem(1)->text(0), QStringLiteral("c"));
        QVERIFY(QFileInfo::exists(waiting[1].path));
        QCOMPARE(journalled(state, "b").last(), QStringLiteral("dropped"));

        server.start();
        QTest::mouseClick(retry, Qt::LeftButton);
        QTRY_COMPARE_WITH_TIMEOUT(list->topLevelItemCount(), 0, 10000);
        // The removed b must not arrive, and the other two keep their order.
        QCOMPARE(server.stored(), (QByteArrayList{"a.jpg", "c.jpg"}));
        QVERIFY(!retry->isEnabled());
    }

    // A state folder that takes no write: the save says why the photo is not queued, the close
    // does not count it as waiting, and once the folder takes writes again it is.
    void aPhotoThatCannotBeQueuedIsSaidToBeAndTheCloseSaysItWillNotBeUploaded() {
        const QString state = work_.path() + "/immutable-state";
        StationServer server(work_.path() + "/immutable-server");  // never started
        // Ten minutes for the first two delays keeps timed upload retries out of the test, as in
        // the dialog test.
        Outbox outbox(
            state, nullptr,
            {std::chrono::minutes(10), std::chrono::minutes(10), std::chrono::milliseconds(100)});
        auto main = station(server);
        main->setOutbox(&outbox, nullptr);
        startPreview(*main);
        const QString name = QStringLiteral("孙七");
        {
            // The folder refuses writes only within this block; leaving it makes the folder
            // writable again, which the wait for unrecorded() below depends on.
            ImmutableFolder immutable(state);
            if (!immutable.available()) QSKIP("no immutable folders here");
            QStringList boxes;
            takeAndSave(*main, name, boxes);
            QCOMPARE(boxes, QStringList{QStringLiteral("上传失败!")});
            QCOMPARE(errors_.size(), 1);
            QVERIFY2(
                errors_[0].startsWith(QStringLiteral("The photo ") + photo(name) +
                                      QStringLiteral(" could not be kept for a later upload (")),
                qPrintable(errors_[0]));
            // An immutable folder answers with EPERM, and the message must pass on that system
            // reason.
            QVERIFY2(errors_[0].contains(vantrel::systemError(EPERM)), qPrintable(errors_[0]));
            BoxAnswers answers;
            answers.overwrite = false;  // "&No"
            main->close();
            QCOMPARE(answers.seen, QStringList{QStringLiteral(
                                       "还有 1 张照片未上传，其中 1 "
                                       "张未能记入待上传列表，退出后不会再上传，是否退出?")});
            QVERIFY(main->isVisible());
        }
        // Nothing here asks for a new attempt: the outbox has to record the photo by itself.
        QTRY_COMPARE(outbox.unrecorded(), 0);
        BoxAnswers answers;
        answers.overwrite = false;
        main->close();
        QCOMPARE(answers.seen, QStringList{QStringLiteral("还有 1 张照片未上传，是否退出?")});
        // A second outbox on the same folder sees only what was written to disk, so a count of 1
        // proves the photo survives a restart.
        Outbox next(state, nullptr);
        QCOMPARE(next.count(), 1);
    }

    void anUnreadableOutboxIsShownInTheErrorBoxOnce() {
        const QString state = work_.path() + "/damaged";
        QVERIFY(QDir().mkpath(state));
        QFile file(state + "/outbox.json");
        QVERIFY(file.open(QIODevice::WriteOnly));
        // Not valid JSON, so loading fails although the file exists and can be opened.
        file.write("{ damaged");
        file.close();
        StationServer server(work_.path() + "/damaged-server");
        Outbox outbox(state, nullptr);
        auto main = station(server);
        main->setOutbox(&outbox, nullptr);
        QCOMPARE(errors_.size(), 1);
        QVERIFY2(
            errors_[0].startsWith(QStringLiteral("Cannot read the outbox file ") + file.fileName()),
            qPrintable(errors_[0]));
        // Attaching the outbox already took the error to show it; a second take yields nothing, so
        // it cannot be shown again.
        QVERIFY(!outbox.takeLoadError());
    }
};

QTEST_MAIN(StationTest)
#include "station_test.moc"
