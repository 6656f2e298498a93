// SPDX-License-Identifier: MIT
#include "outbox/outbox.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <QFile>
#include <QFileInfo>
#include <QJsonArray>
#include <QJsonDocument>
#include <QJsonObject>
#include <QThread>
#include <algorithm>
#include <cerrno>

#include "files/durable_file.h"
#include "outbox/log.h"
#include "text/error.h"

namespace vantrel::outbox {

namespace {

// Gone from the folder: nothing at the path, or a folder where the photo was (which the
// upload counts as missing, too).
bool isGone(const QString& path) {
    struct stat info {};
    // stat() follows links, so a dangling link counts as gone. ENOTDIR means that a parent in the
    // path is no longer a folder. Any other error, such as EACCES, leaves the photo's state
    // unknown, and its entry is kept.
    if (::stat(QFile::encodeName(path).constData(), &info) != 0)
        return errno == ENOENT || errno == ENOTDIR;
    return S_ISDIR(info.st_mode);
}

// The name an unreadable outbox file is kept under, beside it.
QString asideName(const QString& folder) {
    const QString stem = folder + QStringLiteral("/outbox-unreadable-") +
                         QDateTime::currentDateTime().toString(QStringLiteral("yyyyMMdd-HHmmss"));
    QString name = stem + QStringLiteral(".json");
    // rename() would replace a file already at the name, so a free one is sought: the plain stem,
    // then "-2", "-3" and so on. exists() is false for a dangling link, hence the separate
    // isSymLink() test.
    for (int n = 2; QFileInfo::exists(name) || QFileInfo(name).isSymLink(); ++n)
        name = stem + QStringLiteral("-%1.json").arg(n);
    return name;
}

const QString kGone = QStringLiteral("photo file missing");
const QString kInterrupted = QStringLiteral("the program ended during its upload");

// When the photo was saved: its file's time, or now for a file that is gone.
QDateTime savedTime(const QString& path) {
    const QFileInfo file(path);
    return file.exists() ? file.lastModified() : QDateTime::currentDateTime();
}

QJsonObject photoJson(const Photo& photo, const QDateTime& saved) {
    return {
        {QLatin1String("name"), photo.name},
        {QLatin1String("path"), photo.path},
        {QLatin1String("remoteName"), QString::fromLatin1(photo.remoteName.toBase64())},
        {QLatin1String("saved"), isoWithOffset(saved)},
    };
}

// False when a field is missing or unreadable.
bool readPhoto(const QJsonObject& o, Photo& photo, QDateTime& saved) {
    photo.name = o.value(QLatin1String("name")).toString();
    photo.path = o.value(QLatin1String("path")).toString();
    // The strict option makes one bad character fail the whole field instead of being skipped,
    // which would yield a different remote name.
    const auto remote =
        QByteArray::fromBase64Encoding(o.value(QLatin1String("remoteName")).toString().toLatin1(),
                                       QByteArray::AbortOnBase64DecodingErrors);
    photo.remoteName = *remote;
    saved = QDateTime::fromString(o.value(QLatin1String("saved")).toString(), Qt::ISODateWithMs);
    return remote && !photo.name.isEmpty() && !photo.path.isEmpty() &&
           !photo.remoteName.isEmpty() && saved.isValid();
}

}  // namespace

Outbox::Outbox(const QString& folder, Journal* journal, RetrySchedule schedule)
    : folder_(folder),
      file_(folder + '/' + QLatin1String(kOutboxFile)),
      journal_(journal),
      schedule_(schedule) {
    // Runs before the worker exists, so load() and the persistLocked() inside it need no lock.
    load();
    // Photos left from the last run go at once.
    if (!entries_.empty()) nextPass_ = Clock::now();
    // Started last: work() uses the entries and the first pass time set above.
    thread_.reset(QThread::create([this] { work(); }));
    thread_->start();
}

Outbox::~Outbox() {
    {
        // stopping_ is set under the mutex so that the worker cannot test it, miss the wake-up and
        // then sleep on. The wait below keeps the members alive until work() has returned.
        const std::lock_guard lock(mutex_);
        stopping_ = true;
        if (running_) cancel_.cancel();
    }
    wake_.notify_all();
    thread_->wait();
}

void Outbox::load() {
    if (const auto error = files::ensurePrivateFolder(folder_)) {
        loadError_ = QStringLiteral("Photos whose upload fails cannot be kept: %1").arg(*error);
        return;
    }
    files::removeStaleTemporaries(folder_);
    QFile file(file_);
    // A dangling link at the path is not taken for "no outbox yet": opening it fails below, and
    // the link itself is moved aside.
    if (!file.exists() && !QFileInfo(file_).isSymLink()) return;
    QString why;
    if (!file.open(QIODevice::ReadOnly)) {
        why = file.errorString();
    } else {
        const QByteArray data = file.readAll();
        why = file.error() != QFile::NoError ? file.errorString() : parse(data);
    }
    if (why.isEmpty()) {
        if (uploading_) {
            // The last run ended before the operator's upload of this photo did.
            Entry entry = *std::exchange(uploading_, std::nullopt);
            entry.id = nextId_++;
            entry.tries = 1;
            entry.lastFailure = kInterrupted;
            entries_.push_back(entry);
            persistLocked();
            note(Event::Queued, entry, factsOf(entry.photo.path), kInterrupted);
        }
        qCInfo(lcOutbox) << entries_.size() << "photos wait for upload";
        return;
    }
    // parse() fills the members as it reads and may fail halfway, for example at the third entry
    // with two already taken. They are reset so that the new outbox starts empty.
    entries_.clear();
    uploading_.reset();
    nextId_ = 1;
    const QString aside = asideName(folder_);
    if (::rename(QFile::encodeName(file_).constData(), QFile::encodeName(aside).constData()) != 0) {
        const int error = errno;
        // The unreadable file is still at file_, and this flag makes persistLocked() skip the
        // writes that would replace it.
        keepsFile_ = false;
        loadError_ = QStringLiteral(
                         "Cannot read the outbox file %1 (%2), nor move it aside (%3); photos "
                         "whose upload fails are kept only until the program ends")
                         .arg(file_, why, systemError(error));
    } else {
        loadError_ = QStringLiteral(
                         "Cannot read the outbox file %1 (%2); it was moved to %3 and a new "
                         "outbox was started")
                         .arg(file_, why, aside);
    }
    qCWarning(lcOutbox).noquote() << *loadError_;
}

QString Outbox::parse(const QByteArray& data) {
    QJsonParseError error{};
    const QJsonDocument document = QJsonDocument::fromJson(data, &error);
    if (error.error != QJsonParseError::NoError)
        return QStringLiteral("%1 at byte %2").arg(error.errorString()).arg(error.offset);
    const QJsonObject root = document.object();
    // A missing or non-integer nextId reads as 0 and is refused by the test below.
    const qint64 nextId = root.value(QLatin1String("nextId")).toInteger(0);
    if (!document.isObject() || nextId < 1 || !root.value(QLatin1String("entries")).isArray())
        return QStringLiteral("not an outbox");
    nextId_ = quint64(nextId);
    const QJsonArray list = root.value(QLatin1String("entries")).toArray();
    for (qsizetype i = 0; i < list.size(); ++i) {
        const QJsonObject o = list[i].toObject();
        Entry e;
        const qint64 id = o.value(QLatin1String("id")).toInteger(0);
        e.id = quint64(id);
        const bool read = readPhoto(o, e.photo, e.saved);
        // A missing or mistyped count reads as -1, which the check below refuses; a missing
        // lastFailure is accepted as empty text.
        e.tries = o.value(QLatin1String("tries")).toInt(-1);
        e.lastFailure = o.value(QLatin1String("lastFailure")).toString();
        const bool known = std::any_of(entries_.cbegin(), entries_.cend(),
                                       [&](const Entry& other) { return other.id == e.id; });
        // Ids must be unique and below nextId, or a later entry could be given an id already in
        // use. With nextId 5, ids 1 to 4 are accepted and 5 is refused. One bad entry rejects the
        // whole file.
        if (id < 1 || e.id >= nextId_ || known || !read || e.tries < 0)
            return QStringLiteral("entry %1 is incomplete").arg(i + 1);
        entries_.push_back(e);
    }
    // The key is present only if the program ended during the operator's upload; its absence is
    // normal.
    if (const QJsonValue under = root.value(QLatin1String("uploading")); !under.isUndefined()) {
        Entry e;
        if (!readPhoto(under.toObject(), e.photo, e.saved))
            return QStringLiteral("the upload under way is incomplete");
        uploading_ = e;
    }
    return {};
}

QByteArray Outbox::serialise() const {
    QJsonArray list;
    for (const Entry& e : entries_) {
        QJsonObject o = photoJson(e.photo, e.saved);
        o.insert(QLatin1String("id"), qint64(e.id));
        o.insert(QLatin1String("tries"), e.tries);
        o.insert(QLatin1String("lastFailure"), e.lastFailure);
        list.append(o);
    }
    // nextId is stored along with the entries so that ids are not reused after a restart, even
    // when the entries with the highest ids have left.
    QJsonObject root{{QLatin1String("nextId"), qint64(nextId_)}, {QLatin1String("entries"), list}};
    if (uploading_)
        root.insert(QLatin1String("uploading"), photoJson(uploading_->photo, uploading_->saved));
    return QJsonDocument(root).toJson();
}

void Outbox::persistLocked() {
    // The caller holds mutex_, except in load(), so that writes follow the order of the changes. A
    // failed write is only logged: the entries stay in memory, and the next change writes the full
    // state again.
    if (!keepsFile_) return;
    if (const auto error = files::writeDurably(file_, serialise(), 0600))
        qCWarning(lcOutbox).noquote() << "cannot write" << file_ << ":" << *error;
}

std::optional<QString> Outbox::takeLoadError() {
    const std::lock_guard lock(mutex_);
    return std::exchange(loadError_, std::nullopt);
}

void Outbox::setServer(const upload::UploadRequest& server) {
    {
        const std::lock_guard lock(mutex_);
        server_ = server;
        // Only the connection settings are kept; attempt() fills in both names for the entry it
        // sends.
        server_->localFile.clear();
        server_->remoteName.clear();
    }
    wake_.notify_all();
}

// Runs under mutex_, which is not recursive, so the predicate must not call a method that locks.
// The order of both the taken and the remaining entries is kept.
QList<Entry> Outbox::takeLocked(const std::function<bool(const Entry&)>& which) {
    QList<Entry> taken;
    for (auto it = entries_.begin(); it != entries_.end();) {
        if (which(*it)) {
            taken.append(*it);
            it = entries_.erase(it);
        } else {
            ++it;
        }
    }
    return taken;
}

std::vector<Entry>::iterator Outbox::findLocked(quint64 id) {
    return std::find_if(entries_.begin(), entries_.end(),
                        [id](const Entry& e) { return e.id == id; });
}

QList<Entry> Outbox::takeMissingLocked() {
    return takeLocked([](const Entry& e) { return isGone(e.photo.path); });
}

bool Outbox::endUploadingLocked(const QByteArray& remoteName) {
    // The names are compared because the call may concern another photo than the one under way,
    // whose record must then stay on disk.
    if (!uploading_ || uploading_->photo.remoteName != remoteName) return false;
    uploading_.reset();
    return true;
}

void Outbox::uploading(const Photo& photo) {
    const std::lock_guard lock(mutex_);
    // Id 0 marks no real entry, as ids start at 1. The photo is kept apart from entries_, so the
    // worker does not retry it while the operator's upload runs.
    uploading_ = Entry{0, photo, savedTime(photo.path), 0, {}};
    persistLocked();
}

void Outbox::add(const Photo& photo, const QString& reason) {
    QList<Entry> replaced;
    Entry entry;
    {
        const std::lock_guard lock(mutex_);
        replaced =
            takeLocked([&](const Entry& e) { return e.photo.remoteName == photo.remoteName; });
        endUploadingLocked(photo.remoteName);  // in the same write as the entry
        entry = {nextId_++, photo, savedTime(photo.path), 1, reason};
        // Tested after the replaced entries were taken out: when the only entry gives way to a
        // newer save, the pause starts afresh too. With entries still waiting, the pass already
        // planned or running decides the time.
        if (entries_.empty()) {
            pause_ = schedule_.first;
            nextPass_ = Clock::now() + pause_;
        }
        entries_.push_back(entry);
        persistLocked();
    }
    // The lock is released before journalling and changed(), since a directly connected slot may
    // call entries() or count(), which lock the same mutex.
    wake_.notify_all();
    // The replaced entries stood for a file that the newer save has overwritten.
    for (const Entry& e : replaced)
        note(Event::Dropped, e, std::nullopt, QStringLiteral("replaced by a newer save"));
    note(Event::Queued, entry, factsOf(photo.path), reason);
    emit changed();
}

void Outbox::delivered(const QByteArray& remoteName) {
    QList<Entry> replaced;
    {
        const std::lock_guard lock(mutex_);
        replaced = takeLocked([&](const Entry& e) { return e.photo.remoteName == remoteName; });
        // endUploadingLocked() stands first so that it runs even when entries were taken out; one
        // write then covers both changes.
        if (endUploadingLocked(remoteName) || !replaced.isEmpty()) persistLocked();
        if (!entries_.empty()) {
            // A zero pause makes the schedule start again: if the pass now due leaves entries
            // behind, the next follows after schedule_.first.
            pause_ = {};
            nextPass_ = Clock::now();
        }
    }
    wake_.notify_all();
    noteDropped(replaced, QStringLiteral("a newer save was uploaded"));
}

void Outbox::remove(quint64 id) {
    QList<Entry> removed;
    {
        const std::lock_guard lock(mutex_);
        removed = takeLocked([&](const Entry& e) { return e.id == id; });
        // An unknown id, such as one whose entry was uploaded meanwhile, causes no write and no
        // signal.
        if (!removed.isEmpty()) persistLocked();
    }
    for (const Entry& e : removed)
        note(Event::Dropped, e, factsOf(e.photo.path), QStringLiteral("removed by the operator"));
    if (!removed.isEmpty()) emit changed();
}

void Outbox::retryNow() {
    {
        const std::lock_guard lock(mutex_);
        if (entries_.empty()) return;
        pause_ = {};
        // If a pass is already running, this time outlives it, and work() begins another as soon
        // as it ends.
        nextPass_ = Clock::now();
    }
    wake_.notify_all();
}

void Outbox::dropMissing() {
    QList<Entry> gone;
    {
        const std::lock_guard lock(mutex_);
        gone = takeMissingLocked();
        if (!gone.isEmpty()) persistLocked();
    }
    noteDropped(gone, kGone);
}

QList<Entry> Outbox::entries() const {
    const std::lock_guard lock(mutex_);
    return QList<Entry>(entries_.cbegin(), entries_.cend());
}

qsizetype Outbox::count() const {
    const std::lock_guard lock(mutex_);
    return qsizetype(entries_.size());
}

bool Outbox::idle() const {
    const std::lock_guard lock(mutex_);
    // running_ turns false before the retry's outcome is journalled and changed() is emitted, so a
    // slot on that signal can see the outbox idle.
    return !running_;
}

// Asks a running retry to stop but does not wait for it; idle() tells when it has ended. Holds are
// counted, so retries resume when the last one goes. The outbox must outlive its holds.
Outbox::Hold::Hold(Outbox& outbox) : outbox_(outbox) {
    const std::lock_guard lock(outbox_.mutex_);
    ++outbox_.holds_;
    if (outbox_.running_) outbox_.cancel_.cancel();
}

Outbox::Hold::~Hold() {
    {
        const std::lock_guard lock(outbox_.mutex_);
        --outbox_.holds_;
    }
    outbox_.wake_.notify_all();
}

void Outbox::note(Event event, const Entry& entry, const std::optional<FileFacts>& facts,
                  const QString& reason) {
    // Called without mutex_ held, from the worker as well as from callers' threads.
    if (journal_) journal_->record(event, entry.photo.name, entry.photo.path, facts, reason);
}

void Outbox::noteDropped(const QList<Entry>& entries, const QString& reason) {
    for (const Entry& e : entries) note(Event::Dropped, e, std::nullopt, reason);
    if (!entries.isEmpty()) emit changed();
}

void Outbox::work() {
    std::unique_lock lock(mutex_);
    for (;;) {
        // Without a server, an entry and a planned time there is nothing to wait for by the clock,
        // so the worker sleeps until it is notified.
        const auto ready = [this] { return server_ && !entries_.empty() && nextPass_; };
        // The condition is tested again after each wake-up, which may be spurious or come from a
        // change that moved nextPass_.
        while (!stopping_ && !(ready() && Clock::now() >= *nextPass_)) {
            if (ready())
                wake_.wait_until(lock, *nextPass_);
            else
                wake_.wait(lock);
        }
        if (stopping_) return;
        // Cleared before the pass so that a time found afterwards was set during it, by
        // delivered(), retryNow() or add(), and is not overwritten by the pause below.
        nextPass_.reset();
        runPassLocked(lock);
        if (stopping_) return;
        if (entries_.empty()) {
            pause_ = {};
        } else if (!nextPass_) {
            // With the default schedule, passes that keep failing from a zero pause wait 30, 60,
            // 120, 240, 480 and then 600 seconds. An entry added to an empty outbox has used the
            // 30 already, so its next pause is 60.
            pause_ = pause_.count() ? std::min(pause_ * 2, schedule_.longest) : schedule_.first;
            nextPass_ = Clock::now() + pause_;
            qCInfo(lcOutbox) << entries_.size() << "photos wait; next try in"
                             << pause_.count() / 1000.0 << "s";
        }
    }
}

// Every entry present at the start of the pass is tried once, oldest first, so a photo the
// server keeps refusing does not hold up the ones behind it.
void Outbox::runPassLocked(std::unique_lock<std::mutex>& lock) {
    // Entered and left with the lock held. It is released while journalling and uploading, so
    // entries_ may change at those points.
    const QList<Entry> gone = takeMissingLocked();
    if (!gone.isEmpty()) {
        persistLocked();
        lock.unlock();
        noteDropped(gone, kGone);
        lock.lock();
    }
    QList<quint64> ids;
    // Ids are collected, not iterators, which a change made while the lock is released would
    // invalidate. Entries added during the pass wait for the next one.
    for (const Entry& e : entries_) ids.append(e.id);
    for (const quint64 id : ids) {
        // A hold pauses the pass between two uploads; it continues with the same list once the
        // last hold is gone.
        wake_.wait(lock, [this] { return stopping_ || holds_ == 0; });
        if (stopping_) return;
        const auto at = findLocked(id);
        if (at == entries_.end()) continue;  // removed or replaced meanwhile
        const Entry entry = *at;
        // Set under the same lock as the check of holds_: a Hold made earlier has kept the pass
        // waiting, and one made later sees running_ and cancels. clear() removes a request left
        // from an earlier retry, which would stop this one.
        running_ = true;
        cancel_.clear();
        // server_ is set here, since work() starts no pass without it. The copy lets setServer()
        // replace it during the upload.
        upload::UploadRequest server = *server_;
        server.cancellation = &cancel_;
        lock.unlock();
        Attempt a = attempt(entry, server);
        lock.lock();
        running_ = false;
        // The reason is replaced only for a failed try. An upload that was completed before the
        // request took effect keeps its result.
        if (a.result.outcome == upload::UploadOutcome::Failed && cancel_.requested())
            a.result.reason = stopping_ ? QStringLiteral("stopped as the program ended")
                                        : QStringLiteral("stopped for the operator's upload");
        // Whatever is not Failed ends the entry. Of these outcomes only Success is journalled as
        // Uploaded; the others are journalled as Dropped with their reason.
        const bool done = a.missing || a.result.outcome != upload::UploadOutcome::Failed;
        // Looked up again because remove(), add() or delivered() may have taken the entry out
        // during the upload. Nothing is then counted or written, but the outcome is still
        // journalled.
        if (const auto now = findLocked(id); now != entries_.end()) {
            if (done) {
                entries_.erase(now);
            } else {
                // An entry queued by add() starts at 1, so its first failed retry makes it 2.
                ++now->tries;
                now->lastFailure = a.result.reason;
            }
            // Written the moment the server has confirmed: once this write is on disk, a
            // crash cannot send the photo a second time.
            persistLocked();
        }
        lock.unlock();
        if (a.result.outcome == upload::UploadOutcome::Success) {
            note(Event::Uploaded, entry, a.facts);
        } else if (done) {
            note(Event::Dropped, entry, a.facts, a.missing ? kGone : a.result.reason);
        } else {
            note(Event::UploadFailed, entry, a.facts, a.result.reason);
        }
        emit changed();
        lock.lock();
    }
}

Outbox::Attempt Outbox::attempt(const Entry& entry, upload::UploadRequest request) {
    Attempt a;
    if (isGone(entry.photo.path)) {
        a.missing = true;
        return a;
    }
    // The upload reads the very file hashed here, through its descriptor, whatever is saved
    // under that name meanwhile: the journal's hash is the hash of what was sent.
    const int fd =
        ::open(QFile::encodeName(entry.photo.path).constData(), O_RDONLY | O_CLOEXEC | O_NONBLOCK);
    // Saved at once, as later calls may change errno.
    const int openError = fd < 0 ? errno : 0;
    if (openError == ENOENT) {  // deleted just now
        a.missing = true;
        return a;
    }
    if (fd >= 0) a.facts = factsOf(fd);
    // Read before note() can change errno; it is used only when factsOf() gave nothing.
    const int readError = errno;
    note(Event::Retried, entry, a.facts);
    if (fd < 0) {
        a.result.reason = QStringLiteral("local file not opened: %1").arg(systemError(openError));
    } else if (!a.facts) {
        a.result.reason = QStringLiteral("local file not readable: %1").arg(systemError(readError));
    } else {
        // The path leads to the file already open, even if its name has since been given to
        // another one. The descriptor must therefore stay open until uploadFile() has returned.
        request.localFile = QStringLiteral("/proc/self/fd/%1").arg(fd);
        request.remoteName = entry.photo.remoteName;
        a.result = upload::uploadFile(request);
    }
    if (fd >= 0) ::close(fd);
    return a;
}

}  // namespace vantrel::outbox
