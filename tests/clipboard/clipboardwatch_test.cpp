// SPDX-License-Identifier: MIT
#include "clipboard/clipboardwatch.h"

#include <QApplication>
#include <QClipboard>
#include <QElapsedTimer>
#include <QLineEdit>
#include <QMenu>
#include <QMessageBox>
#include <QProcess>
#include <QTimer>
#include <QtTest>
#include <memory>
#include <vector>

#include "clipboard/bounded_paste.h"

using vantrel::clipboard::BoundedPaste;
using vantrel::clipboard::ClipboardWatch;

namespace {
constexpr int kWaitMs = 10000;

// The longest pause of the event loop while it runs, in ms.
class Pulse {
public:
    Pulse() {
        clock_.start();
        QObject::connect(&timer_, &QTimer::timeout, [this] {
            longestGap_ = std::max(longestGap_, clock_.elapsed() - lastTick_);
            lastTick_ = clock_.elapsed();
        });
        timer_.start(20);
    }
    qint64 longestGap() const { return std::max(longestGap_, clock_.elapsed() - lastTick_); }

private:
    QElapsedTimer clock_;
    QTimer timer_;
    qint64 lastTick_ = 0, longestGap_ = 0;
};

// The ways an operator pastes into a line edit.
void pasteInto(QLineEdit* edit, const QString& way) {
    if (way == "Ctrl+V") {
        QTest::keyClick(edit, Qt::Key_V, Qt::ControlModifier);
    } else if (way == "Shift+Insert") {
        QTest::keyClick(edit, Qt::Key_Insert, Qt::ShiftModifier);
    } else if (way == "middle button") {
        // At the end of the text, where the press puts the cursor.
        QTest::mouseClick(edit, Qt::MiddleButton, {},
                          QPoint(edit->width() - 4, edit->height() / 2));
    } else {
        QContextMenuEvent open(QContextMenuEvent::Mouse, QPoint(4, 4),
                               edit->mapToGlobal(QPoint(4, 4)));
        QApplication::sendEvent(edit, &open);
        auto* menu = edit->findChild<QMenu*>("qt_edit_menu");
        QVERIFY(menu);
        for (QAction* action : menu->actions()) {
            if (action->text().startsWith(QLineEdit::tr("&Paste"))) {
                QVERIFY(action->isEnabled());
                action->trigger();
            }
        }
        menu->close();
    }
}

}  // namespace

// Other programs offering texts: xclip, and a scripted owner that answers late or never, as
// real X clients on the test's own Xvfb. Every wait here runs the event loop.
class ClipboardWatchTest : public QObject {
    Q_OBJECT

private:
    QLineEdit* edit_ = nullptr;
    ClipboardWatch* watch_ = nullptr;
    QStringList handedOver_;
    std::vector<std::unique_ptr<QProcess>> clients_;

    QProcess& startClient(const QString& program, const QStringList& args,
                          QProcess::ProcessChannelMode channels = QProcess::SeparateChannels) {
        auto& p = clients_.emplace_back(std::make_unique<QProcess>());
        p->setProcessChannelMode(channels);
        p->start(program, args);
        if (!p->waitForStarted(kWaitMs)) qFatal("cannot start %s", qPrintable(program));
        return *p;
    }

    // xclip -quiet stays in the foreground and serves the selection until another client takes
    // it over or it is killed.
    void startXclip(QClipboard::Mode mode, const QByteArray& bytes) {
        QProcess& xclip = startClient(
            "xclip",
            {"-quiet", "-selection", mode == QClipboard::Clipboard ? "clipboard" : "primary"});
        xclip.write(bytes);
        xclip.closeWriteChannel();
    }

    // Returns once xclip owns the selection, so that later offers come after this one.
    void offer(QClipboard::Mode mode, const QString& text) {
        startXclip(mode, text.toUtf8());
        QTRY_COMPARE_WITH_TIMEOUT(QGuiApplication::clipboard()->text(mode), text, kWaitMs);
    }

    static QByteArray nextLine(QProcess& p, int timeoutMs = kWaitMs) {
        QElapsedTimer waited;
        waited.start();
        while (!p.canReadLine() && waited.elapsed() < timeoutMs) QTest::qWait(10);
        return p.readLine().trimmed();
    }

    // tests/clipboard/scripted_owner.py; returns once it owns CLIPBOARD.
    QProcess& startOwner(const QStringList& args) {
        QProcess& owner =
            startClient("/usr/bin/python3",
                        QStringList{VANTREL_SOURCE_DIR "/tests/clipboard/scripted_owner.py"} + args,
                        QProcess::ForwardedErrorChannel);
        if (nextLine(owner) != "owner") qFatal("the scripted owner did not start");
        return owner;
    }

    // Returns once every change offered before has been through the watch.
    void handOverMarker() {
        offer(QClipboard::Clipboard, "photoMarker");
        QTRY_VERIFY_WITH_TIMEOUT(handedOver_.contains("Marker"), kWaitMs);
    }

private slots:
    void init() {
        edit_ = new QLineEdit;
        edit_->setObjectName("Edit1");
        edit_->show();
        handedOver_.clear();
        watch_ = new ClipboardWatch(edit_);
        connect(watch_, &ClipboardWatch::nameHandedOver, edit_, &QLineEdit::setText);
        connect(watch_, &ClipboardWatch::nameHandedOver, this,
                [this](const QString& name) { handedOver_ << name; });
    }

    void cleanup() {
        for (auto& p : clients_) {
            p->kill();  // by its PID
            p->waitForFinished(kWaitMs);
        }
        clients_.clear();
        QGuiApplication::clipboard()->clear();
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
        startXclip(QClipboard::Clipboard, clipboard.toUtf8());
        QTRY_COMPARE_WITH_TIMEOUT(edit_->text(), name, kWaitMs);
    }

    void leavesTheBoxForOtherTextAndForPrimary() {
        offer(QClipboard::Clipboard, "photoFirst");
        watch_->start();
        QTRY_COMPARE_WITH_TIMEOUT(edit_->text(), "First", kWaitMs);
        // Each of these is read to its end before the next change comes.
        for (const char* text : {"Photo capital", " photo blank", "phot"}) {
            QProcess& owner = startOwner({"--text", text});
            QCOMPARE(nextLine(owner), "answered TARGETS");
            QCOMPARE(nextLine(owner), "answered UTF8_STRING");
        }
        offer(QClipboard::Clipboard, "photoSecond");
        QTRY_COMPARE_WITH_TIMEOUT(edit_->text(), "Second", kWaitMs);
        QCOMPARE(handedOver_, (QStringList{"First", "Second"}));
        // A PRIMARY change must neither be read nor make the watch read CLIPBOARD again.
        handedOver_.clear();
        offer(QClipboard::Selection, "photoPrimary");
        handOverMarker();
        QCOMPARE(handedOver_, QStringList{"Marker"});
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
        QTRY_COMPARE_WITH_TIMEOUT(edit_->text(), "Early", kWaitMs);
        watch_->stop();
        QVERIFY(!watch_->isWatching());
        // A watch of its own tells when the change has been seen.
        ClipboardWatch observer;
        QStringList observed;
        connect(&observer, &ClipboardWatch::nameHandedOver,
                [&](const QString& name) { observed << name; });
        observer.start();
        offer(QClipboard::Clipboard, "photoLate");
        QTRY_VERIFY_WITH_TIMEOUT(observed.contains("Late"), kWaitMs);
        QCOMPARE(handedOver_, QStringList{"Early"});
        watch_->start();
        QTRY_COMPARE_WITH_TIMEOUT(handedOver_, (QStringList{"Early", "Late"}), kWaitMs);
    }

    void copyFromWithinTheProgramIsAHandOver() {
        watch_->start();
        QGuiApplication::clipboard()->setText("photoSelf");
        QTRY_COMPARE_WITH_TIMEOUT(edit_->text(), "Self", kWaitMs);
    }

    // An owner that never answers: the window goes on (its event loop never stalls), and the
    // next change is read at once instead of after the silent owner's 5 s.
    void silentOwnerHoldsNothingUp() {
        watch_->start();
        edit_->setText("kept");
        QElapsedTimer clock;
        clock.start();
        qint64 lastTick = 0, longestGap = 0;
        QTimer pulse;
        connect(&pulse, &QTimer::timeout, [&] {
            longestGap = std::max(longestGap, clock.elapsed() - lastTick);
            lastTick = clock.elapsed();
        });
        pulse.start(20);
        startOwner({"--silent"});
        QCOMPARE(edit_->text(), "kept");
        QElapsedTimer sinceSilent;
        sinceSilent.start();
        startXclip(QClipboard::Clipboard, "photoAfter");
        QTRY_COMPARE_WITH_TIMEOUT(edit_->text(), "After", kWaitMs);
        QVERIFY2(sinceSilent.elapsed() < 3000, qPrintable(QString::number(sinceSilent.elapsed())));
        QVERIFY2(longestGap < 1000, qPrintable(QString::number(longestGap)));
        QCOMPARE(handedOver_, QStringList{"After"});
    }

    // The 5 s bound holds for the whole read: the list of formats and the text together.
    void ownerGetsFiveSecondsInAll_data() {
        QTest::addColumn<QString>("delay");  // before each of its two answers
        QTest::addColumn<QStringList>("handedOver");
        QTest::newRow("3 s in all") << "1.5" << QStringList{"InTime", "Marker"};
        QTest::newRow("6 s in all, each answer within 5 s") << "3" << QStringList{"Marker"};
    }

    void ownerGetsFiveSecondsInAll() {
        QFETCH(QString, delay);
        QFETCH(QStringList, handedOver);
        watch_->start();
        QProcess& owner =
            startOwner({"--text", "photoInTime", "--targets-delay", delay, "--text-delay", delay});
        QCOMPARE(nextLine(owner, 2 * kWaitMs), "answered TARGETS");
        QCOMPARE(nextLine(owner, 2 * kWaitMs), "answered UTF8_STRING");
        handOverMarker();
        QCOMPARE(handedOver_, handedOver);
    }

    void readsTextOfferedAsCompoundTextOnly() {
        watch_->start();
        // Xlib's own encoder: GB 2312, the Latin-1 right half, Greek, a UTF-8 segment.
        QProcess& owner = startOwner({"--formats", "COMPOUND_TEXT", "--text", "photo张三é Ω😀"});
        QTRY_COMPARE_WITH_TIMEOUT(edit_->text(), QStringLiteral("张三é Ω😀"), kWaitMs);
        QCOMPARE(nextLine(owner), "answered TARGETS");
        QCOMPARE(nextLine(owner), "answered COMPOUND_TEXT");
    }

    // Each text format offered alone, answered in its own type or, for TEXT, in any of the
    // types a TEXT answer may have (TEXT itself too).
    void readsEachTextFormat_data() {
        QTest::addColumn<QString>("format");
        QTest::addColumn<QString>("clipboard");
        QTest::addColumn<QString>("name");
        const QString chinese = QStringLiteral("photo张三é"), latin1 = QStringLiteral("photoété");
        QTest::newRow("UTF8_STRING") << "UTF8_STRING" << chinese << QStringLiteral("张三é");
        QTest::newRow("text/plain;charset=utf-8")
            << "text/plain;charset=utf-8" << chinese << QStringLiteral("张三é");
        QTest::newRow("text/plain") << "text/plain" << chinese << QStringLiteral("张三é");
        QTest::newRow("COMPOUND_TEXT") << "COMPOUND_TEXT" << chinese << QStringLiteral("张三é");
        QTest::newRow("STRING") << "STRING" << latin1 << QStringLiteral("été");
        QTest::newRow("TEXT typed TEXT") << "TEXT" << chinese << QStringLiteral("张三é");
        QTest::newRow("TEXT typed STRING") << "TEXT:STRING" << latin1 << QStringLiteral("été");
        QTest::newRow("TEXT typed UTF8_STRING")
            << "TEXT:UTF8_STRING" << chinese << QStringLiteral("张三é");
        QTest::newRow("TEXT typed COMPOUND_TEXT")
            << "TEXT:COMPOUND_TEXT" << chinese << QStringLiteral("张三é");
    }

    void readsEachTextFormat() {
        QFETCH(QString, format);
        QFETCH(QString, clipboard);
        QFETCH(QString, name);
        watch_->start();
        QProcess& owner = startOwner({"--formats", format, "--text", clipboard});
        QTRY_COMPARE_WITH_TIMEOUT(edit_->text(), name, kWaitMs);
        QCOMPARE(nextLine(owner), "answered TARGETS");
        QCOMPARE(nextLine(owner), "answered " + format.section(u':', 0, 0).toUtf8());
    }

    // xclip -t TEXT answers in type TEXT with the bytes it was given: UTF-8 when they are, else
    // Latin-1.
    void readsXclipsTextTarget_data() {
        QTest::addColumn<QByteArray>("bytes");
        QTest::addColumn<QString>("name");
        QTest::newRow("ascii") << QByteArray("photoT2") << QStringLiteral("T2");
        QTest::newRow("utf-8") << QStringLiteral("photo张三é").toUtf8() << QStringLiteral("张三é");
        QTest::newRow("latin-1") << QByteArray("photo\xe9t\xe9") << QStringLiteral("été");
    }

    void readsXclipsTextTarget() {
        QFETCH(QByteArray, bytes);
        QFETCH(QString, name);
        edit_->setText("typed");
        watch_->start();
        QProcess& xclip = startClient("xclip", {"-quiet", "-selection", "clipboard", "-t", "TEXT"});
        xclip.write(bytes);
        xclip.closeWriteChannel();
        QTRY_COMPARE_WITH_TIMEOUT(edit_->text(), name, kWaitMs);
    }

    // Only an empty value ends a chunked transfer, not a notice that finds the property gone:
    // this owner writes each chunk in two changes of the property.
    void readsChunksWrittenInTwoChanges() {
        watch_->start();
        QProcess& owner = startOwner(
            {"--text", "photo" + QStringLiteral("0123456789").repeated(4), "--incr", "8"});
        QTRY_COMPARE_WITH_TIMEOUT(edit_->text(), QStringLiteral("0123456789").repeated(3), kWaitMs);
        QCOMPARE(nextLine(owner), "answered TARGETS");
        QCOMPARE(nextLine(owner), "answered UTF8_STRING");
        QCOMPARE(nextLine(owner), "sent chunks");
        QCOMPARE(handedOver_, QStringList{QStringLiteral("0123456789").repeated(3)});
    }

    // A paste goes in at the cursor, whole: the hand-over rule is the watch's, not the paste's.
    void pasteInsertsAtTheCursor_data() {
        QTest::addColumn<QString>("way");
        QTest::addColumn<QString>("text");
        QTest::newRow("Ctrl+V") << "Ctrl+V" << QStringLiteral("abphoto张三cd");
        QTest::newRow("Shift+Insert") << "Shift+Insert" << QStringLiteral("abphoto张三cd");
        QTest::newRow("context menu") << "context menu" << QStringLiteral("abphoto张三cd");
        QTest::newRow("middle button: PRIMARY") << "middle button" << QStringLiteral("abcdprimary");
    }

    void pasteInsertsAtTheCursor() {
        QFETCH(QString, way);
        QFETCH(QString, text);
        new BoundedPaste(edit_);
        offer(QClipboard::Clipboard, QStringLiteral("photo张三"));
        offer(QClipboard::Selection, QStringLiteral("primary"));
        edit_->setText("abcd");
        edit_->setCursorPosition(2);
        pasteInto(edit_, way);
        QTRY_COMPARE_WITH_TIMEOUT(edit_->text(), text, kWaitMs);
        // A selection is replaced, as by the edit's own paste.
        edit_->setSelection(0, 2);
        QTest::keyClick(edit_, Qt::Key_V, Qt::ControlModifier);
        QTRY_COMPARE_WITH_TIMEOUT(edit_->text(), QStringLiteral("photo张三") + text.mid(2),
                                  kWaitMs);
        edit_->undo();
        QCOMPARE(edit_->text(), text);
    }

    // An owner that never answers, or answers only with its formats: every way of pasting
    // returns at once, the window keeps painting and taking input, and nothing is pasted.
    void pasteHoldsNothingUp_data() {
        QTest::addColumn<QString>("way");
        QTest::addColumn<QStringList>("owner");
        const QStringList silent{"--silent"}, formatsOnly{"--text", "late", "--text-delay", "60"};
        QTest::newRow("Ctrl+V, silent owner") << "Ctrl+V" << silent;
        QTest::newRow("Ctrl+V, formats only") << "Ctrl+V" << formatsOnly;
        QTest::newRow("Shift+Insert, silent owner") << "Shift+Insert" << silent;
        QTest::newRow("context menu, silent owner") << "context menu" << silent;
        QTest::newRow("context menu, formats only") << "context menu" << formatsOnly;
        QTest::newRow("middle button, silent PRIMARY owner")
            << "middle button" << (silent + QStringList{"--selection", "PRIMARY"});
    }

    void pasteHoldsNothingUp() {
        QFETCH(QString, way);
        QFETCH(QStringList, owner);
        new BoundedPaste(edit_);
        startOwner(owner);
        edit_->setText("kept");
        edit_->end(false);
        const Pulse pulse;
        QElapsedTimer pasting;
        pasting.start();
        pasteInto(edit_, way);
        QVERIFY2(pasting.elapsed() < 1000, qPrintable(QString::number(pasting.elapsed())));
        QTest::keyClick(edit_, Qt::Key_Z);
        QCOMPARE(edit_->text(), "keptz");
        QTest::qWait(1500);
        QVERIFY2(pulse.longestGap() < 500, qPrintable(QString::number(pulse.longestGap())));
        QCOMPARE(edit_->text(), "keptz");
    }

    // A paste takes the text there when it was asked for: a newer paste replaces one still
    // waiting, and a new owner ends it with nothing (its text is not what was pasted).
    void pasteIsOfTheTextThereWhenAsked() {
        new BoundedPaste(edit_);
        startOwner({"--silent"});
        edit_->setText("kept");
        QTest::keyClick(edit_, Qt::Key_V, Qt::ControlModifier);
        QTest::keyClick(edit_, Qt::Key_V, Qt::ControlModifier);
        startOwner({"--text", "new"});  // QClipboard would wait for the silent one
        QTest::qWait(6000);             // past the silent owner's 5 s
        QCOMPARE(edit_->text(), "kept");
        QTest::keyClick(edit_, Qt::Key_V, Qt::ControlModifier);
        QTRY_COMPARE_WITH_TIMEOUT(edit_->text(), "keptnew", kWaitMs);
    }

    void readsATextTooLargeForOneTransfer() {
        watch_->start();
        // xclip sends more than its request size allows in chunks (INCR).
        const QByteArray text = "photo张三" + QByteArray(6 * 1024 * 1024, 'x');
        startXclip(QClipboard::Clipboard, text);
        QTRY_COMPARE_WITH_TIMEOUT(edit_->text(), QStringLiteral("张三") + QString(26, 'x'),
                                  kWaitMs);
    }
};

QTEST_MAIN(ClipboardWatchTest)
#include "clipboardwatch_test.moc"
