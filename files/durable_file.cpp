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

namespace vantrel::files {

namespace {

QString systemError(int error) { return QString::fromLocal8Bit(std::strerror(error)); }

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

}  // namespace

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

    QByteArray temporary = folder + '/' + kTemporaryPrefix + "XXXXXX";
    const int fd = ::mkstemp(temporary.data());
    if (fd < 0) return systemError(errno);
    // Nothing half-written stays behind: the temporary goes, the file at the path is untouched.
    auto discard = [&](int error) -> std::optional<QString> {
        ::unlink(temporary.constData());
        qCWarning(lcFiles).noquote()
            << "cannot write" << info.absoluteFilePath() << ":" << systemError(error);
        return systemError(error);
    };
    if (::fchmod(fd, *mode) != 0 || !writeAll(fd, data) || ::fdatasync(fd) != 0) {
        const int error = errno;
        ::close(fd);
        return discard(error);
    }
    if (::close(fd) != 0) return discard(errno);
    if (::rename(temporary.constData(), finalName.constData()) != 0) return discard(errno);
    // The rename itself is durable only once the folder is.
    const int dir = ::open(folder.constData(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
    if (dir >= 0) {
        ::fsync(dir);
        ::close(dir);
    }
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
        // Another station sharing the folder may be writing its own right now.
        if (!S_ISREG(st.st_mode) || st.st_uid != ::geteuid() || st.st_mtime > cutoff) continue;
        if (::unlinkat(dirFd, entry->d_name, 0) == 0) {
            qCInfo(lcFiles).noquote()
                << "removed a stale temporary file" << folder + '/' + entry->d_name;
        }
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
