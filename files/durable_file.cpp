// SPDX-License-Identifier: MIT
#include "files/durable_file.h"

#include <dirent.h>
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <cerrno>
#include <cstdlib>
#include <cstring>
#include <ctime>

#include "files/log.h"
#include "text/error.h"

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

// The path a write goes to: a link is resolved for FollowLink, level by level.
QString writeTarget(const QString& path, AtPath atPath) {
    if (atPath == AtPath::ReplaceEntry) return path;
    QString target = path;
    for (int depth = 0; depth < 40; ++depth) {
        const QFileInfo info(target);
        if (!info.isSymLink()) return target;
        target = info.symLinkTarget();
    }
    return target;  // a loop: the rename below fails on it like any other bad path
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

int createTemporary(const QString& folder, QByteArray* path) {
    const QByteArray pattern = QFile::encodeName(folder) + '/' + kTemporaryPrefix + "XXXXXX";
    // A cleaner may take a new file for a stale one in the moment before it is locked: it then
    // holds the lock or has removed the file, and another name is tried.
    for (int attempt = 0; attempt < 8; ++attempt) {
        QByteArray name = pattern;
        const int fd = ::mkostemp(name.data(), O_CLOEXEC);
        if (fd < 0) return -1;
        struct stat st {};
        const bool locked = lockWhole(fd, F_WRLCK);
        // Without locks on this file system the cleaner goes by age.
        if ((locked && ::fstat(fd, &st) == 0 && st.st_nlink > 0) ||
            (!locked && errno != EAGAIN && errno != EACCES)) {
            *path = name;
            return fd;
        }
        ::close(fd);
    }
    errno = EAGAIN;
    return -1;
}

std::optional<QString> writeDurably(const QString& path, const QByteArray& data,
                                    std::optional<mode_t> mode, AtPath atPath) {
    const QString target = writeTarget(path, atPath);
    const QFileInfo info(target);
    const QByteArray folder = QFile::encodeName(info.absolutePath());
    const QByteArray finalName = QFile::encodeName(info.absoluteFilePath());

    struct stat existing {};
    const bool replaces = ::lstat(finalName.constData(), &existing) == 0;
    if (replaces && S_ISDIR(existing.st_mode)) return systemError(EISDIR);
    if (!mode) {
        mode = replaces && S_ISREG(existing.st_mode) ? (existing.st_mode & 07777)
                                                     : (0666 & ~currentUmask());
    }

    QByteArray temporary;
    const int fd = createTemporary(info.absolutePath(), &temporary);
    if (fd < 0) return systemError(errno);
    // Nothing half-written stays behind: the temporary goes, the file at the path is untouched.
    auto discard = [&](int error) -> std::optional<QString> {
        ::unlink(temporary.constData());
        ::close(fd);
        qCWarning(lcFiles).noquote()
            << "cannot write" << info.absoluteFilePath() << ":" << systemError(error);
        return systemError(error);
    };
    if (::fchmod(fd, *mode) != 0 || !writeAll(fd, data) || ::fdatasync(fd) != 0)
        return discard(errno);
    if (::rename(temporary.constData(), finalName.constData()) != 0) return discard(errno);
    // Unlocked only once the temporary name is gone; the data is on disk already.
    ::close(fd);
    // The rename itself is durable only once the folder is.
    syncFolder(folder);
    return std::nullopt;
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

QString stateFolder() {
    QString base = qEnvironmentVariable("XDG_STATE_HOME");
    // Relative values are to be ignored, as for every XDG base folder.
    if (base.isEmpty() || !QDir::isAbsolutePath(base)) base = QDir::homePath() + "/.local/state";
    return base + "/vantrel";
}

std::optional<QString> ensurePrivateFolder(const QString& folder) {
    const QString absolute = QDir::cleanPath(QDir(folder).absolutePath());
    // Every missing parent is made 0700 as well, whatever the umask.
    QString built;
    for (const QString& part : absolute.split('/', Qt::SkipEmptyParts)) {
        built += '/' + part;
        const QByteArray name = QFile::encodeName(built);
        if (::mkdir(name.constData(), 0700) == 0) {
            ::chmod(name.constData(), 0700);
        } else if (errno != EEXIST) {
            return QStringLiteral("cannot create the folder %1: %2").arg(built, systemError(errno));
        }
    }
    const QByteArray name = QFile::encodeName(absolute);
    struct stat st {};
    if (::stat(name.constData(), &st) != 0) {
        return QStringLiteral("cannot read the folder %1: %2").arg(absolute, systemError(errno));
    }
    if (!S_ISDIR(st.st_mode)) return QStringLiteral("%1 is not a folder").arg(absolute);
    if (st.st_uid != ::geteuid()) {
        return QStringLiteral("the folder %1 is not owned by this user").arg(absolute);
    }
    if ((st.st_mode & (S_IWGRP | S_IWOTH)) != 0) {
        if (::chmod(name.constData(), 0700) != 0) {
            return QStringLiteral("cannot make the folder %1 private: %2")
                .arg(absolute, systemError(errno));
        }
        qCInfo(lcFiles).noquote() << "made the folder" << absolute << "private (0700)";
    }
    return std::nullopt;
}

}  // namespace vantrel::files
