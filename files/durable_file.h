// SPDX-License-Identifier: MIT
#pragma once

#include <sys/types.h>

#include <QByteArray>
#include <QJsonDocument>
#include <QString>
#include <chrono>
#include <optional>

// Files written so that a crash, a power cut or a full disk never leaves a half-written file in
// place, and folders of the program's own that nobody else can write into.
namespace vantrel::files {

// Every temporary file of the program starts with this, so stale ones (a crash between create
// and rename) can be found and removed. Short, so a temporary beside a 255-byte name still fits.
inline constexpr char kTemporaryPrefix[] = ".vantrel-";

// Creates a new temporary file of the program's own in folder, open for reading and writing, and
// locked for as long as the descriptor stays open: removeStaleTemporaries leaves it alone until
// then, however young or old it is. Close it only once its name is gone (renamed or unlinked).
// Returns the descriptor and sets *path, or -1 with errno set.
int createTemporary(const QString& folder, QByteArray* path);

enum class AtPath {
    ReplaceEntry,  // the directory entry at the path is replaced; a symbolic link there too
    FollowLink,    // a symbolic link at the path is followed and its target replaced
};

// Writes data to a temporary file in the path's folder, flushes it to disk, renames it over
// the path and flushes the folder. mode: the new file's permissions; none keeps those of the
// file replaced, or gives 0666 less the umask. A file that is write-protected (its owner may not
// write it, which holds for root too, or this user may not) is not replaced. Returns the reason
// when it fails, and then the file at the path is as it was and no temporary is left.
std::optional<QString> writeDurably(const QString& path, const QByteArray& data,
                                    std::optional<mode_t> mode = std::nullopt,
                                    AtPath atPath = AtPath::ReplaceEntry);

// Removes this user's temporaries in folder that no running write holds any more: those a crash
// left behind, at once. Where the file system cannot lock, only those older than age go, as one
// younger may be another copy's write under way. A missing folder is no error.
void removeStaleTemporaries(const QString& folder,
                            std::chrono::seconds age = std::chrono::seconds(60));

// Appends data to the file at path (created with mode when missing) and flushes it to disk, and
// the folder too when the file is new, so it is kept before the caller goes on. Returns the
// reason when it fails.
std::optional<QString> appendDurably(const QString& path, const QByteArray& data, mode_t mode);

// An open descriptor, closed when it goes.
class FileDescriptor {
public:
    FileDescriptor() = default;
    explicit FileDescriptor(int fd) : fd_(fd) {}
    FileDescriptor(FileDescriptor&& other) noexcept : fd_(other.release()) {}
    FileDescriptor& operator=(FileDescriptor&& other) noexcept;
    FileDescriptor(const FileDescriptor&) = delete;
    FileDescriptor& operator=(const FileDescriptor&) = delete;
    ~FileDescriptor();

    int get() const { return fd_; }
    bool valid() const { return fd_ >= 0; }
    int release();

private:
    int fd_ = -1;
};

// As createTemporary, in the folder open at dirFd; sets *name to the file's name in it.
int createTemporaryAt(int dirFd, QByteArray* name);

// As writeDurably, for the entry name of the folder open at dirFd. Every step is taken relative
// to that folder, so nobody can swap another folder in for it between them. With FollowLink, a
// relative link target is taken from the folder the link is in.
std::optional<QString> writeDurablyAt(int dirFd, const QByteArray& name, const QByteArray& data,
                                      std::optional<mode_t> mode = std::nullopt,
                                      AtPath atPath = AtPath::ReplaceEntry);

// Creates the entry name of the folder open at dirFd holding data, with exactly mode whatever
// the umask, only where nothing is at that name yet (not even a link, which is not followed).
// The data goes to a temporary file that is flushed to disk and then linked into place, and the
// folder is flushed too, so a crash never leaves a half-written file at the name; of two copies
// creating it at once, one makes it and the other finds it. Returns 0 when the file was made,
// EEXIST when the name was taken (what is there is left as it is), else the error of the step
// that failed. No temporary is left either way.
int createDurablyAt(int dirFd, const QByteArray& name, const QByteArray& data, mode_t mode);

// As ensurePrivateFolder, and opens the folder (a link of the user's own is followed); the
// checks are made on the open folder, which is then the one to work in. Returns the reason when
// it fails, else sets *folderFd.
std::optional<QString> openPrivateFolder(const QString& folder, FileDescriptor* folderFd);

// Creates folder and every missing parent with exactly mode, whatever the umask; folders that
// exist are left as they are. Returns the reason when it fails.
std::optional<QString> makeFolders(const QString& folder, mode_t mode);

// Opens path as a regular file and nothing else: a link at its last component is not followed,
// and a named pipe or a device is neither waited for nor read. flags: O_RDONLY, or O_WRONLY
// with O_APPEND and O_CREAT (then with mode). Returns the descriptor (close-on-exec), or -1 with
// the reason in *why and errno set (ENOENT for nothing at the path, ELOOP for a link, EISDIR
// for a folder, EINVAL for anything else that is not a regular file).
int openRegularFile(const QString& path, int flags, QString* why, mode_t mode = 0600);

// The whole of a regular file opened as above, when it holds at most limit bytes. None with the
// reason in *why; *missing tells that nothing was at the path.
std::optional<QByteArray> readRegularFile(const QString& path, qint64 limit, QString* why,
                                          bool* missing = nullptr);

// The JSON document of a regular file read as readRegularFile reads it. None with the reason in
// *why (for a document that does not parse, the parser's, with the byte where it stopped);
// *missing tells that nothing was at the path.
std::optional<QJsonDocument> readJsonFile(const QString& path, qint64 limit, QString* why,
                                          bool* missing);

// Moves a state file that cannot be read out of the way, into its folder as
// <prefix>-unreadable-<date>-<time>.json (with a number added where that name is taken), so a new
// one can start and the old one is kept for its owner. Returns where it went, or none with the
// reason in *why.
std::optional<QString> setAside(const QString& file, const QString& prefix, QString* why);

// $XDG_STATE_HOME/vantrel (default ~/.local/state/vantrel): what the program keeps for itself.
QString stateFolder();

// Creates folder and every missing parent with mode 0700. A folder that exists, is the user's
// own and that others may write into is tightened to 0700. Returns the reason when folder
// cannot be made so, or is not the user's own.
std::optional<QString> ensurePrivateFolder(const QString& folder);

}  // namespace vantrel::files
