// SPDX-License-Identifier: MIT
#include "files/durable_file.h"

#include <dirent.h>
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <QDateTime>
#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QRandomGenerator>
#include <cerrno>
#include <climits>
#include <cstdlib>
#include <cstring>
#include <ctime>
#include <utility>

#include "base/error.h"
#include "files/log.h"

namespace vantrel::files {

namespace {

bool writeAll(int fd, const QByteArray& data) {
    const char* p = data.constData();
    qsizetype left = data.size();
    while (left > 0) {
        const ssize_t n = ::write(fd, p, size_t(left));
        if (n < 0) {
            if (errno == EINTR) continue;
            return false;
        }
        p += n;
        left -= n;
    }
    return true;
}

// 0, or the error of flushing the folder's entries (a new name or a rename) to disk.
int syncFolder(const QByteArray& folder) {
    const int dir = ::open(folder.constData(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
    if (dir < 0) return errno;
    const int error = ::fsync(dir) != 0 ? errno : 0;
    ::close(dir);
    return error;
}

mode_t currentUmask() {
    const mode_t mask = ::umask(0);
    ::umask(mask);
    return mask;
}

// A folder to work in, opened at base. One that may be searched but not read is still one to
// create and rename in; only its flush to disk is then lost.
int openFolderAt(int base, const char* name, int flags = 0) {
    const int fd = ::openat(base, name, O_RDONLY | O_DIRECTORY | O_CLOEXEC | flags);
    if (fd >= 0 || errno != EACCES) return fd;
    return ::openat(base, name, O_PATH | O_DIRECTORY | O_CLOEXEC | flags);
}

// Follows a link at *name in *folder, level by level, to the entry a write goes to; *held keeps
// a folder that a link leads into open. 0, or the error.
int followLinks(int* folder, QByteArray* name, FileDescriptor* held) {
    for (int depth = 0; depth < 40; ++depth) {
        struct stat st {};
        if (::fstatat(*folder, name->constData(), &st, AT_SYMLINK_NOFOLLOW) != 0 ||
            !S_ISLNK(st.st_mode))
            return 0;  // a missing target is created
        QByteArray target(PATH_MAX, '\0');
        const ssize_t n = ::readlinkat(*folder, name->constData(), target.data(), target.size());
        if (n < 0) return errno;
        target.truncate(n);
        const qsizetype cut = target.lastIndexOf('/');
        if (cut >= 0) {
            FileDescriptor next(
                openFolderAt(*folder, cut == 0 ? "/" : target.left(cut).constData()));
            if (!next.valid()) return errno;
            *held = std::move(next);
            *folder = held->get();
        }
        *name = target.mid(cut + 1);
    }
    return ELOOP;
}

// An existing file that is not to be replaced: its owner may not write it (the mode bits, as
// an administrator sets them to lock a file, also against root), or this user may not.
bool isWriteProtected(int folder, const QByteArray& name, const struct stat& st) {
    return (st.st_mode & S_IWUSR) == 0 ||
           ::faccessat(folder, name.constData(), W_OK, AT_EACCESS) != 0;
}

// A lock on the whole file. It belongs to the open file description, not to the process: a
// crash releases it, and it holds against another descriptor of the same process too.
bool lockWhole(int fd, short type) {
    struct flock lock {};
    lock.l_type = type;
    lock.l_whence = SEEK_SET;
    return ::fcntl(fd, F_OFD_SETLK, &lock) == 0;
}

enum class Use { Left, InUse, Unknown };

// Whether a write still holds the temporary open at fd, whose directory entry had the status
// entry. Left: its lock is now held here, so no write can take the file up again.
Use useOf(int fd, const struct stat& entry) {
    struct stat opened {};
    if (fd < 0 || ::fstat(fd, &opened) != 0) return Use::Unknown;
    // Another file under the same name since the entry was read: left alone.
    if (opened.st_ino != entry.st_ino || opened.st_dev != entry.st_dev) return Use::InUse;
    if (lockWhole(fd, F_RDLCK)) return Use::Left;
    return errno == EAGAIN || errno == EACCES ? Use::InUse : Use::Unknown;
}

}  // namespace

FileDescriptor& FileDescriptor::operator=(FileDescriptor&& other) noexcept {
    if (this != &other) {
        if (fd_ >= 0) ::close(fd_);
        fd_ = other.release();
    }
    return *this;
}

FileDescriptor::~FileDescriptor() {
    if (fd_ >= 0) ::close(fd_);
}

int FileDescriptor::release() { return std::exchange(fd_, -1); }

int createTemporaryAt(int dirFd, QByteArray* name) {
    static constexpr char kLetters[] =
        "ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz0123456789";
    // A cleaner may take a new file for a stale one in the moment before it is locked: it then
    // holds the lock or has removed the file, and another name is tried.
    for (int attempt = 0; attempt < 100; ++attempt) {
        QByteArray candidate = kTemporaryPrefix;
        for (int i = 0; i < 6; ++i)
            candidate += kLetters[QRandomGenerator::system()->bounded(int(sizeof kLetters - 1))];
        const int fd = ::openat(dirFd, candidate.constData(),
                                O_RDWR | O_CREAT | O_EXCL | O_NOFOLLOW | O_CLOEXEC, 0600);
        if (fd < 0) {
            if (errno == EEXIST) continue;
            return -1;
        }
        struct stat st {};
        const bool locked = lockWhole(fd, F_WRLCK);
        // Without locks on this file system the cleaner goes by age.
        if ((locked && ::fstat(fd, &st) == 0 && st.st_nlink > 0) ||
            (!locked && errno != EAGAIN && errno != EACCES)) {
            *name = candidate;
            return fd;
        }
        ::close(fd);
    }
    errno = EAGAIN;
    return -1;
}

int createTemporary(const QString& folder, QByteArray* path) {
    const QByteArray folderName = QFile::encodeName(folder);
    const FileDescriptor dir(openFolderAt(AT_FDCWD, folderName.constData()));
    if (!dir.valid()) return -1;
    QByteArray name;
    const int fd = createTemporaryAt(dir.get(), &name);
    if (fd >= 0) *path = folderName + '/' + name;
    return fd;
}

std::optional<QString> writeDurablyAt(int dirFd, const QByteArray& name, const QByteArray& data,
                                      std::optional<mode_t> mode, AtPath atPath) {
    int folder = dirFd;
    QByteArray entry = name;
    FileDescriptor linkFolder;
    if (atPath == AtPath::FollowLink) {
        if (const int error = followLinks(&folder, &entry, &linkFolder)) return systemError(error);
    }
    if (entry.isEmpty() || entry == "." || entry == "..") return systemError(EISDIR);

    struct stat existing {};
    const bool replaces = ::fstatat(folder, entry.constData(), &existing, AT_SYMLINK_NOFOLLOW) == 0;
    if (replaces && S_ISDIR(existing.st_mode)) return systemError(EISDIR);
    if (replaces && S_ISREG(existing.st_mode) && isWriteProtected(folder, entry, existing)) {
        return QStringLiteral("the file is write-protected (mode %1)")
            .arg(existing.st_mode & 07777, 4, 8, QLatin1Char('0'));
    }
    if (!mode) {
        mode = replaces && S_ISREG(existing.st_mode) ? (existing.st_mode & 07777)
                                                     : (0666 & ~currentUmask());
    }

    QByteArray temporary;
    const int fd = createTemporaryAt(folder, &temporary);
    if (fd < 0) return systemError(errno);
    // Nothing half-written stays behind: the temporary goes, the file at the path is untouched.
    auto discard = [&](int error) -> std::optional<QString> {
        ::unlinkat(folder, temporary.constData(), 0);
        ::close(fd);
        return systemError(error);
    };
    if (::fchmod(fd, *mode) != 0 || !writeAll(fd, data) || ::fdatasync(fd) != 0)
        return discard(errno);
    if (::renameat(folder, temporary.constData(), folder, entry.constData()) != 0)
        return discard(errno);
    // Unlocked only once the temporary name is gone; the data is on disk already.
    ::close(fd);
    // The rename itself is durable only once the folder is (a folder opened only to search in
    // cannot be flushed).
    ::fsync(folder);
    return std::nullopt;
}

int createDurablyAt(int dirFd, const QByteArray& name, const QByteArray& data, mode_t mode) {
    QByteArray temporary;
    const int fd = createTemporaryAt(dirFd, &temporary);
    if (fd < 0) return errno;
    int error = ::fchmod(fd, mode) != 0 || !writeAll(fd, data) || ::fsync(fd) != 0 ? errno : 0;
    // Unlike a rename, a link never replaces what is at the name: whoever came first keeps it.
    if (!error && ::linkat(dirFd, temporary.constData(), dirFd, name.constData(), 0) != 0)
        error = errno;
    ::unlinkat(dirFd, temporary.constData(), 0);
    // Unlocked only once the temporary name is gone.
    ::close(fd);
    // The new name is durable only once the folder is (a folder opened only to search in cannot
    // be flushed).
    if (!error) ::fsync(dirFd);
    return error;
}

std::optional<QString> writeDurably(const QString& path, const QByteArray& data,
                                    std::optional<mode_t> mode, AtPath atPath) {
    const QFileInfo info(path);
    const FileDescriptor folder(
        openFolderAt(AT_FDCWD, QFile::encodeName(info.absolutePath()).constData()));
    std::optional<QString> failure =
        folder.valid()
            ? writeDurablyAt(folder.get(), QFile::encodeName(info.fileName()), data, mode, atPath)
            : systemError(errno);
    if (failure) {
        qCWarning(lcFiles).noquote()
            << "cannot write" << info.absoluteFilePath() << ":" << *failure;
    }
    return failure;
}

int openRegularFile(const QString& path, int flags, QString* why, mode_t mode) {
    const int fd = ::open(QFile::encodeName(path).constData(),
                          flags | O_NOFOLLOW | O_NONBLOCK | O_NOCTTY | O_CLOEXEC, mode);
    if (fd < 0) {
        const int error = errno;
        *why = error == ELOOP ? QStringLiteral("a symbolic link") : systemError(error);
        errno = error;
        return -1;
    }
    struct stat info {};
    const int error = ::fstat(fd, &info) != 0  ? errno
                      : S_ISDIR(info.st_mode)  ? EISDIR
                      : !S_ISREG(info.st_mode) ? EINVAL
                                               : 0;
    if (error) {
        ::close(fd);
        *why = error == EINVAL ? QStringLiteral("not a regular file") : systemError(error);
        errno = error;
        return -1;
    }
    return fd;
}

std::optional<QByteArray> readRegularFile(const QString& path, qint64 limit, QString* why,
                                          bool* missing) {
    if (missing) *missing = false;
    why->clear();
    const int fd = openRegularFile(path, O_RDONLY, why);
    if (fd < 0) {
        if (missing) *missing = errno == ENOENT;
        return std::nullopt;
    }
    QByteArray data;
    char buffer[64 * 1024];
    for (;;) {
        const ssize_t n = ::read(fd, buffer, sizeof buffer);
        if (n < 0 && errno == EINTR) continue;
        if (n < 0) *why = systemError(errno);
        if (n > 0 && data.size() + n > limit)
            *why = QStringLiteral("larger than %1 bytes").arg(limit);
        if (n <= 0 || !why->isEmpty()) break;
        data.append(buffer, n);
    }
    ::close(fd);
    if (!why->isEmpty()) return std::nullopt;
    return data;
}

std::optional<QString> appendDurably(const QString& path, const QByteArray& data, mode_t mode) {
    const QByteArray name = QFile::encodeName(path);
    struct stat existing {};
    const bool creates = ::stat(name.constData(), &existing) != 0;
    QString why;
    const int fd = openRegularFile(path, O_WRONLY | O_APPEND | O_CREAT, &why, mode);
    if (fd < 0) return why;
    int error = !writeAll(fd, data) || ::fdatasync(fd) != 0 ? errno : 0;
    ::close(fd);
    // A new file's name is on disk only once its folder is.
    if (!error && creates) error = syncFolder(QFile::encodeName(QFileInfo(path).absolutePath()));
    if (error) return systemError(error);
    return std::nullopt;
}

void removeStaleTemporaries(const QString& folder, std::chrono::seconds age) {
    const QByteArray name = QFile::encodeName(folder);
    DIR* dir = ::opendir(name.constData());
    if (!dir) return;
    const int dirFd = ::dirfd(dir);
    const std::time_t cutoff = std::time(nullptr) - std::time_t(age.count());
    const size_t prefixLength = std::strlen(kTemporaryPrefix);
    while (const dirent* entry = ::readdir(dir)) {
        if (std::strncmp(entry->d_name, kTemporaryPrefix, prefixLength) != 0) continue;
        struct stat st {};
        if (::fstatat(dirFd, entry->d_name, &st, AT_SYMLINK_NOFOLLOW) != 0) continue;
        if (!S_ISREG(st.st_mode) || st.st_uid != ::geteuid()) continue;
        const int fd = ::openat(dirFd, entry->d_name,
                                O_RDONLY | O_NOFOLLOW | O_NONBLOCK | O_NOCTTY | O_CLOEXEC);
        const Use use = useOf(fd, st);
        // The lock taken here is held until the file is gone; the name is checked to be still
        // the file that was locked.
        struct stat now {};
        const bool remove =
            (use == Use::Left && ::fstatat(dirFd, entry->d_name, &now, AT_SYMLINK_NOFOLLOW) == 0 &&
             now.st_ino == st.st_ino && now.st_dev == st.st_dev) ||
            (use == Use::Unknown && st.st_mtime <= cutoff);
        if (remove && ::unlinkat(dirFd, entry->d_name, 0) == 0) {
            qCInfo(lcFiles).noquote()
                << "removed a stale temporary file" << folder + '/' + entry->d_name;
        }
        if (fd >= 0) ::close(fd);
    }
    ::closedir(dir);
}

std::optional<QJsonDocument> readJsonFile(const QString& path, qint64 limit, QString* why,
                                          bool* missing) {
    const std::optional<QByteArray> data = readRegularFile(path, limit, why, missing);
    if (!data) return std::nullopt;
    QJsonParseError error{};
    QJsonDocument document = QJsonDocument::fromJson(*data, &error);
    if (error.error != QJsonParseError::NoError) {
        *why = QStringLiteral("%1 at byte %2").arg(error.errorString()).arg(error.offset);
        return std::nullopt;
    }
    return document;
}

std::optional<QString> setAside(const QString& file, const QString& prefix, QString* why) {
    const QString stem = QFileInfo(file).absolutePath() + '/' + prefix +
                         QStringLiteral("-unreadable-") +
                         QDateTime::currentDateTime().toString(QStringLiteral("yyyyMMdd-HHmmss"));
    QString aside = stem + QStringLiteral(".json");
    for (int n = 2; QFileInfo::exists(aside) || QFileInfo(aside).isSymLink(); ++n)
        aside = stem + QStringLiteral("-%1.json").arg(n);
    if (::rename(QFile::encodeName(file).constData(), QFile::encodeName(aside).constData()) != 0) {
        *why = systemError(errno);
        return std::nullopt;
    }
    return aside;
}

QString stateFolder() {
    QString base = qEnvironmentVariable("XDG_STATE_HOME");
    // Relative values are to be ignored, as for every XDG base folder.
    if (base.isEmpty() || !QDir::isAbsolutePath(base)) base = QDir::homePath() + "/.local/state";
    return base + "/vantrel";
}

namespace {

// Opens folder, first making it and every missing parent with exactly mode. Each step is taken
// from the folder opened before it, so a folder made here is the one given its mode. Existing
// parents are only passed through, so one that may be searched but not read is no obstacle.
FileDescriptor openMadeFolder(const QString& absolute, mode_t mode, QString* why) {
    FileDescriptor dir(::open("/", O_PATH | O_DIRECTORY | O_CLOEXEC));
    if (!dir.valid()) {
        *why = QStringLiteral("cannot read the folder /: %1").arg(systemError(errno));
        return dir;
    }
    const QStringList parts = absolute.split('/', Qt::SkipEmptyParts);
    QString built;
    for (qsizetype i = 0; i < parts.size(); ++i) {
        built += '/' + parts[i];
        const QByteArray name = QFile::encodeName(parts[i]);
        const bool last = i + 1 == parts.size();
        const bool made = ::mkdirat(dir.get(), name.constData(), mode) == 0;
        if (!made && errno != EEXIST) {
            *why = QStringLiteral("cannot create the folder %1: %2").arg(built, systemError(errno));
            return {};
        }
        // A folder made here must not be a link now. One that was there may be a link its owner
        // made: the checks are made on the folder opened.
        const int noFollow = made ? O_NOFOLLOW : 0;
        FileDescriptor next(last || made ? openFolderAt(dir.get(), name.constData(), noFollow)
                                         : ::openat(dir.get(), name.constData(),
                                                    O_PATH | O_DIRECTORY | O_CLOEXEC | noFollow));
        if (!next.valid()) {
            const int error = errno;
            struct stat st {};
            const bool isLink =
                ::fstatat(dir.get(), name.constData(), &st, AT_SYMLINK_NOFOLLOW) == 0 &&
                S_ISLNK(st.st_mode);
            if (isLink && noFollow)
                *why = QStringLiteral("the folder %1 is a symbolic link").arg(built);
            else if (error == ENOTDIR)
                *why = QStringLiteral("%1 is not a folder").arg(built);
            else
                *why =
                    QStringLiteral("cannot read the folder %1: %2").arg(built, systemError(error));
            return {};
        }
        if (made && ::fchmod(next.get(), mode) != 0 &&
            ::fchmodat(dir.get(), name.constData(), mode, 0) != 0) {
            *why = QStringLiteral("cannot create the folder %1: %2").arg(built, systemError(errno));
            return {};
        }
        dir = std::move(next);
    }
    return dir;
}

std::optional<QString> privateFolder(const QString& folder, FileDescriptor* folderFd) {
    const QString absolute = QDir::cleanPath(QDir(folder).absolutePath());
    QString why;
    FileDescriptor dir = openMadeFolder(absolute, 0700, &why);
    if (!dir.valid()) return why;
    struct stat st {};
    if (::fstat(dir.get(), &st) != 0) {
        return QStringLiteral("cannot read the folder %1: %2").arg(absolute, systemError(errno));
    }
    if (st.st_uid != ::geteuid()) {
        return QStringLiteral("the folder %1 is not owned by this user").arg(absolute);
    }
    if ((st.st_mode & (S_IWGRP | S_IWOTH)) != 0) {
        if (::fchmod(dir.get(), 0700) != 0) {
            return QStringLiteral("cannot make the folder %1 private: %2")
                .arg(absolute, systemError(errno));
        }
        qCInfo(lcFiles).noquote() << "made the folder" << absolute << "private (0700)";
    }
    *folderFd = std::move(dir);
    return std::nullopt;
}

}  // namespace

std::optional<QString> ensurePrivateFolder(const QString& folder) {
    FileDescriptor dir;
    return privateFolder(folder, &dir);
}

std::optional<QString> openPrivateFolder(const QString& folder, FileDescriptor* folderFd) {
    return privateFolder(folder, folderFd);
}

std::optional<QString> makeFolders(const QString& folder, mode_t mode) {
    QString why;
    if (!openMadeFolder(QDir::cleanPath(QDir(folder).absolutePath()), mode, &why).valid())
        return why;
    return std::nullopt;
}

}  // namespace vantrel::files
