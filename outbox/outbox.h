// SPDX-License-Identifier: MIT
#pragma once

#include <QByteArray>
#include <QDateTime>
#include <QList>
#include <QObject>
#include <QSet>
#include <QString>
#include <QStringList>
#include <chrono>
#include <condition_variable>
#include <functional>
#include <memory>
#include <mutex>
#include <optional>
#include <vector>

#include "outbox/journal.h"
#include "upload/ftp_upload.h"

class QThread;

// Photos whose upload failed, kept on disk and retried in the background until the server
// has them.
namespace vantrel::outbox {

inline constexpr char kOutboxFile[] = "outbox.json";
// Held (flock) by the copy of the program that rewrites the outbox file.
inline constexpr char kOutboxLock[] = "outbox.lock";
// Held (flock) by the copy of the program whose retry is under way: one retry at a time among
// the copies sharing the outbox.
inline constexpr char kRetryLock[] = "outbox-retry.lock";

// The pauses between passes over the outbox while uploads keep failing: first, then twice the
// last one, up to longest. rewrite: the pause between tries to write an outbox file that could
// not be written.
struct RetrySchedule {
    std::chrono::milliseconds first{30'000};
    std::chrono::milliseconds longest{600'000};
    std::chrono::milliseconds rewrite{5'000};
};

// A saved photo as its upload knows it.
struct Photo {
    QString name;           // as the save took it from the name box
    QString path;           // the local file
    QByteArray remoteName;  // the code page bytes sent after "STOR "
};

struct Entry {
    // Never reused: a retry's result goes to the entry it was made for, not to a newer save
    // of the same name that replaced it meanwhile. This process's own.
    quint64 id = 0;
    Photo photo;
    QDateTime saved;
    int tries = 0;
    QString lastFailure;
    qint64 size = -1;  // the file's when it was queued; -1 where not known
    // The entry's name in the file, the same in every copy of the program that reads it.
    QByteArray token;
    // In the outbox file. An entry that could not be written yet is kept and retried, but only
    // while this program runs.
    bool recorded = true;
};

// The outbox in <folder>/outbox.json, rewritten durably on every change, and its worker
// thread. The worker goes over the entries oldest first, one upload at a time, each file as
// it is on disk at that moment; an entry leaves the file as soon as the server has confirmed
// it. A pass that leaves entries behind is followed by the next after the schedule's pause;
// the first pass runs at once for entries found at start, after the first pause for an entry
// added to an empty outbox. Every change is journalled when a journal is given.
//
// Several copies of the program may share the file: each rewrite holds the lock file, reads the
// file again and applies this copy's changes to it entry by entry, so no copy's photo is lost.
// Their retries take turns, and each takes in the file anew before it begins: no copy sends a
// photo another copy is sending or has delivered.
// Only regular .jpg files directly in a photo folder of the program are sent, under their own
// file name; any other entry is dropped.
class Outbox : public QObject {
    Q_OBJECT

public:
    // The worker retries nothing until setServer() has been called.
    Outbox(const QString& folder, Journal* journal, RetrySchedule schedule = {});
    // Stops a retry under way, which counts as a failed try: the photo goes at the next start.
    ~Outbox() override;

    // What went wrong with the outbox file or its folder at start; given out once.
    std::optional<QString> takeLoadError();

    // The server, user, password, port and bounds for the retries from now on.
    void setServer(const upload::UploadRequest& server);
    // The folder the station saves photos into now. Entries of this folder, and of the folders
    // that photos were queued from, are sent.
    void setPhotoFolder(const QString& folder);

    // The operator's own upload of photo begins. Kept on disk until add(), delivered() or
    // uploadEnded() for its remote name: a program ended meanwhile (a crash, a power cut) finds
    // it queued at the next start.
    void uploading(const Photo& photo);
    // Queues a photo whose upload failed; a pending entry of the same remote name gives way.
    // Returns why, when the photo could not be written to the outbox file: it is then kept and
    // retried only while the program runs.
    std::optional<QString> add(const Photo& photo, const QString& reason);
    // A photo of this remote name has reached the server: pending entries of that name are
    // out of date, and since the server answers, the rest are tried at once.
    void delivered(const QByteArray& remoteName);
    // The operator's upload of this remote name ended with nothing to queue (its file was gone).
    void uploadEnded(const QByteArray& remoteName);
    // Takes an entry out at the operator's word.
    void remove(quint64 id);
    void retryNow();
    // Drops the entries whose photo file is gone.
    void dropMissing();

    // Writes what could not be written before, and takes in what other copies of the program
    // wrote; why this copy's changes still cannot be written.
    std::optional<QString> flush();

    QList<Entry> entries() const;
    qsizetype count() const;
    // Entries not in the outbox file: lost when the program ends.
    qsizetype unrecorded() const;
    // No retry under way.
    bool idle() const;

    // While a hold lives no retry starts, and one under way is stopped (a failed try, tried
    // again later): the operator's own upload goes first and never runs beside a retry.
    class Hold {
    public:
        explicit Hold(Outbox& outbox);
        ~Hold();
        Hold(const Hold&) = delete;
        Hold& operator=(const Hold&) = delete;

    private:
        Outbox& outbox_;
    };

signals:
    // The entries changed or a retry ended. Emitted on the worker thread too.
    void changed();

private:
    // What the outbox file holds: the waiting photos, the operators' uploads under way (of
    // every copy of the program) and the folders photos were queued from.
    struct State {
        // Oldest first. Not a QList: entries() hands out copies, and an entry changed here in
        // place must never be one a copy still shares.
        std::vector<Entry> entries;
        std::vector<Entry> uploads;
        QStringList folders;
    };
    // One change of this copy, applied to its own view at once and to the file's latest
    // contents at the next write.
    struct Change {
        enum Kind {
            Put,          // entry, replacing any of its remote name
            Update,       // the tries and last failure of the entry of token
            Remove,       // the entry of token
            StartUpload,  // entry as an upload under way
            EndUpload,    // the upload of token, and an entry made of it at a start meanwhile
        };
        Change(Kind k, Entry e, QSet<QByteArray> t = {})
            : kind(k), entry(std::move(e)), tokens(std::move(t)) {}
        Kind kind;
        Entry entry;
        QSet<QByteArray> tokens;  // Remove: these entries too
    };

    using Clock = std::chrono::steady_clock;
    struct Attempt {
        upload::UploadResult result;
        std::optional<FileFacts> facts;
        bool missing = false;
        QString refused;  // why the entry is no photo to send: dropped, not tried
    };

    void load();
    // The outbox file's contents; none with the reason when it cannot be read or is no outbox.
    // Duplicates of a remote name are left out, the later kept.
    std::optional<State> readFile(QString* why, QList<Entry>* duplicates) const;
    QByteArray serialise(const State& state) const;
    static void apply(State& state, const Change& change);
    void changeLocked(const Change& change);
    // Writes the changes made so far into the file's latest contents; the reason when it fails.
    std::optional<QString> persist();
    void adoptLocked(State state);
    // The next pass after pause, logged.
    void scheduleLocked(std::chrono::milliseconds pause);
    // Takes in the file's latest contents; this copy's changes not yet written stay on top.
    // onlyIfChanged: not when the file is still the one this copy last read or wrote.
    void refresh(bool onlyIfChanged = false);
    // Holds the file as read or written just now, to tell later whether it changed. Under writing_.
    void noteFileSeen(int fd);
    const Entry* findLocked(quint64 id) const;
    // The end of this copy's own upload under way, when it is the one of remoteName.
    void endOwnUploadLocked(const QByteArray& remoteName);
    // Drops the entries whose file is gone; the files are looked at without the lock held.
    void dropGone();
    void work();
    void runPassLocked(std::unique_lock<std::mutex>& lock);
    // folders: those the photo may be in.
    Attempt attempt(const Entry& entry, upload::UploadRequest request, const QStringList& folders);
    void note(Event event, const Entry& entry, const std::optional<FileFacts>& facts,
              const QString& reason = {});
    void noteDropped(const QList<Entry>& entries, const QString& reason);

    const QString folder_;
    const QString file_;
    Journal* const journal_;
    const RetrySchedule schedule_;

    mutable std::mutex mutex_;
    std::mutex writing_;  // one rewrite of the file at a time in this process
    std::condition_variable wake_;
    State state_;                        // this copy's view: the file as last written, and changes_
    std::vector<Change> changes_;        // not yet written
    std::optional<QString> writeError_;  // of the last write, while changes_ wait
    quint64 nextId_ = 1;
    std::optional<Entry> ownUpload_;  // the operator's upload under way here: its photo and time
    QString photoFolder_;
    std::optional<upload::UploadRequest> server_;
    std::optional<Clock::time_point> nextPass_;
    std::chrono::milliseconds pause_{0};  // the last pause; none after a pass that emptied it
    int holds_ = 0;
    bool running_ = false;
    upload::Cancellation cancel_;  // of the retry under way
    bool stopping_ = false;
    // Off when an unreadable file could not be moved aside: it is never written over.
    bool keepsFile_ = true;
    std::optional<Clock::time_point> nextRewrite_;
    std::optional<QString> loadError_;
    int seenFile_ = -1;  // the outbox file as this copy last read or wrote it; under writing_
    std::unique_ptr<QThread> thread_;
};

}  // namespace vantrel::outbox
