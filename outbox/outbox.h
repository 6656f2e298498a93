// SPDX-License-Identifier: MIT
#pragma once

#include <QByteArray>
#include <QDateTime>
#include <QList>
#include <QObject>
#include <QString>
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

// The pauses between passes over the outbox while uploads keep failing: first, then twice the
// last one, up to longest.
struct RetrySchedule {
    std::chrono::milliseconds first{30'000};
    std::chrono::milliseconds longest{600'000};
};

// A saved photo as its upload knows it.
struct Photo {
    QString name;           // as the save took it from the name box
    QString path;           // the local file
    QByteArray remoteName;  // the code page bytes sent after "STOR "
};

struct Entry {
    // Never reused: a retry's result goes to the entry it was made for, not to a newer save
    // of the same name that replaced it meanwhile.
    quint64 id = 0;
    Photo photo;
    QDateTime saved;
    int tries = 0;
    QString lastFailure;
};

// The outbox in <folder>/outbox.json, rewritten durably on every change, and its worker
// thread. The worker goes over the entries oldest first, one upload at a time, each file as
// it is on disk at that moment; an entry leaves the file as soon as the server has confirmed
// it. A pass that leaves entries behind is followed by the next after the schedule's pause;
// the first pass runs at once for entries found at start, after the first pause for an entry
// added to an empty outbox. Every change is journalled when a journal is given.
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

    // The operator's own upload of photo begins. Kept on disk until add() or delivered() for
    // its remote name: a program ended meanwhile (a crash, a power cut) finds it queued at the
    // next start.
    void uploading(const Photo& photo);
    // Queues a photo whose upload failed; a pending entry of the same remote name gives way.
    void add(const Photo& photo, const QString& reason);
    // A photo of this remote name has reached the server: pending entries of that name are
    // out of date, and since the server answers, the rest are tried at once.
    void delivered(const QByteArray& remoteName);
    // Takes an entry out at the operator's word.
    void remove(quint64 id);
    void retryNow();
    // Drops the entries whose photo file is gone.
    void dropMissing();

    QList<Entry> entries() const;
    qsizetype count() const;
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
    using Clock = std::chrono::steady_clock;
    struct Attempt {
        upload::UploadResult result;
        std::optional<FileFacts> facts;
        bool missing = false;
    };

    void load();
    QString parse(const QByteArray& data);
    QByteArray serialise() const;
    void persistLocked();
    // Takes the matching entries out; the caller persists.
    QList<Entry> takeLocked(const std::function<bool(const Entry&)>& which);
    QList<Entry> takeMissingLocked();
    // Whether the operator's upload under way was the one of remoteName (and is over now).
    bool endUploadingLocked(const QByteArray& remoteName);
    std::vector<Entry>::iterator findLocked(quint64 id);
    void work();
    void runPassLocked(std::unique_lock<std::mutex>& lock);
    Attempt attempt(const Entry& entry, upload::UploadRequest request);
    void note(Event event, const Entry& entry, const std::optional<FileFacts>& facts,
              const QString& reason = {});
    void noteDropped(const QList<Entry>& entries, const QString& reason);

    const QString folder_;
    const QString file_;
    Journal* const journal_;
    const RetrySchedule schedule_;

    mutable std::mutex mutex_;
    std::condition_variable wake_;
    // Oldest first. Not a QList: entries() hands out copies, and an entry changed here in place
    // must never be one a copy still shares.
    std::vector<Entry> entries_;
    quint64 nextId_ = 1;
    std::optional<Entry> uploading_;  // the operator's upload under way: its photo and time
    std::optional<upload::UploadRequest> server_;
    std::optional<Clock::time_point> nextPass_;
    std::chrono::milliseconds pause_{0};  // the last pause; none after a pass that emptied it
    int holds_ = 0;
    bool running_ = false;
    upload::Cancellation cancel_;  // of the retry under way
    bool stopping_ = false;
    // Off when an unreadable file could not be moved aside: it is never written over.
    bool keepsFile_ = true;
    std::optional<QString> loadError_;
    std::unique_ptr<QThread> thread_;
};

}  // namespace vantrel::outbox
