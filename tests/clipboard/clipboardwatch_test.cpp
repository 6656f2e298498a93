#include "clipboard/clipboardwatch.h"

#include <QApplication>
#include <QLineEdit>
#include <QMessageBox>
#include <QProcess>
#include <QSignalSpy>
#include <QTimer>
#include <QtTest>
#include <memory>
#include <vector>

using vantrel::clipboard::ClipboardWatch;

namespace {
constexpr int kWaitMs = 10000;
// Qt waits up to 5 s for each request to the owner; a read of a silent owner needs a few.
constexpr int kSilentOwnerWaitMs = 30000;
}  // namespace

// Another program offering a text, a silent owner: real X clients on the test's own Xvfb.
// A second watch, created after the one under test, marks when a change notice has been handled:
// both run in the same notice, the watch under test first.
class ClipboardWatchTest : public QObject {
    Q_OBJECT

private:
    QLineEdit* edit_ = nullptr;
    ClipboardWatch* watch_ = nullptr;
    ClipboardWatch* observer_ = nullptr;
    QStringList handedOver_;
    QStringList observed_;
    std::vector<std::unique_ptr<QProcess>> clients_;

    QProcess& startClient(const QString& program, const QStringList& args) {
        auto& p = clients_.emplace_back(std::make_unique<QProcess>());
        p->start(program, args);
        if (!p->waitForStarted(kWaitMs)) qFatal("cannot start %s", qPrintable(program));
        return *p;
    }

    // xclip -quiet stays in the foreground and serves the selection until another client takes
    // it over or it is killed.
    QProcess& startXclip(QClipboard::Mode mode, const QString& text) {
        QProcess& xclip = startClient(
            "xclip",
            {"-quiet", "-selection", mode == QClipboard::Clipboard ? "clipboard" : "primary"});
        xclip.write(text.toUtf8());
        xclip.closeWriteChannel();
        return xclip;
    }

    // Returns once xclip owns the selection, so that later offers come after this one.
    void offer(QClipboard::Mode mode, const QString& text, int timeoutMs = kWaitMs) {
        startXclip(mode, text);
        QTRY_COMPARE_WITH_TIMEOUT(QGuiApplication::clipboard()->text(mode), text, timeoutMs);
    }

    // One owner change may bring more than one notice, and each hands the same name over.
    QStringList handOvers() const {
        QStringList names = handedOver_;
        names.removeDuplicates();
        return names;
    }

    // Returns once every change offered before has been through the watch under test.
    void handOverMarker(int timeoutMs = kWaitMs) {
        offer(QClipboard::Clipboard, "photoMarker", timeoutMs);
        QTRY_VERIFY_WITH_TIMEOUT(observed_.contains("Marker"), timeoutMs);
    }

private slots:
    void init() {
        edit_ = new QLineEdit;
        edit_->setObjectName("Edit1");
        edit_->show();
        handedOver_.clear();
        observed_.clear();
        watch_ = new ClipboardWatch(QGuiApplication::clipboard(), edit_);
        connect(watch_, &ClipboardWatch::nameHandedOver, edit_, &QLineEdit::setText);
        connect(watch_, &ClipboardWatch::nameHandedOver, this,
                [this](const QString& name) { handedOver_ << name; });
        observer_ = new ClipboardWatch(QGuiApplication::clipboard(), edit_);
        connect(observer_, &ClipboardWatch::nameHandedOver, this,
                [this](const QString& name) { observed_ << name; });
        observer_->start();
    }

    void cleanup() {
        for (auto& p : clients_) {
            p->kill();  // by its PID
            p->waitForFinished(kWaitMs);
        }
        clients_.clear();
        delete edit_;
    }

    void handsOverTextFromAnotherProgram_data() {
        QTest::addColumn<QString>("clipboard");
        QTest::addColumn<QString>("name");
        QTest::newRow("chinese") << QStringLiteral("photo张三李四") << QStringLiteral("张三李四");
        QTest::newRow("cut at 30 bytes") << QStringLiteral("photo王小明 0123456789abcdefghijklmnop")
                                         << QStringLiteral("王小明 0123456789abcdefghijklm");
        QTest::newRow("exactly photo") << QStringLiteral("photo") << QString();
    }

    void handsOverTextFromAnotherProgram() {
        QFETCH(QString, clipboard);
        QFETCH(QString, name);
        edit_->setText("typed");
        watch_->start();
        startXclip(QClipboard::Clipboard, clipboard);
        QTRY_COMPARE_WITH_TIMEOUT(edit_->text(), name, kWaitMs);
    }

    void leavesTheBoxForOtherTextAndForPrimary() {
        offer(QClipboard::Clipboard, "photoFirst");
        watch_->start();
        QCOMPARE(edit_->text(), "First");
        edit_->setText("typed");
        offer(QClipboard::Clipboard, "Photo capital");
        offer(QClipboard::Clipboard, " photo blank");
        handOverMarker();
        QCOMPARE(handOvers(), (QStringList{"First", "Marker"}));
        // A PRIMARY change must neither be read nor make the watch read CLIPBOARD again. No
        // other test touches PRIMARY, so its first notice is this one.
        edit_->setText("typed");
        QSignalSpy notices(QGuiApplication::clipboard(), &QClipboard::changed);
        offer(QClipboard::Selection, "photoPrimary");
        QTRY_VERIFY_WITH_TIMEOUT(
            notices.contains(QVariantList{QVariant::fromValue(QClipboard::Selection)}), kWaitMs);
        QCOMPARE(edit_->text(), "typed");
    }

    void handsOverWhileAModalBoxIsOpen() {
        watch_->start();
        QMessageBox box(QMessageBox::Information, "Information", "waiting", QMessageBox::Ok);
        bool inModalLoop = false;
        connect(watch_, &ClipboardWatch::nameHandedOver, &box, [&] {
            inModalLoop = QApplication::activeModalWidget() == &box;
            box.done(0);
        });
        QTimer::singleShot(0, &box, [&] { startXclip(QClipboard::Clipboard, "photo赵六"); });
        QTimer::singleShot(kWaitMs, &box, [&] { box.done(0); });
        box.exec();
        QVERIFY(inModalLoop);
        QCOMPARE(edit_->text(), QStringLiteral("赵六"));
    }

    void startTakesTheTextAlreadyThereAndStopEndsHandOvers() {
        offer(QClipboard::Clipboard, "photoEarly");
        QCOMPARE(edit_->text(), QString());
        watch_->start();
        QCOMPARE(edit_->text(), "Early");
        watch_->stop();
        QVERIFY(!watch_->isWatching());
        offer(QClipboard::Clipboard, "photoLate");
        handOverMarker();
        QCOMPARE(handOvers(), QStringList{"Early"});
    }

    void copyFromWithinTheProgramIsAHandOver() {
        watch_->start();
        QGuiApplication::clipboard()->setText("photoSelf");
        QCOMPARE(edit_->text(), "Self");
    }

    void ownerThatNeverAnswersKeepsTheBoxAndTheProgramGoesOn() {
        observer_->stop();  // one read of the silent owner per notice is enough
        watch_->start();
        handedOver_.clear();
        edit_->setText("kept");
        QProcess& owner = startClient("/usr/bin/python3",
                                      {VANTREL_SOURCE_DIR "/tests/clipboard/unanswering_owner.py"});
        QVERIFY(owner.waitForReadyRead(kWaitMs));
        QCOMPARE(owner.readLine().trimmed(), "owner");
        // Any notice from now on makes the watch ask the silent owner.
        QSignalSpy notices(QGuiApplication::clipboard(), &QClipboard::changed);
        QVERIFY(notices.wait(kSilentOwnerWaitMs));
        QCOMPARE(edit_->text(), "kept");
        startXclip(QClipboard::Clipboard, "photoAfter");
        QTRY_COMPARE_WITH_TIMEOUT(edit_->text(), "After", kSilentOwnerWaitMs);
        QCOMPARE(handOvers(), QStringList{"After"});
    }
};

QTEST_MAIN(ClipboardWatchTest)
#include "clipboardwatch_test.moc"
