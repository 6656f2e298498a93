// SPDX-License-Identifier: MIT
#include "outbox/outbox.h"

#include <fcntl.h>
#include <sys/file.h>
#include <sys/stat.h>
#include <unistd.h>

#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QHash>
#include <QJsonArray>
#include <QJsonDocument>
#include <QJsonObject>
#include <QRandomGenerator>
#include <QSet>
#include <QThread>
#include <algorithm>
#include <cerrno>
#include <thread>

#include "base/codepage.h"
#include "base/error.h"
#include "files/durable_file.h"
#include "outbox/log.h"

namespace vantrel::outbox {

namespace {

using namespace std::chrono_literals;

// Some 250 bytes an entry: far beyond any outbox a station builds up.
constexpr qint64 kLargestOutbox = 256 << 20;
// How long a rewrite waits for another copy's rewrite of the file, which takes moments.
constexpr auto kLockBound = 1000ms;
// How often a retry looks whether another copy's retry has ended.
constexpr auto kTurnPoll = 20ms;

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

const QString kGone = QStringLiteral("photo file missing");
const QString kInterrupted = QStringLiteral("the program ended during its upload");

// When the photo was saved: its file's time, or now for a file that is gone.
QDateTime savedTime(const QString& path) {
    const QFileInfo file(path);
    return file.exists() ? file.lastModified() : QDateTime::currentDateTime();
}

qint64 sizeOf(const QString& path) {
    struct stat info {};
    return ::stat(QFile::encodeName(path).constData(), &info) == 0 && S_ISREG(info.st_mode)
               ? qint64(info.st_size)
               : -1;
}

QByteArray newToken() {
    const quint64 words[2] = {QRandomGenerator::system()->generate64(),
                              QRandomGenerator::system()->generate64()};
    return QByteArray(reinterpret_cast<const char*>(words), sizeof words).toHex();
}

// The folder a photo is directly in, in the form folders are compared in.
QString folderOf(const QString& path) { return QDir::cleanPath(QFileInfo(path).path()); }

// A name the save takes from the name box: trimmed, and nothing a file name or a folder could
// be made of.
bool isPlainName(const QString& name) {
    static const QString forbidden = QStringLiteral("\\/:*?\"<>|");
    if (name.isEmpty() || name.front().unicode() <= 0x20 || name.back().unicode() <= 0x20)
        return false;
    return std::none_of(name.cbegin(), name.cend(), [](QChar c) { return forbidden.contains(c); });
}

// Why the entry is not a photo the station itself would upload, or nothing: the file
// <name>.jpg directly in one of folders, sent under exactly that file name.
QString refusal(const Entry& e, const QStringList& folders) {
    const QString file = e.photo.name + QStringLiteral(".jpg");
    if (!isPlainName(e.photo.name)) return QStringLiteral("not a name the station saves under");
    if (e.photo.remoteName != text::toCodePage(file))
        return QStringLiteral("the remote name is not the photo's file name");
    const QString& path = e.photo.path;
    if (!path.endsWith(u'/' + file)) return QStringLiteral("the path is not the photo's file");
    const QString folder = path.chopped(file.size() + 1);
    const QStringList parts = folder.split(u'/');
    if (parts.contains(QStringLiteral(".")) || parts.contains(QStringLiteral("..")) ||
        !folders.contains(QDir::cleanPath(folder.isEmpty() ? QStringLiteral("/") : folder)))
        return QStringLiteral("not in a photo folder of the station");
    return {};
}

QJsonObject photoJson(const Entry& e) {
    QJsonObject o{
        {QLatin1String("name"), e.photo.name},
        {QLatin1String("path"), e.photo.path},
        {QLatin1String("remoteName"), QString::fromLatin1(e.photo.remoteName.toBase64())},
        {QLatin1String("saved"), isoWithOffset(e.saved)},
        {QLatin1String("token"), QString::fromLatin1(e.token)},
    };
    if (e.size >= 0) o.insert(QLatin1String("size"), e.size);
    return o;
}

// False when a field is missing or unreadable.
bool readPhoto(const QJsonObject& o, Entry& e) {
    Photo& photo = e.photo;
    photo.name = o.value(QLatin1String("name")).toString();
    photo.path = o.value(QLatin1String("path")).toString();
    const auto remote =
        QByteArray::fromBase64Encoding(o.value(QLatin1String("remoteName")).toString().toLatin1(),
                                       QByteArray::AbortOnBase64DecodingErrors);
    photo.remoteName = *remote;
    e.saved = QDateTime::fromString(o.value(QLatin1String("saved")).toString(), Qt::ISODateWithMs);
    e.token = o.value(QLatin1String("token")).toString().toLatin1();
    e.size = o.value(QLatin1String("size")).toInteger(-1);
    return remote && !photo.name.isEmpty() && !photo.path.isEmpty() &&
           !photo.remoteName.isEmpty() && e.saved.isValid();
}

// A lock file held while it lives: another copy of the program waits for it, within a bound (none:
// taken only if free now).
class FileLock {
public:
    explicit FileLock(const QString& path, std::chrono::milliseconds bound = kLockBound)
        : fd_(::open(QFile::encodeName(path).constData(),
                     O_RDWR | O_CREAT | O_NOFOLLOW | O_NONBLOCK | O_NOCTTY | O_CLOEXEC, 0600)) {
        // Where no lock file can be made, the outbox file cannot be written either, and the
        // write says why.
        if (fd_ < 0) return;
        const auto end = std::chrono::steady_clock::now() + bound;
        while (::flock(fd_, LOCK_EX | LOCK_NB) != 0) {
            if (errno != EWOULDBLOCK && errno != EINTR) return;  // a file system without locks
            if (std::chrono::steady_clock::now() >= end) {
                held_ = false;
                return;
            }
            std::this_thread::sleep_for(5ms);
        }
    }
    ~FileLock() {
        if (fd_ >= 0) ::close(fd_);
    }
    FileLock(const FileLock&) = delete;
    FileLock& operator=(const FileLock&) = delete;

    bool held() const { return held_; }

private:
    int fd_;
    bool held_ = true;
};

int openToWatch(const QString& path) {
    return ::open(QFile::encodeName(path).constData(),
                  O_RDONLY | O_NOFOLLOW | O_NONBLOCK | O_NOCTTY | O_CLOEXEC);
}

// The file at path is still the one fd was opened on, unchanged. Every copy replaces the outbox
// file whole, and the inode of a file held open is never given to another.
bool stillTheFile(int fd, const QString& path) {
    struct stat held {};
    struct stat now {};
    if (fd < 0 || ::fstat(fd, &held) != 0 ||
        ::lstat(QFile::encodeName(path).constData(), &now) != 0)
        return false;
    return held.st_dev == now.st_dev && held.st_ino == now.st_ino && held.st_size == now.st_size &&
           held.st_mtim.tv_sec == now.st_mtim.tv_sec && held.st_mtim.tv_nsec == now.st_mtim.tv_nsec;
}

}  // namespace

Outbox::Outbox(const QString& folder, Journal* journal, RetrySchedule schedule)
    : folder_(folder),
      file_(folder + '/' + QLatin1String(kOutboxFile)),
      journal_(journal),
      schedule_(schedule) {
    load();
    // Photos left from the last run go at once.
    if (!state_.entries.empty()) nextPass_ = Clock::now();
    thread_.reset(QThread::create([this] { work(); }));
    thread_->start();
}

Outbox::~Outbox() {
    {
        const std::lock_guard lock(mutex_);
        stopping_ = true;
        if (running_) cancel_.cancel();
    }
    wake_.notify_all();
    thread_->wait();
    if (seenFile_ >= 0) ::close(seenFile_);
}

void Outbox::noteFileSeen(int fd) {
    if (seenFile_ >= 0) ::close(seenFile_);
    seenFile_ = fd;
}

void Outbox::load() {
    if (const auto error = files::ensurePrivateFolder(folder_)) {
        loadError_ = QStringLiteral("Photos whose upload fails cannot be kept: %1").arg(*error);
        return;
    }
    files::removeStaleTemporaries(folder_);
    QString why;
    QList<Entry> duplicates;
    const int seen = openToWatch(file_);
    std::optional<State> read = readFile(&why, &duplicates);
    noteFileSeen(seen);
    if (!read) {
        QString notMoved;
        if (const std::optional<QString> aside =
                files::setAside(file_, QStringLiteral("outbox"), &notMoved)) {
            loadError_ = QStringLiteral(
                             "Cannot read the outbox file %1 (%2); it was moved to %3 and a new "
                             "outbox was started")
                             .arg(file_, why, *aside);
        } else {
            keepsFile_ = false;
            loadError_ = QStringLiteral(
                             "Cannot read the outbox file %1 (%2), nor move it aside (%3); photos "
                             "whose upload fails are kept only until the program ends")
                             .arg(file_, why, notMoved);
        }
        qCWarning(lcOutbox).noquote() << *loadError_;
        return;
    }
    for (Entry& e : read->entries) e.id = nextId_++;
    state_ = std::move(*read);
    // The file is written again without the earlier entries of a remote name.
    QSet<QByteArray> kept;
    for (const Entry& d : duplicates) kept.insert(d.photo.remoteName);
    for (const Entry& e : state_.entries)
        if (kept.contains(e.photo.remoteName)) changeLocked({Change::Put, e});
    // The last run ended before the operators' uploads of these photos did.
    QList<Entry> interrupted;
    for (Entry entry : std::vector<Entry>(state_.uploads)) {
        changeLocked({Change::EndUpload, entry});
        entry.id = nextId_++;
        entry.tries = 1;
        entry.lastFailure = kInterrupted;
        changeLocked({Change::Put, entry});
        interrupted.append(entry);
    }
    persist();
    noteDropped(duplicates, QStringLiteral("a later entry of the same name"));
    for (const Entry& e : interrupted) note(Event::Queued, e, factsOf(e.photo.path), kInterrupted);
    qCInfo(lcOutbox) << state_.entries.size() << "photos wait for upload";
}

std::optional<Outbox::State> Outbox::readFile(QString* why, QList<Entry>* duplicates) const {
    bool missing = false;
    const std::optional<QJsonDocument> document =
        files::readJsonFile(file_, kLargestOutbox, why, &missing);
    if (missing) return State{};
    if (!document) return std::nullopt;
    const QJsonObject root = document->object();
    const qint64 nextId = root.value(QLatin1String("nextId")).toInteger(0);
    if (!document->isObject() || nextId < 1 || !root.value(QLatin1String("entries")).isArray()) {
        *why = QStringLiteral("not an outbox");
        return std::nullopt;
    }
    State state;
    QSet<qint64> ids;
    QHash<QByteArray, qsizetype> last;  // the last entry of each remote name
    const QJsonArray list = root.value(QLatin1String("entries")).toArray();
    std::vector<Entry> all;
    all.reserve(size_t(list.size()));
    for (qsizetype i = 0; i < list.size(); ++i) {
        const QJsonObject o = list[i].toObject();
        Entry e;
        const qint64 id = o.value(QLatin1String("id")).toInteger(0);
        const bool read = readPhoto(o, e);
        e.tries = o.value(QLatin1String("tries")).toInt(-1);
        e.lastFailure = o.value(QLatin1String("lastFailure")).toString();
        if (id < 1 || id >= nextId || ids.contains(id) || !read || e.tries < 0) {
            *why = QStringLiteral("entry %1 is incomplete").arg(i + 1);
            return std::nullopt;
        }
        ids.insert(id);
        // Written before entries had tokens: every copy that reads the file names it alike.
        if (e.token.isEmpty()) e.token = "id-" + QByteArray::number(id);
        last.insert(e.photo.remoteName, i);
        all.push_back(std::move(e));
    }
    for (qsizetype i = 0; i < qsizetype(all.size()); ++i) {
        if (last.value(all[i].photo.remoteName) == i)
            state.entries.push_back(std::move(all[i]));
        else if (duplicates)
            duplicates->append(all[i]);
    }
    const QJsonValue under = root.value(QLatin1String("uploading"));
    const QJsonArray uploads = under.isArray()       ? under.toArray()
                               : under.isUndefined() ? QJsonArray()
                                                     : QJsonArray{under};
    for (const QJsonValue& u : uploads) {
        Entry e;
        if (!readPhoto(u.toObject(), e)) {
            *why = QStringLiteral("the upload under way is incomplete");
            return std::nullopt;
        }
        if (e.token.isEmpty()) e.token = "upload-" + e.photo.remoteName.toHex();
        state.uploads.push_back(std::move(e));
    }
    for (const QJsonValue& f : root.value(QLatin1String("folders")).toArray())
        if (f.isString() && !f.toString().isEmpty())
            state.folders.append(QDir::cleanPath(f.toString()));
    return state;
}

QByteArray Outbox::serialise(const State& state) const {
    QJsonArray list;
    QSet<QString> used;
    qint64 id = 0;
    for (const Entry& e : state.entries) {
        QJsonObject o = photoJson(e);
        o.insert(QLatin1String("id"), ++id);
        o.insert(QLatin1String("tries"), e.tries);
        o.insert(QLatin1String("lastFailure"), e.lastFailure);
        list.append(o);
        used.insert(folderOf(e.photo.path));
    }
    QJsonObject root{{QLatin1String("nextId"), id + 1}, {QLatin1String("entries"), list}};
    QJsonArray uploads;
    for (const Entry& u : state.uploads) {
        uploads.append(photoJson(u));
        used.insert(folderOf(u.photo.path));
    }
    if (!uploads.isEmpty()) root.insert(QLatin1String("uploading"), uploads);
    // Only the folders some photo is still waiting in.
    QJsonArray folders;
    for (const QString& f : state.folders)
        if (used.contains(f)) folders.append(f);
    if (!folders.isEmpty()) root.insert(QLatin1String("folders"), folders);
    return QJsonDocument(root).toJson();
}

void Outbox::apply(State& state, const Change& c) {
    const auto sameToken = [&](const Entry& e) { return e.token == c.entry.token; };
    const auto recordFolder = [&] {
        const QString folder = folderOf(c.entry.photo.path);
        if (!state.folders.contains(folder)) state.folders.append(folder);
    };
    switch (c.kind) {
        case Change::Put:
            std::erase_if(state.entries, [&](const Entry& e) {
                return e.photo.remoteName == c.entry.photo.remoteName;
            });
            state.entries.push_back(c.entry);
            recordFolder();
            break;
        case Change::Update:
            for (Entry& e : state.entries) {
                if (sameToken(e)) {
                    e.tries = c.entry.tries;
                    e.lastFailure = c.entry.lastFailure;
                }
            }
            break;
        case Change::Remove:
            std::erase_if(state.entries, [&](const Entry& e) {
                return e.token == c.entry.token || c.tokens.contains(e.token);
            });
            break;
        case Change::StartUpload:
            std::erase_if(state.uploads, sameToken);
            state.uploads.push_back(c.entry);
            recordFolder();
            break;
        case Change::EndUpload:
            std::erase_if(state.uploads, sameToken);
            std::erase_if(state.entries, sameToken);
            break;
    }
}

void Outbox::changeLocked(const Change& change) {
    apply(state_, change);
    if (change.kind == Change::Put) state_.entries.back().recorded = false;
    changes_.push_back(change);
}

// Under the lock file the file's latest contents are read again, so that the other copies'
// changes since this copy last read it stay; an unreadable file is moved aside, never written
// over. The entries this copy holds are kept whatever becomes of the write.
std::optional<QString> Outbox::persist() {
    const std::lock_guard writing(writing_);
    std::vector<Change> changes;
    {
        const std::lock_guard lock(mutex_);
        if (changes_.empty()) return std::nullopt;
        if (!keepsFile_) {
            return writeError_ =
                       QStringLiteral("the outbox file %1 cannot be read and is not written over")
                           .arg(file_);
        }
        changes = changes_;
    }
    std::optional<QString> error;
    State file;
    {
        const FileLock lock(folder_ + '/' + QLatin1String(kOutboxLock));
        QString why;
        std::optional<State> read;
        if (!lock.held()) {
            error = QStringLiteral("another copy of the program keeps the outbox file locked");
        } else if (!(read = readFile(&why, nullptr))) {
            QString notMoved;
            if (const std::optional<QString> aside =
                    files::setAside(file_, QStringLiteral("outbox"), &notMoved)) {
                qCWarning(lcOutbox).noquote() << "cannot read the outbox file" << file_ << "("
                                              << why << "); it was moved to" << *aside;
                read = State{};
            } else {
                error = QStringLiteral("cannot read the outbox file %1 (%2), nor move it aside")
                            .arg(file_, why);
            }
        }
        if (read) {
            file = std::move(*read);
            for (const Change& c : changes) apply(file, c);
            error = files::writeDurably(file_, serialise(file), 0600);
            if (!error) noteFileSeen(openToWatch(file_));
        }
    }
    {
        const std::lock_guard lock(mutex_);
        if (error) {
            if (!writeError_)
                qCWarning(lcOutbox).noquote() << "cannot write" << file_ << ":" << *error
                                              << "; tried again while the program runs";
            writeError_ = error;
            nextRewrite_ = Clock::now() + schedule_.rewrite;
        } else {
            if (writeError_) qCInfo(lcOutbox).noquote() << "the outbox file is written again";
            writeError_.reset();
            changes_.erase(changes_.begin(), changes_.begin() + qsizetype(changes.size()));
            adoptLocked(std::move(file));
        }
    }
    wake_.notify_all();
    if (!error) emit changed();
    return error;
}

// The file as written becomes this copy's view, with the changes made since on top; entries
// keep their ids.
void Outbox::adoptLocked(State state) {
    QHash<QByteArray, quint64> ids;
    for (const Entry& e : state_.entries) ids.insert(e.token, e.id);
    QSet<QByteArray> unwritten;
    for (const Change& c : changes_) {
        apply(state, c);
        if (c.kind == Change::Put) unwritten.insert(c.entry.token);
    }
    for (Entry& e : state.entries) {
        e.id = ids.value(e.token, 0);
        if (!e.id) e.id = nextId_++;
        e.recorded = !unwritten.contains(e.token);
    }
    // Photos another copy queued are tried here too, as if added.
    const bool queuedElsewhere = state_.entries.empty() && !state.entries.empty() && !nextPass_;
    state_ = std::move(state);
    if (queuedElsewhere) scheduleLocked(schedule_.first);
}

void Outbox::scheduleLocked(std::chrono::milliseconds pause) {
    pause_ = pause;
    nextPass_ = Clock::now() + pause_;
    qCInfo(lcOutbox) << state_.entries.size() << "photos wait; next try in"
                     << pause_.count() / 1000.0 << "s";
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

void Outbox::setPhotoFolder(const QString& folder) {
    const std::lock_guard lock(mutex_);
    photoFolder_ = QDir::cleanPath(folder);
}

const Entry* Outbox::findLocked(quint64 id) const {
    const auto at = std::find_if(state_.entries.begin(), state_.entries.end(),
                                 [id](const Entry& e) { return e.id == id; });
    return at == state_.entries.end() ? nullptr : &*at;
}

void Outbox::endOwnUploadLocked(const QByteArray& remoteName) {
    if (!ownUpload_ || ownUpload_->photo.remoteName != remoteName) return;
    changeLocked({Change::EndUpload, *ownUpload_});
    ownUpload_.reset();
}

void Outbox::uploading(const Photo& photo) {
    {
        const std::lock_guard lock(mutex_);
        if (ownUpload_) endOwnUploadLocked(ownUpload_->photo.remoteName);
        Entry e;
        e.photo = photo;
        e.saved = savedTime(photo.path);
        e.size = sizeOf(photo.path);
        e.token = newToken();
        ownUpload_ = e;
        changeLocked({Change::StartUpload, e});
    }
    persist();
}

std::optional<QString> Outbox::add(const Photo& photo, const QString& reason) {
    QList<Entry> replaced;
    Entry entry;
    {
        const std::lock_guard lock(mutex_);
        for (const Entry& e : state_.entries)
            if (e.photo.remoteName == photo.remoteName) replaced.append(e);
        endOwnUploadLocked(photo.remoteName);  // in the same write as the entry
        entry.id = nextId_++;
        entry.photo = photo;
        entry.saved = savedTime(photo.path);
        entry.tries = 1;
        entry.lastFailure = reason;
        entry.size = sizeOf(photo.path);
        entry.token = newToken();
        const bool wasEmpty = state_.entries.size() == size_t(replaced.size());
        changeLocked({Change::Put, entry});
        if (wasEmpty) scheduleLocked(schedule_.first);
    }
    wake_.notify_all();
    const std::optional<QString> error = persist();
    // The replaced entries stood for a file that the newer save has overwritten.
    for (const Entry& e : replaced)
        note(Event::Dropped, e, std::nullopt, QStringLiteral("replaced by a newer save"));
    note(Event::Queued, entry, factsOf(photo.path), reason);
    emit changed();
    return error;
}

void Outbox::delivered(const QByteArray& remoteName) {
    QList<Entry> replaced;
    {
        const std::lock_guard lock(mutex_);
        Change remove(Change::Remove, {});
        for (const Entry& e : state_.entries) {
            if (e.photo.remoteName == remoteName) {
                replaced.append(e);
                remove.tokens.insert(e.token);
            }
        }
        if (!replaced.isEmpty()) changeLocked(remove);
        endOwnUploadLocked(remoteName);
        if (!state_.entries.empty()) {
            pause_ = {};
            nextPass_ = Clock::now();
        }
    }
    wake_.notify_all();
    persist();
    noteDropped(replaced, QStringLiteral("a newer save was uploaded"));
}

void Outbox::uploadEnded(const QByteArray& remoteName) {
    {
        const std::lock_guard lock(mutex_);
        endOwnUploadLocked(remoteName);
    }
    persist();
}

void Outbox::remove(quint64 id) {
    std::optional<Entry> removed;
    {
        const std::lock_guard lock(mutex_);
        if (const Entry* e = findLocked(id)) {
            removed = *e;
            changeLocked({Change::Remove, *e});
        }
    }
    if (!removed) return;
    persist();
    note(Event::Dropped, *removed, factsOf(removed->photo.path),
         QStringLiteral("removed by the operator"));
    emit changed();
}

void Outbox::retryNow() {
    {
        const std::lock_guard lock(mutex_);
        if (state_.entries.empty()) return;
        pause_ = {};
        nextPass_ = Clock::now();
    }
    wake_.notify_all();
}

void Outbox::dropMissing() { dropGone(); }

// The files are looked at, and the drops journalled, without the lock held: the operator's
// upload never waits for thousands of them.
void Outbox::dropGone() {
    std::vector<std::pair<QByteArray, QString>> files;
    {
        const std::lock_guard lock(mutex_);
        for (const Entry& e : state_.entries) files.emplace_back(e.token, e.photo.path);
    }
    QSet<QByteArray> gone;
    for (const auto& [token, path] : files)
        if (isGone(path)) gone.insert(token);
    if (gone.isEmpty()) return;
    QList<Entry> dropped;
    {
        const std::lock_guard lock(mutex_);
        Change remove(Change::Remove, {});
        for (const Entry& e : state_.entries) {
            if (gone.contains(e.token)) {
                dropped.append(e);
                remove.tokens.insert(e.token);
            }
        }
        if (dropped.isEmpty()) return;
        changeLocked(remove);
    }
    persist();
    noteDropped(dropped, kGone);
}

std::optional<QString> Outbox::flush() {
    if (const std::optional<QString> error = persist()) return error;
    refresh();
    const std::lock_guard lock(mutex_);
    return changes_.empty() ? std::nullopt : writeError_;
}

// What other copies wrote since: their photos are counted and tried here too, and those they
// have delivered are not.
void Outbox::refresh(bool onlyIfChanged) {
    const std::lock_guard writing(writing_);
    if (onlyIfChanged && stillTheFile(seenFile_, file_)) return;
    // Opened before it is read: a file replaced in between is read again next time.
    const int seen = openToWatch(file_);
    QString why;
    std::optional<State> read = readFile(&why, nullptr);
    noteFileSeen(seen);
    if (!read) return;  // the next write moves it aside
    {
        const std::lock_guard lock(mutex_);
        if (!keepsFile_) return;
        adoptLocked(std::move(*read));
    }
    emit changed();
}

QList<Entry> Outbox::entries() const {
    const std::lock_guard lock(mutex_);
    return QList<Entry>(state_.entries.cbegin(), state_.entries.cend());
}

qsizetype Outbox::count() const {
    const std::lock_guard lock(mutex_);
    return qsizetype(state_.entries.size());
}

qsizetype Outbox::unrecorded() const {
    const std::lock_guard lock(mutex_);
    return std::count_if(state_.entries.cbegin(), state_.entries.cend(),
                         [](const Entry& e) { return !e.recorded; });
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
    if (entries.isEmpty()) return;
    if (journal_) {
        QList<Journal::Line> lines;
        lines.reserve(entries.size());
        for (const Entry& e : entries)
            lines.append({Event::Dropped, e.photo.name, e.photo.path, std::nullopt, reason});
        journal_->record(lines);
    }
    emit changed();
}

void Outbox::work() {
    std::unique_lock lock(mutex_);
    for (;;) {
        const auto ready = [this] { return server_ && !state_.entries.empty() && nextPass_; };
        const auto rewriting = [this] { return !changes_.empty() && nextRewrite_ && keepsFile_; };
        for (;;) {
            if (stopping_) return;
            const auto now = Clock::now();
            if ((ready() && now >= *nextPass_) || (rewriting() && now >= *nextRewrite_)) break;
            std::optional<Clock::time_point> until;
            if (ready()) until = *nextPass_;
            if (rewriting()) until = until ? std::min(*until, *nextRewrite_) : *nextRewrite_;
            if (until)
                wake_.wait_until(lock, *until);
            else
                wake_.wait(lock);
        }
        if (rewriting() && Clock::now() >= *nextRewrite_) {
            // A file that could not be written is tried again while the program runs.
            nextRewrite_.reset();
            lock.unlock();
            persist();
            lock.lock();
            continue;
        }
        nextPass_.reset();
        runPassLocked(lock);
        if (stopping_) return;
        if (state_.entries.empty()) {
            pause_ = {};
        } else if (!nextPass_) {
            scheduleLocked(pause_.count() ? std::min(pause_ * 2, schedule_.longest)
                                          : schedule_.first);
        }
    }
}

// Every entry present at the start of the pass is tried once, oldest first, so a photo the
// server keeps refusing does not hold up the ones behind it.
void Outbox::runPassLocked(std::unique_lock<std::mutex>& lock) {
    lock.unlock();
    refresh();
    dropGone();
    lock.lock();
    QList<quint64> ids;
    for (const Entry& e : state_.entries) ids.append(e.id);
    for (const quint64 id : ids) {
        // Held until this try's result is in the file: the other copies' retries wait, and the
        // next to take its turn reads what this one delivered.
        std::optional<FileLock> turn;
        for (;;) {
            turn.reset();
            wake_.wait(lock, [this] { return stopping_ || holds_ == 0; });
            if (stopping_) return;
            if (!findLocked(id)) break;
            turn.emplace(folder_ + '/' + QLatin1String(kRetryLock), 0ms);
            if (!turn->held()) {  // another copy's retry is under way
                wake_.wait_for(lock, kTurnPoll);
                continue;
            }
            // A photo another copy has delivered or dropped since is not sent again.
            lock.unlock();
            refresh(true);
            lock.lock();
            if (stopping_) return;
            if (holds_ == 0) break;
        }
        const Entry* at = findLocked(id);
        if (!at) continue;  // removed or replaced meanwhile, here or by another copy
        const Entry entry = *at;
        running_ = true;
        cancel_.clear();
        upload::UploadRequest server = *server_;
        server.cancellation = &cancel_;
        QStringList folders = state_.folders;
        folders.append(photoFolder_);
        lock.unlock();
        Attempt a = attempt(entry, server, folders);
        lock.lock();
        running_ = false;
        if (a.result.outcome == upload::UploadOutcome::Failed && cancel_.requested())
            a.result.reason = stopping_ ? QStringLiteral("stopped as the program ended")
                                        : QStringLiteral("stopped for the operator's upload");
        const bool done =
            a.missing || !a.refused.isEmpty() || a.result.outcome != upload::UploadOutcome::Failed;
        if (const Entry* now = findLocked(id)) {
            Entry changed = *now;
            changed.tries = now->tries + 1;
            changed.lastFailure = a.result.reason;
            changeLocked({done ? Change::Remove : Change::Update, changed});
        }
        lock.unlock();
        // The journal first, as for the operator's upload: an entry that has left the outbox
        // file is never missing its line, whatever ends the program in between.
        if (a.result.outcome == upload::UploadOutcome::Success) {
            note(Event::Uploaded, entry, a.facts);
        } else if (!a.refused.isEmpty()) {
            qCWarning(lcOutbox).noquote() << "dropped" << entry.photo.path << ":" << a.refused;
            note(Event::Dropped, entry, std::nullopt, a.refused);
        } else if (done) {
            note(Event::Dropped, entry, a.facts, a.missing ? kGone : a.result.reason);
        } else {
            note(Event::UploadFailed, entry, a.facts, a.result.reason);
        }
        // Then at once the file: once this write is on disk, a crash cannot send the photo a
        // second time.
        persist();
        emit changed();
        lock.lock();
    }
}

// Only a regular file is opened, without following a link and without waiting (a named pipe,
// a device), and it is read and sent through that very descriptor.
Outbox::Attempt Outbox::attempt(const Entry& entry, upload::UploadRequest request,
                                const QStringList& folders) {
    Attempt a;
    a.refused = refusal(entry, folders);
    if (!a.refused.isEmpty()) return a;
    if (isGone(entry.photo.path)) {
        a.missing = true;
        return a;
    }
    QString why;
    const int fd = files::openRegularFile(entry.photo.path, O_RDONLY, &why);
    const int openError = fd < 0 ? errno : 0;
    if (openError == ENOENT || openError == ENOTDIR || openError == EISDIR) {  // deleted just now
        a.missing = true;
        return a;
    }
    if (openError == ELOOP || openError == EINVAL) {
        a.refused = why;
        return a;
    }
    if (fd >= 0) {
        // A photo saved again under its name is about as large; a file far larger is not it.
        struct stat info {};
        const qint64 limit =
            entry.size >= 0 ? std::min(kLargestPhoto, entry.size * 4 + 64 * 1024) : kLargestPhoto;
        if (::fstat(fd, &info) != 0 || info.st_size > limit) {
            a.refused =
                QStringLiteral("the file has grown to %1 bytes, far beyond the photo queued")
                    .arg(qint64(info.st_size));
            ::close(fd);
            return a;
        }
        a.facts = factsOf(fd);
    }
    const int readError = errno;
    note(Event::Retried, entry, a.facts);
    if (fd < 0) {
        a.result.reason = QStringLiteral("local file not opened: %1").arg(why);
    } else if (!a.facts) {
        a.result.reason = QStringLiteral("local file not readable: %1").arg(systemError(readError));
    } else {
        request.localFile = QStringLiteral("/proc/self/fd/%1").arg(fd);
        request.remoteName = entry.photo.remoteName;
        a.result = upload::uploadFile(request);
    }
    if (fd >= 0) ::close(fd);
    return a;
}

}  // namespace vantrel::outbox
