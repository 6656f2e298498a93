// SPDX-License-Identifier: MIT
// The outbox against a real FTP server that the tests stop and start: photos queued while it
// is down reach it once it is back, in order and once each; a process of its own takes over
// what the last one left, also after being killed during a retry or right after one, with its
// journal line kept; the pauses grow as set; an unreadable outbox file is kept aside. And the
// journal these runs write.
#include "outbox/outbox.h"

#include <gtest/gtest.h>
#include <signal.h>
#include <unistd.h>

#include <QCoreApplication>
#include <QDir>
#include <QElapsedTimer>
#include <QJsonArray>
#include <QJsonDocument>
#include <QJsonObject>
#include <QLoggingCategory>
#include <QProcess>
#include <QRegularExpression>
#include <QTemporaryDir>
#include <atomic>
#include <mutex>
#include <thread>

#include "base/error.h"
#include "outbox/journal.h"
#include "settings/deployment.h"
#include "tests/outbox/outbox_fixture.h"

using namespace vantrel::outbox;
using namespace vantrel::outbox::test;
using vantrel::upload::UploadOutcome;
using vantrel::upload::test::randomBytes;

namespace {

// Runs an outbox and its journal against a server that a test starts when it needs one, with the
// files on disk under one temporary folder. save() writes a photo, add() queues it with a failure
// reason, and waitUntil() waits for the retries to have their effect. The outcome is then read
// from up to three sides: the entries left in the outbox, the uploads the server recorded, and the
// journal lines read back from disk. Tests of a restart end one Outbox before the next opens the
// same folder. The journal's format and the deployment switches are tested last, without the
// fixture.
class OutboxTest : public ::testing::Test {
protected:
    // Declared first because the members below build their paths from it: members are initialised
    // in this order and destroyed in reverse, so the folder outlives the server and the journal.
    QTemporaryDir work;
    const QString state = work.path() + "/state/vantrel";
    // Constructed but not yet listening. Its request() can be handed to an outbox before start(),
    // which is how a test gets refused connections first and deliveries later on the same port.
    StationServer server{work.path() + "/server"};
    Journal journal{state};

    // QFile::open() does not create parent folders, so save() would fail without this one.
    void SetUp() override { ASSERT_TRUE(QDir().mkpath(work.path() + "/photos")); }

    // A photo as the save leaves it in the photo folder and hands it to the upload.
    Photo save(const QByteArray& name, const QByteArray& content) {
        // Saving twice under one name truncates the file, so a Photo returned earlier then stands
        // for the newer bytes. The file is flushed and closed as the function returns, before a
        // caller can queue it.
        const QString path = work.path() + "/photos/" + QString::fromUtf8(name) + ".jpg";
        QFile file(path);
        EXPECT_TRUE(file.open(QIODevice::WriteOnly | QIODevice::Truncate));
        file.write(content);
        return {QString::fromUtf8(name), path, name + ".jpg"};
    }
    // The marker keeps a lost photo from comparing equal to an empty file on the server.
    static QByteArray content(const Photo& photo) {
        QFile file(photo.path);
        return file.open(QIODevice::ReadOnly) ? file.readAll() : QByteArray("<missing>");
    }

    // Reads the journal from disk again on every call, so it can serve as a condition in
    // waitUntil(). An empty name matches the lines of all photos.
    QList<QJsonObject> lines(const QString& event, const QString& name = {}) const {
        QList<QJsonObject> found;
        for (const QJsonObject& line : journalLines(state))
            if (line["event"] == event && (name.isEmpty() || line["name"] == name))
                found.append(line);
        return found;
    }

    // Keeps the order of entries(), so a comparison with the result checks the order of the queue
    // as well as its content.
    static QStringList names(const Outbox& outbox) {
        QStringList names;
        for (const Entry& e : outbox.entries()) names << e.photo.name;
        return names;
    }

    // The outbox of a process of its own, in xdg/vantrel.
    QProcess* startProcess(const QString& xdg) {
        auto* process = new QProcess;
        // Starts from the test's own environment so that the state folder is the one thing that
        // differs for the child.
        QProcessEnvironment environment = QProcessEnvironment::systemEnvironment();
        environment.insert(QStringLiteral("XDG_STATE_HOME"), xdg);
        process->setProcessEnvironment(environment);
        process->setProcessChannelMode(QProcess::ForwardedChannels);
        // The child gives up after 20 s with exit code 1. Callers wait 30 s for it, so a delivery
        // that fails shows as an exit code and not as a wait that ran out.
        process->start(QStringLiteral(OUTBOX_PROCESS),
                       {QString::number(server.port()), QStringLiteral("20000")});
        EXPECT_TRUE(process->waitForStarted(5000));
        // The fixture owns the process from here; callers get a plain pointer and must not delete
        // it. EXPECT_TRUE above does not return, so a process that failed to start is owned too.
        processes_.emplace_back(process);
        return process;
    }

private:
    // Declared last and so destroyed first: the QProcess destructor kills a child that still runs,
    // before the server and the folder it works on go.
    std::vector<std::unique_ptr<QProcess>> processes_;
};

// The pauses the outbox schedules while it lives, as its log gives them ("next try in 0.2 s"),
// each with the moment it was scheduled.
class ScheduledPauses {
public:
    struct Pause {
        QDateTime at;
        qint64 ms;
    };
    ScheduledPauses() {
        QLoggingCategory::setFilterRules(QStringLiteral("vantrel.outbox.info=true"));
        const std::lock_guard lock(mutex_);
        pauses_.clear();
        previous_ = qInstallMessageHandler(&ScheduledPauses::take);
    }
    ~ScheduledPauses() { qInstallMessageHandler(previous_); }
    ScheduledPauses(const ScheduledPauses&) = delete;
    ScheduledPauses& operator=(const ScheduledPauses&) = delete;

    QList<Pause> pauses() const {
        const std::lock_guard lock(mutex_);
        return pauses_;
    }

private:
    static void take(QtMsgType type, const QMessageLogContext& context, const QString& text) {
        static const QRegularExpression next(QStringLiteral("next try in ([0-9.]+) s$"));
        const QDateTime now = QDateTime::currentDateTime();
        if (const auto match = next.match(text);
            match.hasMatch() && qstrcmp(context.category, "vantrel.outbox") == 0) {
            const std::lock_guard lock(mutex_);
            pauses_.append({now, qRound64(match.captured(1).toDouble() * 1000)});
        }
        if (previous_) previous_(type, context, text);
    }
    static inline std::mutex mutex_;
    static inline QList<Pause> pauses_;
    static inline QtMessageHandler previous_ = nullptr;
};

// Queued together, or each after the one before it has been retried (as a slow station saves
// them): they are tried a different number of times then, and still arrive oldest first.
class PhotosQueuedWhileTheServerIsDown : public OutboxTest,
                                         public ::testing::WithParamInterface<bool> {};
INSTANTIATE_TEST_SUITE_P(Outbox, PhotosQueuedWhileTheServerIsDown, ::testing::Values(false, true),
                         [](const auto& info) {
                             return info.param ? "InLaterPasses" : "Together";
                         });

TEST_P(PhotosQueuedWhileTheServerIsDown, ArriveOnceEachInOrderWhenItIsBack) {
    const bool inLaterPasses = GetParam();
    QList<Photo> photos;
    {
        Outbox outbox(state, &journal, {100ms, 400ms});
        outbox.setServer(server.request());  // not started yet: every try is refused
        for (int i = 1; i <= 3; ++i) {
            photos << save("photo-" + QByteArray::number(i), randomBytes(30'000 + i));
            outbox.add(photos.last(), QStringLiteral("connection failed: Connection refused"));
            if (inLaterPasses) {
                ASSERT_TRUE(waitUntil(
                    [&] { return !lines("retried", photos.last().name).isEmpty(); }, 60s));
            }
        }
        // Each is tried again while the server is down, and stays.
        ASSERT_TRUE(waitUntil(
            [&] {
                const QList<Entry> entries = outbox.entries();
                return std::all_of(entries.begin(), entries.end(),
                                   [](const Entry& e) { return e.tries >= 3; });
            },
            60s));
        EXPECT_EQ(outbox.count(), 3);
        EXPECT_TRUE(outbox.entries()[0].lastFailure.startsWith("connection failed"));

        // The server comes back between two passes.
        auto hold = holdBetweenPasses(outbox, state);
        ASSERT_TRUE(hold);
        server.start();
        ASSERT_TRUE(server.ready());
        hold.reset();
        ASSERT_TRUE(waitUntil([&] { return outbox.count() == 0; }, 60s));
    }
    EXPECT_EQ(server.stored(), (QByteArrayList{"photo-1.jpg", "photo-2.jpg", "photo-3.jpg"}));
    for (const Photo& p : photos) EXPECT_EQ(server.file(p.remoteName), content(p));
    {
        Outbox reopened(state, nullptr);
        EXPECT_EQ(reopened.count(), 0);
    }

    // One line per event, each with the file's hash as sha256sum gives it.
    const QRegularExpression isoWithOffset(
        QStringLiteral("^\\d{4}-\\d\\d-\\d\\dT\\d\\d:\\d\\d:\\d\\d\\.\\d{3}[+-]\\d\\d:\\d\\d$"));
    const QList<QJsonObject> all = journalLines(state);
    for (const QJsonObject& line : all) {
        EXPECT_TRUE(isoWithOffset.match(line["time"].toString()).hasMatch())
            << line["time"].toString().toStdString();
        const QString path = work.path() + "/photos/" + line["name"].toString() + ".jpg";
        EXPECT_EQ(line["path"].toString(), path);
        EXPECT_EQ(line["sha256"].toString().toLatin1(), sha256sum(path));
        EXPECT_EQ(line["size"].toInteger(), QFileInfo(path).size());
    }
    for (const Photo& p : photos) {
        EXPECT_EQ(lines("queued", p.name).size(), 1);
        EXPECT_EQ(lines("uploaded", p.name).size(), 1);
        const auto failed = lines("upload-failed", p.name);
        EXPECT_GE(failed.size(), 2);
        EXPECT_EQ(lines("retried", p.name).size(), failed.size() + 1);
        EXPECT_TRUE(failed[0]["reason"].toString().contains("connection failed"));
    }
    EXPECT_EQ(lines("uploaded").size() + lines("upload-failed").size() + lines("retried").size() +
                  lines("queued").size(),
              all.size());
    QFile file(journal.fileFor(QDate::currentDate()));
    ASSERT_TRUE(file.open(QIODevice::ReadOnly));
    EXPECT_FALSE(file.readAll().contains(kPassword));
}

TEST_F(OutboxTest, ANewerSaveReplacesItsEntryADeletedPhotoGoesAndAnUploadElsewhereCallsTheRest) {
    Outbox outbox(state, &journal, {10min, 10min});  // no pass of its own during the test
    outbox.setServer(server.request());
    const Photo a = save("a", "first");
    outbox.add(a, "reply timed out");
    const quint64 first = outbox.entries().value(0).id;
    // Writes new bytes to the same path, so a, taken before, can be queued again as the newer
    // save.
    save("a", "second");
    outbox.add(a, "PASS answered with 530");
    ASSERT_EQ(outbox.count(), 1);
    // A new id shows that the old entry was replaced and not edited in place.
    EXPECT_NE(outbox.entries()[0].id, first);
    EXPECT_EQ(outbox.entries()[0].lastFailure, "PASS answered with 530");

    const Photo b = save("b", "b");
    const Photo c = save("c", "c");
    outbox.add(b, "r");
    outbox.add(c, "r");
    ASSERT_TRUE(QFile::remove(b.path));
    // Takes out b, whose file is gone, and leaves the others in their order.
    outbox.dropMissing();
    EXPECT_EQ(names(outbox), (QStringList{"a", "c"}));

    // The operator's own upload of c went through: the server answers again, so the rest is
    // tried at once, long before the pause is over.
    server.start();
    // No upload of c is made in this test; the call alone reports it. Its waiting entry is dropped
    // by remote name, which is why the server ends up with a.jpg and no c.jpg.
    outbox.delivered(c.remoteName);
    // 5 s against a pause of 10 min: a timer of the outbox cannot explain this upload, so
    // delivered() must have started it.
    ASSERT_TRUE(waitUntil([&] { return !lines("uploaded", "a").isEmpty(); }, 5s));
    EXPECT_EQ(outbox.count(), 0);
    EXPECT_EQ(server.stored(), QByteArrayList{"a.jpg"});
    EXPECT_EQ(server.file("a.jpg"), "second");

    const QList<QJsonObject> dropped = lines("dropped");
    // In the order of the calls above: the second add() of a, dropMissing() for b, delivered() for
    // c.
    ASSERT_EQ(dropped.size(), 3);
    EXPECT_EQ(dropped[0]["name"], "a");
    EXPECT_EQ(dropped[0]["reason"], "replaced by a newer save");
    EXPECT_EQ(dropped[1]["name"], "b");
    EXPECT_EQ(dropped[1]["reason"], "photo file missing");
    // isNull() is false for an absent key, so the field has to be there with a JSON null.
    EXPECT_TRUE(dropped[1]["sha256"].isNull());
    EXPECT_EQ(dropped[2]["name"], "c");
    EXPECT_EQ(dropped[2]["reason"], "a newer save was uploaded");
    EXPECT_EQ(lines("uploaded", "a").value(0)["sha256"].toString().toLatin1(), sha256sum(a.path));
}

TEST_F(OutboxTest, ThePhotoFileGoneBeforeItsRetryIsDroppedNotRetried) {
    Outbox outbox(state, &journal, {50ms, 50ms});
    const Photo p = save("gone", "x");
    outbox.add(p, "r");
    ASSERT_TRUE(QFile::remove(p.path));
    // The server is up, so an empty stored() below cannot come from a refused connection.
    server.start();
    outbox.setServer(server.request());
    ASSERT_TRUE(waitUntil([&] { return !lines("dropped", "gone").isEmpty(); }));
    EXPECT_EQ(outbox.count(), 0);
    EXPECT_TRUE(server.stored().isEmpty());
    // The missing file has to be noticed before the try is journalled, or a "retried" line would
    // stand here.
    EXPECT_TRUE(lines("retried").isEmpty());
}

// The pauses as scheduled, and each try begun no sooner than its pause after the add or the
// pass before it ended. A slow try (a busy disk) makes the pass longer, not the pause.
TEST_F(OutboxTest, PausesDoubleFromTheFirstUpToTheLongest) {
    const ScheduledPauses scheduled;
    Outbox outbox(state, &journal, {200ms, 1600ms});
    outbox.setServer(server.request());  // never started: every try is refused at once
    QList<QDateTime> ended{QDateTime::currentDateTime()};
    outbox.add(save("p", "x"), "connection failed");
    ASSERT_TRUE(waitUntil([&] { return lines("retried").size() >= 6; }, 30s));

    const QList<ScheduledPauses::Pause> pauses = scheduled.pauses();
    const QList<QJsonObject> retried = lines("retried");
    for (const QJsonObject& line : lines("upload-failed"))  // each before its pass's pause
        ended << QDateTime::fromString(line["time"].toString(), Qt::ISODateWithMs);
    const qint64 expected[] = {200, 400, 800, 1600, 1600, 1600};
    ASSERT_GE(pauses.size(), 6);
    ASSERT_GE(ended.size(), 6);
    for (int i = 0; i < 6; ++i) {
        SCOPED_TRACE(i);
        EXPECT_EQ(pauses[i].ms, expected[i]);
        const QDateTime started =
            QDateTime::fromString(retried[i]["time"].toString(), Qt::ISODateWithMs);
        EXPECT_GE(ended[i].msecsTo(started), expected[i] - 1);  // whole milliseconds
        // After a pass nothing but the wake-up lies between the pause and the try (the first
        // may also wait for the add's write of the outbox file).
        if (i > 0) {
            EXPECT_LT(pauses[i].at.msecsTo(started), expected[i] + 1000);
        }
    }
}

TEST_F(OutboxTest, TheOperatorsUploadStopsARetryUnderWayAndNoneStartsBesideIt) {
    server.start(10'000);  // a 30 KB photo takes about three seconds
    // With pauses this long, passes come from retryNow() and delivered() and not from the timer.
    Outbox outbox(state, &journal, {10min, 10min});
    const Photo a = save("a", randomBytes(30'000));
    const Photo b = save("b", randomBytes(30'001));
    outbox.add(a, "r");
    outbox.add(b, "r");
    outbox.setServer(server.request());
    outbox.retryNow();
    // The server lists a file once its transfer has begun, not when it is complete. That is why
    // a.jpg appears here although it is about to be stopped, and twice in the final list.
    ASSERT_TRUE(waitUntil([&] { return server.stored().contains("a.jpg"); }));
    {
        const Outbox::Hold hold(outbox);
        // The retry of a stops at once, a failed try, and b, due now, waits.
        ASSERT_TRUE(waitUntil([&] { return outbox.idle(); }, 2s));
        EXPECT_EQ(names(outbox), (QStringList{"a", "b"}));
        // The failed upload before add() is the first try and the stopped retry the second.
        EXPECT_EQ(outbox.entries()[0].tries, 2);
        EXPECT_EQ(outbox.entries()[0].lastFailure, "stopped for the operator's upload");
        vantrel::upload::UploadRequest own = server.request();
        own.localFile = save("own", "the operator's photo").path;
        own.remoteName = "own.jpg";
        // Runs to its end while the hold lives; the list after it would show b.jpg if a retry had
        // started alongside.
        EXPECT_EQ(vantrel::upload::uploadFile(own), UploadOutcome::Success);
        EXPECT_EQ(server.stored(), (QByteArrayList{"a.jpg", "own.jpg"}));
        // own.jpg matches no waiting entry, so nothing is dropped; the call brings the next pass
        // forward, which would otherwise be 10 min away.
        outbox.delivered(own.remoteName);  // as the station does: the rest go at once
    }
    ASSERT_TRUE(waitUntil([&] { return outbox.count() == 0; }, 20s));
    // b, which had not been tried yet, goes before a, whose stopped try is made up for last.
    EXPECT_EQ(server.stored(), (QByteArrayList{"a.jpg", "own.jpg", "b.jpg", "a.jpg"}));
    // The second transfer of a.jpg must have replaced the part left by the stopped one.
    for (const Photo& p : {a, b}) EXPECT_EQ(server.file(p.remoteName), content(p));
    const QList<QJsonObject> failed = lines("upload-failed", "a");
    ASSERT_EQ(failed.size(), 1);
    EXPECT_EQ(failed[0]["reason"], "stopped for the operator's upload");
}

TEST_F(OutboxTest, ClosingTheOutboxStopsARetryUnderWayAndKeepsThePhotoForTheNextStart) {
    server.start(10'000);
    // Lives outside the block and is started as its last statement, so it measures the destructor
    // of the outbox. Letting the transfer finish would take about three seconds, more than the
    // 2000 ms allowed.
    QElapsedTimer closing;
    {
        Outbox outbox(state, &journal, {10min, 10min});
        outbox.add(save("a", randomBytes(30'000)), "r");
        outbox.setServer(server.request());
        outbox.retryNow();
        ASSERT_TRUE(waitUntil([&] { return server.stored().contains("a.jpg"); }));
        closing.start();
    }
    EXPECT_LT(closing.elapsed(), 2000);
    Outbox reopened(state, nullptr, {10min, 10min});
    ASSERT_EQ(names(reopened), QStringList{"a"});
    EXPECT_EQ(reopened.entries()[0].tries, 2);
    EXPECT_EQ(reopened.entries()[0].lastFailure, "stopped as the program ended");
    // The destructor writes this line itself, so the journal must outlive the outbox.
    EXPECT_EQ(lines("upload-failed", "a").value(0)["reason"], "stopped as the program ended");
}

TEST_F(OutboxTest, AProcessOfItsOwnDeliversWhatTheLastOneLeft) {
    const QString xdg = work.path() + "/xdg";
    QList<Photo> photos;
    {
        // The child finds its state folder as XDG_STATE_HOME plus "/vantrel", so the outbox is
        // filled there and not in the fixture's state.
        Outbox outbox(xdg + "/vantrel", nullptr, {10min, 10min});  // ends before any retry
        for (const char* name : {"x", "y", "z"}) {
            photos << save(name, randomBytes(20'000 + photos.size()));
            outbox.add(photos.last(), "connection failed");
        }
    }
    server.start();
    QProcess* next = startProcess(xdg);
    ASSERT_TRUE(next->waitForFinished(30'000));
    EXPECT_EQ(next->exitCode(), 0);
    EXPECT_EQ(server.stored(), (QByteArrayList{"x.jpg", "y.jpg", "z.jpg"}));
    for (const Photo& p : photos) EXPECT_EQ(server.file(p.remoteName), content(p));
}

TEST_F(OutboxTest, AProcessKilledDuringARetryLosesNoPhotoAndSendsNoConfirmedOneAgain) {
    const QString xdg = work.path() + "/xdg";
    QList<Photo> photos;
    {
        Outbox outbox(xdg + "/vantrel", nullptr);
        for (const char* name : {"a", "b", "c"}) {
            photos << save(name, randomBytes(30'000 + photos.size()));
            outbox.add(photos.last(), "connection failed");
        }
    }
    server.start(10'000);  // about two seconds a photo: the kill lands inside b's retry
    QProcess* killed = startProcess(xdg);
    // b.jpg in the list means that its transfer has begun and that a, sent before it, is done.
    ASSERT_TRUE(waitUntil([&] { return server.stored().contains("b.jpg"); }, 20s));
    ::kill(pid_t(killed->processId()), SIGKILL);
    // SIGKILL cannot be caught, so no destructor runs and the file stays as the last write left
    // it. Waiting for the end makes sure that no second process has the outbox when it is opened
    // below.
    ASSERT_TRUE(killed->waitForFinished(5000));
    {
        // a was confirmed and is out; b, under way, and c wait.
        Outbox left(xdg + "/vantrel", nullptr);
        EXPECT_EQ(names(left), (QStringList{"b", "c"}));
    }

    // Marks the place in the server's record, so that stored(before) leaves out b's interrupted
    // first transfer.
    const qsizetype before = server.events().size();
    QProcess* next = startProcess(xdg);
    ASSERT_TRUE(next->waitForFinished(30'000));
    EXPECT_EQ(next->exitCode(), 0);
    EXPECT_EQ(server.stored(before), (QByteArrayList{"b.jpg", "c.jpg"}));
    // Counts over both processes: the confirmed photo was not sent a second time.
    EXPECT_EQ(server.stored().count("a.jpg"), 1);
    for (const Photo& p : photos) EXPECT_EQ(server.file(p.remoteName), content(p));
}

// The retry's "uploaded" line is on disk before its entry leaves the outbox file, so no end of
// the program in between loses it (the photo is sent again instead, the same bytes). strace
// holds the process in the journal write after the try's "retried" line, and the process is
// killed the moment the outbox file no longer holds the photo.
TEST_F(OutboxTest, AProcessKilledOnceARetryIsOutOfTheOutboxFileHasJournalledItsUpload) {
    const QString xdg = work.path() + "/state";  // the process's journal is the fixture's
    const Photo a = save("a", randomBytes(20'000));
    {
        Outbox outbox(state, nullptr, {10min, 10min});
        outbox.add(a, "connection failed");
    }
    const auto queued = [&] {
        QFile file(state + "/outbox.json");
        if (!file.open(QIODevice::ReadOnly)) return true;
        const QJsonArray entries = QJsonDocument::fromJson(file.readAll())["entries"].toArray();
        return std::any_of(entries.begin(), entries.end(),
                           [](const QJsonValue& e) { return e["name"] == QLatin1String("a"); });
    };
    ASSERT_TRUE(queued());
    server.start();

    QProcess process;
    QProcessEnvironment environment = QProcessEnvironment::systemEnvironment();
    environment.insert(QStringLiteral("XDG_STATE_HOME"), xdg);
    process.setProcessEnvironment(environment);
    process.setProcessChannelMode(QProcess::ForwardedChannels);
    process.setChildProcessModifier([] { ::setpgid(0, 0); });  // strace and the outbox die as one
    process.start(QStringLiteral("strace"),
                  {"-f", "-qq", "-o", "/dev/null", "-P", journal.fileFor(QDate::currentDate()),
                   "-e", "trace=openat", "-e", "inject=openat:delay_enter=5s:when=2",
                   QStringLiteral(OUTBOX_PROCESS), QString::number(server.port()), "60000"});
    ASSERT_TRUE(process.waitForStarted(5000));
    ASSERT_TRUE(waitUntil([&] { return !queued(); }, 60s));
    ::kill(-pid_t(process.processId()), SIGKILL);
    ASSERT_TRUE(process.waitForFinished(10'000));

    EXPECT_EQ(server.stored(), QByteArrayList{"a.jpg"});
    const QList<QJsonObject> uploaded = lines("uploaded", "a");
    ASSERT_EQ(uploaded.size(), 1);
    EXPECT_EQ(uploaded[0]["sha256"].toString().toLatin1(), sha256sum(a.path));
}

// What the outbox file holds once uploading() has returned is what a crash or a power cut during
// the operator's upload leaves: the next start queues that photo, and only that one.
TEST_F(OutboxTest, APhotoWhoseUploadWasUnderWayWhenTheProgramEndedIsQueuedAtTheNextStart) {
    const Photo failed = save("failed", "f");
    const Photo uploaded = save("uploaded", "u");
    const Photo interrupted = save("interrupted", "i");
    {
        Outbox outbox(state, &journal, {10min, 10min});
        // The three photos show the ways an upload can go on from uploading(): add() ends it as
        // failed, delivered() ends it as done, and the third is left open when the outbox closes.
        outbox.uploading(failed);
        outbox.add(failed, "reply timed out");
        outbox.uploading(uploaded);
        outbox.delivered(uploaded.remoteName);
        outbox.uploading(interrupted);
        outbox.delivered("another.jpg");  // not this one's end
        EXPECT_EQ(names(outbox), QStringList{"failed"});
    }
    {
        Outbox next(state, &journal, {10min, 10min});
        EXPECT_FALSE(next.takeLoadError());
        ASSERT_EQ(names(next), (QStringList{"failed", "interrupted"}));
        const Entry e = next.entries()[1];
        EXPECT_EQ(e.photo.path, interrupted.path);
        EXPECT_EQ(e.photo.remoteName, interrupted.remoteName);
        // The interrupted upload counts as the first try, like one that failed.
        EXPECT_EQ(e.tries, 1);
        EXPECT_EQ(e.lastFailure, "the program ended during its upload");
        // The time is that of the photo file, not of the start that queued it.
        EXPECT_EQ(e.saved, QFileInfo(interrupted.path).lastModified());
        EXPECT_NE(e.id, next.entries()[0].id);
    }
    Outbox third(state, nullptr, {10min, 10min});
    // The second start has turned the open upload into an ordinary entry; had its mark stayed in
    // the file, this start would queue the photo again.
    EXPECT_EQ(names(third), (QStringList{"failed", "interrupted"}));
    EXPECT_EQ(lines("queued", "interrupted").size(), 1);
    EXPECT_EQ(lines("queued", "interrupted").value(0)["reason"],
              "the program ended during its upload");
    EXPECT_EQ(lines("queued", "interrupted").value(0)["sha256"].toString().toLatin1(),
              sha256sum(interrupted.path));
    EXPECT_TRUE(lines("queued", "uploaded").isEmpty());
}

// An upload that ended in "照片文件不存在!" has nothing to queue and leaves nothing for the next
// start to queue either.
TEST_F(OutboxTest, AnUploadWhosePhotoWasGoneLeavesNothingForTheNextStart) {
    const Photo gone = save("gone", "g");
    {
        Outbox outbox(state, &journal, {10min, 10min});
        outbox.uploading(gone);
        ASSERT_TRUE(QFile::remove(gone.path));
        outbox.uploadEnded(gone.remoteName);
    }
    Outbox next(state, &journal, {10min, 10min});
    EXPECT_EQ(next.count(), 0);
    EXPECT_TRUE(lines("queued").isEmpty());
}

TEST_F(OutboxTest, AnUnreadableOutboxFileIsReportedOnceKeptAsideAndANewOneStarted) {
    enum Kind { File, Folder, Pipe, Link };
    struct Case {
        const char* what;
        QByteArray content;
        Kind kind = File;
    };
    // A named pipe would hold the start in open(); a link is no file of the program's own.
    const Case cases[] = {
        {"cut short", "{\"nextId\": 2, \"entries\": [{\"id\": 1,"},
        {"not an outbox", "[1, 2]"},
        {"an entry without its file",
         "{\"nextId\": 2, \"entries\": [{\"id\": 1, \"name\": \"a\"}]}"},
        {"an upload under way without its file",
         "{\"nextId\": 1, \"entries\": [], \"uploading\": {\"name\": \"a\"}}"},
        {"a folder", {}, Folder},
        {"a named pipe", {}, Pipe},
        {"a link to an outbox", "{\"nextId\": 1, \"entries\": []}", Link},
    };
    int n = 0;
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        const QString folder = work.path() + "/unreadable/" + QString::number(++n);
        const QString file = folder + "/outbox.json";
        ASSERT_TRUE(QDir().mkpath(c.kind == Folder ? file : folder));
        if (c.kind == File || c.kind == Link) {
            QFile f(c.kind == Link ? folder + ".json" : file);
            ASSERT_TRUE(f.open(QIODevice::WriteOnly));
            f.write(c.content);
        }
        if (c.kind == Pipe) {
            ASSERT_EQ(::mkfifo(QFile::encodeName(file).constData(), 0600), 0);
        }
        if (c.kind == Link) {
            ASSERT_TRUE(QFile::link(folder + ".json", file));
        }
        std::optional<QString> error;
        {
            Outbox outbox(folder, nullptr);
            error = outbox.takeLoadError();
            EXPECT_FALSE(outbox.takeLoadError());
            EXPECT_EQ(outbox.count(), 0);
            outbox.add(save("after", "x"), "r");
        }
        const QStringList aside = QDir(folder).entryList(
            {"outbox-unreadable-*.json"}, QDir::AllEntries | QDir::Hidden | QDir::System);
        ASSERT_EQ(aside.size(), 1);
        ASSERT_TRUE(error);
        EXPECT_TRUE(error->contains(file)) << error->toStdString();
        EXPECT_TRUE(error->contains(folder + "/" + aside[0])) << error->toStdString();
        if (c.kind == File) {
            QFile kept(folder + "/" + aside[0]);
            ASSERT_TRUE(kept.open(QIODevice::ReadOnly));
            EXPECT_EQ(kept.readAll(), c.content);
        }
        Outbox fresh(folder, nullptr);
        EXPECT_FALSE(fresh.takeLoadError());
        EXPECT_EQ(names(fresh), QStringList{"after"});
    }
}

// The outbox file is state, not a list of commands: only a regular .jpg of the station's photo
// folders (the current one, or one that photos were queued from) is sent, under its own file
// name; every other entry is dropped, never read, with the reason in the journal.
TEST_F(OutboxTest, OnlyPhotosOfTheStationsFoldersAreSentAnythingElseIsDroppedWithItsReason) {
    const QString photos = work.path() + "/photos";
    const QString earlier = work.path() + "/earlier";
    const QString secret = work.path() + "/secret";
    for (const QString& f : {earlier, secret}) ASSERT_TRUE(QDir().mkpath(f));
    const auto make = [](const QString& path, const QByteArray& content) {
        QFile file(path);
        EXPECT_TRUE(file.open(QIODevice::WriteOnly | QIODevice::Truncate));
        file.write(content);
        file.close();
        file.setPermissions(QFile::ReadOwner | QFile::WriteOwner);
    };
    make(photos + "/good.jpg", randomBytes(20'000));
    make(earlier + "/old.jpg", randomBytes(20'001));
    make(secret + "/outside.jpg", "a private file");
    make(secret + "/x.jpg", "another");
    make(photos + "/trav.jpg", "t");
    make(work.path() + "/trav.jpg", "t");
    ASSERT_TRUE(QFile::link(secret + "/outside.jpg", photos + "/link.jpg"));
    ASSERT_EQ(::mkfifo(QFile::encodeName(photos + "/fifo.jpg").constData(), 0600), 0);
    // Queued at 20,000 bytes, now a sparse 500 GB file.
    make(photos + "/grown.jpg", {});
    ASSERT_EQ(::truncate(QFile::encodeName(photos + "/grown.jpg").constData(), 500LL << 30), 0);

    struct Case {
        WrittenEntry entry;
        const char* reason;  // none: sent
    };
    const QList<Case> cases{
        {{"shadow", "/etc/shadow", "shadow.jpg"}, "the path is not the photo's file"},
        {{"zero", "/dev/zero", "zero.jpg"}, "the path is not the photo's file"},
        {{"outside", secret + "/outside.jpg", "outside.jpg"},
         "not in a photo folder of the station"},
        {{"x", photos + "/../secret/x.jpg", "x.jpg"}, "not in a photo folder of the station"},
        {{"link", photos + "/link.jpg", "link.jpg"}, "a symbolic link"},
        {{"fifo", photos + "/fifo.jpg", "fifo.jpg"}, "not a regular file"},
        {{"trav", photos + "/trav.jpg", "../../trav.jpg"},
         "the remote name is not the photo's file name"},
        {{"../trav", photos + "/../trav.jpg", "../trav.jpg"}, "not a name the station saves under"},
        {{"grown", photos + "/grown.jpg", "grown.jpg", 20'000},
         "the file has grown to 536870912000 bytes, far beyond the photo queued"},
        {{"good", photos + "/good.jpg", "good.jpg", 20'000}, nullptr},
        {{"old", earlier + "/old.jpg", "old.jpg"}, nullptr},
    };
    QList<WrittenEntry> written;
    for (const Case& c : cases) written.append(c.entry);
    writeOutbox(state, written, {earlier});

    server.start();
    {
        Outbox outbox(state, &journal, {10min, 10min});
        outbox.setPhotoFolder(photos);
        outbox.setServer(server.request());
        ASSERT_TRUE(waitUntil([&] { return outbox.count() == 0; }, 20s))
            << names(outbox).join(' ').toStdString();
    }
    EXPECT_EQ(server.stored(), (QByteArrayList{"good.jpg", "old.jpg"}));
    EXPECT_EQ(server.file("good.jpg"), randomBytes(20'000));
    EXPECT_EQ(server.file("old.jpg"), randomBytes(20'001));
    for (const Case& c : cases) {
        SCOPED_TRACE(c.entry.name.toStdString());
        if (!c.reason) {
            EXPECT_EQ(lines("uploaded", c.entry.name).size(), 1);
            continue;
        }
        const QList<QJsonObject> dropped = lines("dropped", c.entry.name);
        ASSERT_EQ(dropped.size(), 1);
        EXPECT_EQ(dropped[0]["reason"].toString(), QString::fromUtf8(c.reason));
        EXPECT_TRUE(dropped[0]["sha256"].isNull());
        EXPECT_TRUE(lines("retried", c.entry.name).isEmpty());
    }
}

// Two entries of one remote name (a file written by hand, or by an older version) are one: the
// later is kept and sent once.
TEST_F(OutboxTest, TwoEntriesOfOneNameAreKeptAsOneAndSentOnce) {
    const Photo dup = save("dup", "the later save");
    const Photo other = save("other", "o");
    writeOutbox(state, {{dup.name, dup.path, dup.remoteName, 3},
                        {other.name, other.path, other.remoteName},
                        {dup.name, dup.path, dup.remoteName}});
    {
        Outbox outbox(state, &journal, {10min, 10min});
        EXPECT_EQ(names(outbox), (QStringList{"other", "dup"}));
        EXPECT_EQ(outbox.entries()[1].size, -1);  // the later entry's
        EXPECT_EQ(lines("dropped", "dup").value(0)["reason"], "a later entry of the same name");
    }
    {
        Outbox reread(state, nullptr, {10min, 10min});  // the file holds it once, too
        EXPECT_EQ(names(reread), (QStringList{"other", "dup"}));
        server.start();
        reread.setPhotoFolder(work.path() + "/photos");
        reread.setServer(server.request());
        reread.retryNow();
        ASSERT_TRUE(waitUntil([&] { return reread.count() == 0; }));
    }
    EXPECT_EQ(server.stored(), (QByteArrayList{"other.jpg", "dup.jpg"}));
}

// Two copies of the program on one outbox file: each write merges with what the other wrote, so
// neither copy's photos are lost, however their saves interleave, and every one arrives.
TEST_F(OutboxTest, TwoCopiesSharingTheOutboxLoseNoPhotoOfEither) {
    Outbox a(state, &journal, {10min, 10min});
    Outbox b(state, &journal, {10min, 10min});
    const Photo fromA = save("from-a", randomBytes(10'000));
    const Photo fromB = save("from-b", randomBytes(10'001));
    EXPECT_FALSE(a.add(fromA, "connection failed"));
    EXPECT_FALSE(b.add(fromB, "connection failed"));
    const auto onDisk = [&] {
        Outbox reader(state, nullptr, {10min, 10min});
        QStringList list = names(reader);
        list.sort();
        return list;
    };
    EXPECT_EQ(onDisk(), (QStringList{"from-a", "from-b"}));

    QList<Photo> photos{fromA, fromB};
    for (int i = 0; i < 20; ++i)
        for (const char* copy : {"a-", "b-"})
            photos << save(copy + QByteArray::number(i), randomBytes(5000 + photos.size()));
    std::thread other([&] {
        for (int i = 0; i < 20; ++i) EXPECT_FALSE(b.add(photos[3 + 2 * i], "r"));
    });
    for (int i = 0; i < 20; ++i) EXPECT_FALSE(a.add(photos[2 + 2 * i], "r"));
    other.join();
    EXPECT_EQ(onDisk().size(), 42);

    // A removal in one copy takes out that entry only, whichever copy queued it.
    ASSERT_FALSE(a.flush());
    const QList<Entry> seen = a.entries();
    const auto b0 = std::find_if(seen.begin(), seen.end(),
                                 [](const Entry& e) { return e.photo.name == "b-0"; });
    ASSERT_NE(b0, seen.end());
    a.remove(b0->id);
    QStringList expected;
    for (const Photo& p : photos)
        if (p.name != "b-0") expected << p.name;
    expected.sort();
    EXPECT_EQ(onDisk(), expected);

    server.start();
    for (Outbox* copy : {&a, &b}) {
        copy->setServer(server.request());
        copy->retryNow();
    }
    ASSERT_TRUE(waitUntil([&] { return onDisk().isEmpty(); }, 60s));
    // A try still under way would change the server's files as they are compared.
    ASSERT_TRUE(waitUntil([&] { return a.idle() && b.idle(); }, 20s));
    const QList<QByteArray> stored = server.stored();
    for (const Photo& p : photos) {
        if (p.name != "b-0") {
            EXPECT_EQ(server.file(p.remoteName), content(p)) << p.path.toStdString();
            // The copies take turns, each reading first what the other delivered.
            EXPECT_EQ(stored.count(p.remoteName), 1) << p.path.toStdString();
        }
    }
    EXPECT_FALSE(stored.contains("b-0.jpg"));
    ASSERT_FALSE(b.flush());
    EXPECT_EQ(b.count(), 0);
}

// Copy b has read the outbox at the start of its pass and waits (the operator's upload) before
// its first try, while copy a delivers both photos: b reads the file again before each try and
// sends neither again. A second STOR of a delivered photo truncates the server's copy, and if
// it is stopped (the operator's upload, the program's end) leaves that copy cut short.
TEST_F(OutboxTest, ACopyDoesNotSendAgainWhatAnotherCopyDeliveredDuringItsPass) {
    const QString photos = work.path() + "/photos";
    const Photo p1 = save("p1", randomBytes(10'000));
    const Photo p2 = save("p2", randomBytes(10'001));
    writeOutbox(state, {{p1.name, p1.path, p1.remoteName}, {p2.name, p2.path, p2.remoteName}});
    server.start();
    Outbox a(state, &journal, {10min, 10min});
    Outbox b(state, &journal, {10min, 10min});
    std::atomic<int> bRead = 0;
    QObject::connect(
        &b, &Outbox::changed, &b, [&] { ++bRead; }, Qt::DirectConnection);
    for (Outbox* copy : {&a, &b}) copy->setPhotoFolder(photos);
    {
        const Outbox::Hold hold(b);
        b.setServer(server.request());
        ASSERT_TRUE(waitUntil([&] { return bRead > 0; }));  // the pass's read of the file
        a.setServer(server.request());
        ASSERT_TRUE(waitUntil([&] { return a.count() == 0 && a.idle(); }, 20s));
        EXPECT_EQ(b.count(), 2);  // as b read it
    }
    ASSERT_TRUE(waitUntil([&] { return b.count() == 0 && b.idle(); }, 20s));
    EXPECT_EQ(server.stored(), (QByteArrayList{"p1.jpg", "p2.jpg"}));
    for (const Photo& p : {p1, p2}) EXPECT_EQ(server.file(p.remoteName), content(p));
    EXPECT_EQ(lines("retried").size(), 2);
}

// While one copy's retry is under way the other's waits for it: never do two copies send a
// photo at once, and the one that waited does not send what the first delivered.
TEST_F(OutboxTest, TwoCopiesRetryInTurnsNeverBesideEachOther) {
    const QString photos = work.path() + "/photos";
    const Photo p1 = save("p1", randomBytes(30'000));
    const Photo p2 = save("p2", randomBytes(3'000));
    writeOutbox(state, {{p1.name, p1.path, p1.remoteName}, {p2.name, p2.path, p2.remoteName}});
    server.start(10'000);  // about three seconds for p1
    Outbox a(state, &journal, {10min, 10min});
    Outbox b(state, &journal, {10min, 10min});
    for (Outbox* copy : {&a, &b}) copy->setPhotoFolder(photos);
    b.setServer(server.request());
    ASSERT_TRUE(waitUntil([&] { return server.stored().contains("p1.jpg"); }));
    a.setServer(server.request());  // due at once: its pass begins with p1 too
    ASSERT_TRUE(
        waitUntil([&] { return a.count() == 0 && b.count() == 0 && a.idle() && b.idle(); }, 30s));
    QByteArrayList kinds;
    for (const ServerEvent& e : server.events()) kinds << e.kind + ' ' + e.name;
    EXPECT_EQ(kinds,
              (QByteArrayList{"stor p1.jpg", "received p1.jpg", "stor p2.jpg", "received p2.jpg"}));
    for (const Photo& p : {p1, p2}) EXPECT_EQ(server.file(p.remoteName), content(p));
}

// A state folder that takes no write (immutable here, or full): the photo that cannot be queued
// durably is said to be so and why, is kept and retried while the program runs, and is written
// once the folder takes it; what the file held is never lost by a failed write.
TEST_F(OutboxTest, APhotoThatCannotBeWrittenIsToldKeptAndWrittenOnceTheFolderTakesItAgain) {
    Outbox outbox(state, &journal, {10min, 10min, 100ms});
    outbox.setServer(server.request());
    const Photo a = save("a", "a");
    ASSERT_FALSE(outbox.add(a, "connection failed"));
    const Photo b = save("b", "b");
    std::optional<QString> error;
    {
        ImmutableFolder immutable(state);
        if (!immutable.available()) GTEST_SKIP() << "no immutable folders here";
        error = outbox.add(b, "connection failed");
        ASSERT_TRUE(error);
        EXPECT_TRUE(error->contains(vantrel::systemError(EPERM))) << error->toStdString();
        EXPECT_EQ(outbox.count(), 2);
        EXPECT_EQ(outbox.unrecorded(), 1);
        EXPECT_FALSE(outbox.entries()[1].recorded);
        EXPECT_TRUE(outbox.flush());
        // a reaches the server while the file cannot be rewritten.
        outbox.delivered(a.remoteName);
        EXPECT_EQ(names(outbox), QStringList{"b"});
        {
            Outbox startNow(state, nullptr, {10min, 10min});
            EXPECT_EQ(names(startNow), QStringList{"a"});
        }
        QThread::msleep(300);  // rewrites that keep failing meanwhile
    }
    ASSERT_TRUE(waitUntil([&] { return outbox.unrecorded() == 0; }, 5s));
    Outbox next(state, nullptr, {10min, 10min});
    EXPECT_EQ(names(next), QStringList{"b"});
}

// Photos whose files are all gone are dropped by the thousands, one journal line each.
TEST_F(OutboxTest, FiftyThousandMissingPhotosAreDroppedAndThePhotoBehindThemIsSent) {
    QList<WrittenEntry> written;
    const QString photos = work.path() + "/photos";
    for (int i = 0; i < 50'000; ++i) {
        const QString name = QStringLiteral("missing-%1").arg(i);
        written.append({name, photos + '/' + name + ".jpg", (name + ".jpg").toLatin1()});
    }
    const Photo real = save("real", randomBytes(20'000));
    written.append({real.name, real.path, real.remoteName});
    writeOutbox(state, written);
    server.start();
    {
        Outbox outbox(state, &journal, {10min, 10min});
        EXPECT_EQ(outbox.count(), 50'001);
        outbox.setPhotoFolder(photos);
        outbox.setServer(server.request());
        ASSERT_TRUE(waitUntil([&] { return outbox.count() == 0; }, 60s));
    }
    EXPECT_EQ(server.stored(), QByteArrayList{"real.jpg"});
    EXPECT_EQ(lines("dropped").size(), 50'000);
    Outbox reopened(state, nullptr, {10min, 10min});
    EXPECT_EQ(reopened.count(), 0);
}

TEST(Journal, EachLineIsOneJsonObjectAndAJournalThatCannotBeWrittenStopsNothing) {
    QTemporaryDir dir;
    const QString folder = dir.path() + "/state";
    Journal journal(folder);
    const QString photo = dir.path() + "/张\"三.jpg";
    QFile file(photo);
    ASSERT_TRUE(file.open(QIODevice::WriteOnly));
    file.write("photo bytes");
    file.close();
    journal.record(Event::Saved, "张\"三\n", photo);
    journal.record(Event::Dropped, "gone", dir.path() + "/gone.jpg", "photo file missing");

    const QList<QJsonObject> lines = journalLines(folder);
    ASSERT_EQ(lines.size(), 2);
    EXPECT_EQ(lines[0]["event"], "saved");
    EXPECT_EQ(lines[0]["name"], "张\"三\n");
    EXPECT_EQ(lines[0]["path"], photo);
    EXPECT_EQ(lines[0]["size"], 11);
    EXPECT_EQ(lines[0]["sha256"].toString().toLatin1(), sha256sum(photo));
    EXPECT_FALSE(lines[0].contains("reason"));
    EXPECT_EQ(lines[1]["event"], "dropped");
    EXPECT_TRUE(lines[1]["size"].isNull());
    EXPECT_TRUE(lines[1]["sha256"].isNull());
    EXPECT_EQ(lines[1]["reason"], "photo file missing");
    EXPECT_EQ(QFileInfo(journal.fileFor(QDate::currentDate())).permissions() & 0x0077, 0);

    // A named pipe in the place of the day's journal is not waited for.
    const QString fifoFolder = dir.path() + "/fifo";
    Journal fifo(fifoFolder);
    ASSERT_EQ(::mkfifo(QFile::encodeName(fifo.fileFor(QDate::currentDate())).constData(), 0600), 0);
    fifo.record(Event::Saved, "x", photo);
    EXPECT_FALSE(QFileInfo(fifo.fileFor(QDate::currentDate())).isFile());

    // A folder that cannot be made: under a plain file.
    Journal broken(photo + "/state");
    broken.record(Event::Saved, "x", photo);
    EXPECT_FALSE(QFileInfo::exists(broken.fileFor(QDate::currentDate())));
}

TEST(UploadSettings, RetryAndJournalAreOffUnlessTheDeploymentTurnsThemOn) {
    using vantrel::settings::parseDeployment;
    EXPECT_FALSE(parseDeployment("", "v.ini").uploadRetry);
    EXPECT_FALSE(parseDeployment("", "v.ini").uploadJournal);
    const auto both = parseDeployment("[upload]\nretry = on\nJournal=ON\n", "v.ini");
    EXPECT_TRUE(both.uploadRetry);
    EXPECT_TRUE(both.uploadJournal);
    const auto off = parseDeployment("[upload]\nretry=off\njournal=on\n", "v.ini");
    EXPECT_FALSE(off.uploadRetry);
    EXPECT_TRUE(off.uploadJournal);
    // The installed example leaves both off.
    QFile example(QStringLiteral(VANTREL_SOURCE_DIR "/app/vantrel.ini.example"));
    ASSERT_TRUE(example.open(QIODevice::ReadOnly));
    const auto installed = parseDeployment(example.readAll(), example.fileName());
    EXPECT_FALSE(installed.uploadRetry);
    EXPECT_FALSE(installed.uploadJournal);
    EXPECT_FALSE(installed.uploadVerifySize);
    EXPECT_FALSE(parseDeployment("", "v.ini").uploadVerifySize);
    EXPECT_TRUE(parseDeployment("[upload]\nverify = Size\n", "v.ini").uploadVerifySize);
    EXPECT_FALSE(parseDeployment("[upload]\nverify=off\n", "v.ini").uploadVerifySize);
    try {
        parseDeployment("[upload]\nverify=sha256\n", "/etc/v.ini");
        ADD_FAILURE() << "accepted";
    } catch (const vantrel::Error& e) {
        EXPECT_EQ(e.text(), "/etc/v.ini, line 2: verify must be off or size, not \"sha256\"");
    }
    try {
        parseDeployment("[upload]\nretry=yes\n", "/etc/v.ini");
        ADD_FAILURE() << "accepted";
    } catch (const vantrel::Error& e) {
        EXPECT_EQ(e.text(), "/etc/v.ini, line 2: retry must be \"on\" or \"off\", not \"yes\"");
    }
}

}  // namespace

int main(int argc, char** argv) {
    // Has to exist before the tests use timers and processes, and lives until the last of them has
    // ended.
    QCoreApplication application(argc, argv);
    ::testing::InitGoogleTest(&argc, argv);
    return RUN_ALL_TESTS();
}
