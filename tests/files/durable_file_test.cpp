// SPDX-License-Identifier: MIT
#include "files/durable_file.h"

#include <gtest/gtest.h>
#include <sys/resource.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>
#include <utime.h>

#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QTemporaryDir>
#include <atomic>
#include <cerrno>
#include <csignal>
#include <latch>
#include <thread>
#include <vector>

using namespace vantrel::files;

namespace {

// A file that cannot be opened gives a marker instead of empty bytes, so a comparison can tell it
// from an empty file.
QByteArray contents(const QString& path) {
    QFile f(path);
    return f.open(QIODevice::ReadOnly) ? f.readAll() : QByteArray("<missing>");
}

// The data is flushed when f closes on return. A failed ASSERT leaves only this helper; the
// calling test records the failure and goes on.
void put(const QString& path, const QByteArray& data) {
    QFile f(path);
    ASSERT_TRUE(f.open(QIODevice::WriteOnly));
    f.write(data);
}

// Looks in the folder itself, not below it. QDir skips dot files unless Hidden is given. Names
// come back sorted, so two listings can be compared directly.
QStringList temporaries(const QString& folder) {
    return QDir(folder).entryList({QString(kTemporaryPrefix) + '*'},
                                  QDir::Files | QDir::Hidden | QDir::System);
}

// lstat describes a link itself rather than its target; the mask drops the file type and keeps the
// permission, set-id and sticky bits.
mode_t modeOf(const QString& path) {
    struct stat st {};
    EXPECT_EQ(::lstat(QFile::encodeName(path).constData(), &st), 0);
    return st.st_mode & 07777;
}

}  // namespace

TEST(DurableFile, WritesNewAndReplacesExistingWithoutLeavingTemporaries) {
    QTemporaryDir dir;
    const QString path = dir.filePath("photo.jpg");
    // writeDurably returns an optional that holds a value only on failure, so EXPECT_FALSE means
    // the write succeeded.
    EXPECT_FALSE(writeDurably(path, "first", 0640));
    EXPECT_EQ(contents(path), "first");
    EXPECT_EQ(modeOf(path), 0640u);
    // No mode given: the replaced file keeps its permissions.
    EXPECT_FALSE(writeDurably(path, "second"));
    EXPECT_EQ(contents(path), "second");
    EXPECT_EQ(modeOf(path), 0640u);
    EXPECT_TRUE(temporaries(dir.path()).isEmpty());
}

TEST(DurableFile, ReplacesANameOfTheLongestLengthAFolderTakes) {
    QTemporaryDir dir;
    // 251 + 4 characters make 255, the usual limit for one name, so a temporary named by adding to
    // the target's name could not be created.
    const QString path = dir.filePath(QString(251, QChar('n')) + ".jpg");
    put(path, "old");
    EXPECT_FALSE(writeDurably(path, "new"));
    EXPECT_EQ(contents(path), "new");
}

TEST(DurableFile, ALinkIsReplacedUnlessItIsToBeFollowed) {
    QTemporaryDir dir;
    const QString elsewhere = dir.filePath("elsewhere");
    put(elsewhere, "someone else's");
    const QString planted = dir.filePath("planted.jpg");
    ASSERT_TRUE(QFile::link(elsewhere, planted));
    // Without FollowLink the new file takes the link's place, and the file the link pointed to
    // keeps its content.
    EXPECT_FALSE(writeDurably(planted, "photo"));
    EXPECT_EQ(contents(elsewhere), "someone else's");
    EXPECT_FALSE(QFileInfo(planted).isSymLink());
    EXPECT_EQ(contents(planted), "photo");

    const QString owned = dir.filePath("owned.reg");
    ASSERT_TRUE(QFile::link(elsewhere, owned));
    EXPECT_FALSE(writeDurably(owned, "settings", std::nullopt, AtPath::FollowLink));
    EXPECT_TRUE(QFileInfo(owned).isSymLink());
    EXPECT_EQ(contents(elsewhere), "settings");
}

TEST(DurableFile, AFailedWriteLeavesTheFileAndNoTemporary) {
    QTemporaryDir dir;
    const QString folder = dir.filePath("sub");
    ASSERT_TRUE(QDir().mkdir(folder));
    EXPECT_TRUE(writeDurably(folder, "x").has_value());  // a folder is never replaced
    EXPECT_TRUE(QFileInfo(folder).isDir());
    // The parent folder does not exist, so there is nowhere to put the file.
    EXPECT_TRUE(writeDurably(dir.filePath("missing/photo.jpg"), "x").has_value());
    EXPECT_TRUE(temporaries(dir.path()).isEmpty());
}

// A program killed during a write: a child that made its temporary and then waits on a pipe.
class Writer {
public:
    // Returns only after the child has reported on the ready pipe, so its temporary already exists
    // when the test lists the folder. The child then blocks on the hold pipe.
    explicit Writer(const QString& folder) {
        int ready[2], hold[2];
        EXPECT_EQ(::pipe(ready), 0);
        EXPECT_EQ(::pipe(hold), 0);
        pid_ = ::fork();
        if (pid_ == 0) {
            QByteArray path;
            // The descriptor stays open for as long as the child lives; nothing but the child's
            // death releases it.
            const int fd = createTemporary(folder, &path);
            char c = fd >= 0 ? 'y' : 'n';
            (void)!::write(ready[1], &c, 1);
            (void)!::read(hold[0], &c, 1);  // until killed: this child keeps the write end open
            ::_exit(0);
        }
        char c = 0;
        EXPECT_EQ(::read(ready[0], &c, 1), 1);
        EXPECT_EQ(c, 'y');
        for (int fd : {ready[0], ready[1], hold[0], hold[1]}) ::close(fd);
    }
    ~Writer() { kill(); }
    Writer(const Writer&) = delete;
    Writer& operator=(const Writer&) = delete;

    // Waiting for the child ensures that its descriptors are closed before the test cleans up.
    // Resetting pid_ makes a second call do nothing, so the destructor can follow an explicit kill
    // without signalling a PID that may have been reused.
    void kill() {
        if (pid_ <= 0) return;
        ::kill(pid_, SIGKILL);
        ::waitpid(pid_, nullptr, 0);
        pid_ = -1;
    }

private:
    pid_t pid_ = -1;
};

// However young it is, a temporary that no write holds is left over from a crash; one that a
// running write holds stays, however old.
TEST(DurableFile, TemporariesThatNoWriteHoldsGoTheOthersStay) {
    QTemporaryDir dir;
    const QString other = dir.filePath("photo.jpg");
    put(other, "x");
    Writer running(dir.path());
    // Taken while the running writer's temporary is the only one, so held names exactly the file
    // that must survive.
    const QStringList held = temporaries(dir.path());
    ASSERT_EQ(held.size(), 1);
    struct utimbuf old {};
    // An hour old by its timestamps, so a cleaner that judged by age would remove the held file
    // and keep the fresh leftover.
    old.actime = old.modtime = time(nullptr) - 3600;
    utime(QFile::encodeName(dir.filePath(held.front())).constData(), &old);
    Writer crashed(dir.path());
    crashed.kill();
    ASSERT_EQ(temporaries(dir.path()).size(), 2);

    removeStaleTemporaries(dir.path());
    EXPECT_EQ(temporaries(dir.path()), held);
    EXPECT_TRUE(QFileInfo::exists(other));

    // Once its writer is dead, the same file that survived the first cleaning has to go.
    running.kill();
    removeStaleTemporaries(dir.path());
    EXPECT_TRUE(temporaries(dir.path()).isEmpty());
    EXPECT_TRUE(QFileInfo::exists(other));
}

// A cleaner that runs while writes go on never takes a write's temporary from under it.
TEST(DurableFile, CleaningDuringWritesBreaksNone) {
    QTemporaryDir dir;
    const QString path = dir.filePath("settings.reg");
    std::atomic<bool> done = false;
    std::thread cleaner([&] {
        while (!done) removeStaleTemporaries(dir.path());
    });
    int failed = 0;
    // Each failed write adds 1. The values run from 0 to 299, so the last one is what the file
    // must hold.
    for (int i = 0; i < 300; ++i) failed += writeDurably(path, QByteArray::number(i)).has_value();
    done = true;
    // Joined before the checks, so no cleaning overlaps them, and before dir and done, which the
    // thread uses by reference, go out of scope.
    cleaner.join();
    EXPECT_EQ(failed, 0);
    EXPECT_EQ(contents(path), "299");
    EXPECT_TRUE(temporaries(dir.path()).isEmpty());
}

TEST(DurableFile, PrivateFoldersWhateverTheUmask) {
    QTemporaryDir dir;
    // With a umask of 0, nothing masks the mode a folder is created with, so 0700 has to come from
    // the function itself. The umask belongs to the whole process and is put back straight after
    // the call.
    const mode_t previous = ::umask(0);
    const QString deep = dir.filePath("a/b/c");
    EXPECT_FALSE(ensurePrivateFolder(deep));
    ::umask(previous);
    // The parents created on the way must be private too, not just the innermost folder.
    for (const QString& p : {dir.filePath("a"), dir.filePath("a/b"), deep}) {
        EXPECT_EQ(modeOf(p), 0700u) << p.toStdString();
    }
    // A folder that already exists with wider permissions is narrowed to 0700 again, not merely
    // accepted.
    ASSERT_EQ(::chmod(QFile::encodeName(deep).constData(), 0777), 0);
    EXPECT_FALSE(ensurePrivateFolder(deep));
    EXPECT_EQ(modeOf(deep), 0700u);
    const QString file = dir.filePath("file");
    put(file, "x");
    // A regular file in the folder's place is reported as an error.
    EXPECT_TRUE(ensurePrivateFolder(file).has_value());
}

// A file its owner may not write is kept as it is, by root too: the mode bits are what an
// administrator sets to lock a file. Through a link that is followed, its target counts.
TEST(DurableFile, WriteProtectedFileIsNotReplaced) {
    struct Case {
        mode_t mode;
        bool replaced;
    };
    const Case cases[] = {{0400, false}, {0444, false}, {0500, false}, {0000, false},
                          {0600, true},  {0200, true},  {0644, true}};
    for (const Case& c : cases) {
        for (const AtPath at : {AtPath::ReplaceEntry, AtPath::FollowLink}) {
            SCOPED_TRACE(testing::Message()
                         << std::oct << c.mode << (at == AtPath::FollowLink ? " via a link" : ""));
            QTemporaryDir dir;
            const QString target = dir.filePath("settings.reg");
            put(target, "locked");
            ASSERT_EQ(::chmod(QFile::encodeName(target).constData(), c.mode), 0);
            QString path = target;
            if (at == AtPath::FollowLink) {
                path = dir.filePath("link.reg");
                ASSERT_TRUE(QFile::link("settings.reg", path));
            }
            const std::optional<QString> failure = writeDurably(path, "changed", 0600, at);
            EXPECT_EQ(failure.has_value(), !c.replaced);
            EXPECT_EQ(modeOf(target), c.replaced ? 0600u : c.mode);
            if (!c.replaced) {
                EXPECT_EQ(*failure, QStringLiteral("the file is write-protected (mode %1)")
                                        .arg(c.mode, 4, 8, QLatin1Char('0')));
                // Readable again for a test that does not run as root.
                ASSERT_EQ(::chmod(QFile::encodeName(target).constData(), 0400), 0);
            }
            EXPECT_EQ(contents(target), c.replaced ? "changed" : "locked");
            EXPECT_TRUE(temporaries(dir.path()).isEmpty());
        }
    }
}

// A write at an open folder stays in that folder when another is put in its place by name.
TEST(DurableFile, WritesAtAnOpenFolderStayInIt) {
    QTemporaryDir dir;
    const QString folder = dir.filePath("vantrel");
    ASSERT_TRUE(QDir().mkdir(folder));
    FileDescriptor opened;
    ASSERT_FALSE(openPrivateFolder(folder, &opened));
    ASSERT_TRUE(QDir().rename(folder, dir.filePath("moved")));
    ASSERT_TRUE(QDir().mkdir(folder));

    // A relative link is followed from the folder it is in.
    put(dir.filePath("moved/target.reg"), "old");
    ASSERT_TRUE(QFile::link("target.reg", dir.filePath("moved/settings.reg")));
    EXPECT_FALSE(writeDurablyAt(opened.get(), "settings.reg", "new", 0600, AtPath::FollowLink));
    EXPECT_EQ(contents(dir.filePath("moved/target.reg")), "new");
    EXPECT_TRUE(QFileInfo(dir.filePath("moved/settings.reg")).isSymLink());
    EXPECT_FALSE(writeDurablyAt(opened.get(), "other", "x"));
    EXPECT_EQ(contents(dir.filePath("moved/other")), "x");
    QByteArray name;
    const int fd = createTemporaryAt(opened.get(), &name);
    ASSERT_GE(fd, 0);
    EXPECT_TRUE(name.startsWith(kTemporaryPrefix));
    EXPECT_TRUE(QFileInfo::exists(dir.filePath("moved/" + QString::fromLatin1(name))));
    ::unlinkat(opened.get(), name.constData(), 0);
    ::close(fd);
    EXPECT_TRUE(
        QDir(folder).entryList(QDir::AllEntries | QDir::Hidden | QDir::NoDotAndDotDot).isEmpty());
}

// The folder opened for private files: made, tightened, and the user's own.
TEST(DurableFile, PrivateFolderIsOpenedOnlyWhenItIsAPlainFolderOfTheUsersOwn) {
    QTemporaryDir dir;
    const QString real = dir.filePath("real");
    ASSERT_FALSE(ensurePrivateFolder(real));
    ASSERT_EQ(::chmod(QFile::encodeName(real).constData(), 0777), 0);
    FileDescriptor opened;
    EXPECT_FALSE(openPrivateFolder(real, &opened));
    EXPECT_TRUE(opened.valid());
    EXPECT_EQ(modeOf(real), 0700u);

    const QString link = dir.filePath("link");
    ASSERT_TRUE(QFile::link(real, link));
    // A link of the user's own is followed; the folder it leads to is what is checked.
    FileDescriptor viaLink;
    EXPECT_FALSE(openPrivateFolder(link, &viaLink));
    EXPECT_TRUE(viaLink.valid());
    struct stat viaLinkStat {
    }, realStat{};
    ASSERT_EQ(::fstat(viaLink.get(), &viaLinkStat), 0);
    ASSERT_EQ(::stat(QFile::encodeName(real).constData(), &realStat), 0);
    EXPECT_EQ(viaLinkStat.st_ino, realStat.st_ino);
    EXPECT_FALSE(ensurePrivateFolder(link));

    if (::geteuid() != 0) return;  // only root can hand a folder to another user
    const QString foreign = dir.filePath("foreign");
    ASSERT_TRUE(QDir().mkdir(foreign));
    ASSERT_EQ(::chown(QFile::encodeName(foreign).constData(), 65534, 65534), 0);
    ASSERT_EQ(::chmod(QFile::encodeName(foreign).constData(), 0777), 0);
    FileDescriptor theirs;
    EXPECT_EQ(openPrivateFolder(foreign, &theirs),
              "the folder " + foreign + " is not owned by this user");
    EXPECT_EQ(modeOf(foreign), 0777u);
}

// Folders made for the user to look into, exactly as asked whatever the umask; those that exist
// keep their mode.
TEST(DurableFile, MadeFoldersHaveTheirModeWhateverTheUmask) {
    QTemporaryDir dir;
    const QString existing = dir.filePath("home");
    ASSERT_TRUE(QDir().mkdir(existing));
    ASSERT_EQ(::chmod(QFile::encodeName(existing).constData(), 0775), 0);
    const mode_t previous = ::umask(0);
    const std::optional<QString> failure = makeFolders(existing + "/Pictures/2024", 0755);
    ::umask(previous);
    EXPECT_FALSE(failure);
    EXPECT_EQ(modeOf(existing), 0775u);
    EXPECT_EQ(modeOf(existing + "/Pictures"), 0755u);
    EXPECT_EQ(modeOf(existing + "/Pictures/2024"), 0755u);
    put(dir.filePath("file"), "x");
    EXPECT_EQ(makeFolders(dir.filePath("file/sub"), 0755),
              dir.filePath("file") + " is not a folder");
}

// A durable create makes the file with exactly its mode and never replaces what is at the name,
// not even a link that leads nowhere; a create that fails leaves nothing behind.
TEST(DurableFile, CreateMakesTheFileWithItsModeAndNeverReplacesOne) {
    QTemporaryDir dir;
    FileDescriptor folder;
    ASSERT_FALSE(openPrivateFolder(dir.path(), &folder));
    const mode_t previous = ::umask(077);
    const int made = createDurablyAt(folder.get(), "password.key", "first", 0640);
    ::umask(previous);
    EXPECT_EQ(made, 0);
    EXPECT_EQ(contents(dir.filePath("password.key")), "first");
    EXPECT_EQ(modeOf(dir.filePath("password.key")), 0640u);

    EXPECT_EQ(createDurablyAt(folder.get(), "password.key", "second", 0600), EEXIST);
    EXPECT_EQ(contents(dir.filePath("password.key")), "first");
    EXPECT_EQ(modeOf(dir.filePath("password.key")), 0640u);

    ASSERT_TRUE(QFile::link(dir.filePath("nowhere"), dir.filePath("planted")));
    EXPECT_EQ(createDurablyAt(folder.get(), "planted", "x", 0600), EEXIST);
    EXPECT_FALSE(QFileInfo::exists(dir.filePath("nowhere")));
    ASSERT_TRUE(QDir().mkdir(dir.filePath("sub")));
    EXPECT_EQ(createDurablyAt(folder.get(), "sub", "x", 0600), EEXIST);
    EXPECT_TRUE(temporaries(dir.path()).isEmpty());

    // A folder removed while it is open takes no new file.
    ASSERT_TRUE(QDir().mkdir(dir.filePath("gone")));
    FileDescriptor gone;
    ASSERT_FALSE(openPrivateFolder(dir.filePath("gone"), &gone));
    ASSERT_TRUE(QDir().rmdir(dir.filePath("gone")));
    EXPECT_EQ(createDurablyAt(gone.get(), "password.key", "x", 0600), ENOENT);
}

// Of copies creating one file at the same moment exactly one makes it, and what they all find
// there is its data, whole.
TEST(DurableFile, CopiesCreatingAtOnceAgreeOnOneFile) {
    constexpr int kCopies = 8;
    QTemporaryDir dir;
    FileDescriptor folder;
    ASSERT_FALSE(openPrivateFolder(dir.path(), &folder));
    for (int round = 0; round < 20; ++round) {
        SCOPED_TRACE(round);
        std::latch start(kCopies);
        int results[kCopies] = {};
        std::vector<std::thread> copies;
        for (int i = 0; i < kCopies; ++i) {
            copies.emplace_back([&, i] {
                start.arrive_and_wait();
                results[i] =
                    createDurablyAt(folder.get(), "shared", QByteArray(4096, char('a' + i)), 0600);
            });
        }
        for (std::thread& t : copies) t.join();
        int winner = -1;
        for (int i = 0; i < kCopies; ++i) {
            if (results[i] == 0) {
                EXPECT_EQ(winner, -1) << "copies " << winner << " and " << i << " both made it";
                winner = i;
            } else {
                EXPECT_EQ(results[i], EEXIST) << "copy " << i;
            }
        }
        ASSERT_GE(winner, 0);
        EXPECT_EQ(contents(dir.filePath("shared")), QByteArray(4096, char('a' + winner)));
        EXPECT_TRUE(temporaries(dir.path()).isEmpty());
        ASSERT_TRUE(QFile::remove(dir.filePath("shared")));
    }
}

// A program that dies in the middle of a create (here killed by the file size limit while the
// data is being written) leaves no file at the name, only a temporary that the next cleaning
// removes; a write that fails there leaves nothing at all.
TEST(DurableFile, ACreateCutShortLeavesNothingAtTheName) {
    const QByteArray data(256 * 1024, 'k');
    for (const bool dies : {true, false}) {
        SCOPED_TRACE(dies ? "killed" : "write fails");
        QTemporaryDir dir;
        FileDescriptor folder;
        ASSERT_FALSE(openPrivateFolder(dir.path(), &folder));
        const pid_t child = ::fork();
        if (child == 0) {
            const struct rlimit noCore { 0, 0 }, small{4096, 4096};
            ::setrlimit(RLIMIT_CORE, &noCore);
            ::setrlimit(RLIMIT_FSIZE, &small);
            std::signal(SIGXFSZ, dies ? SIG_DFL : SIG_IGN);
            ::_exit(createDurablyAt(folder.get(), "password.key", data, 0600) == EFBIG ? 0 : 1);
        }
        int status = 0;
        ASSERT_EQ(::waitpid(child, &status, 0), child);
        if (dies) {
            ASSERT_TRUE(WIFSIGNALED(status));
            EXPECT_EQ(WTERMSIG(status), SIGXFSZ);
            EXPECT_EQ(temporaries(dir.path()).size(), 1);
            removeStaleTemporaries(dir.path());
        } else {
            ASSERT_TRUE(WIFEXITED(status));
            EXPECT_EQ(WEXITSTATUS(status), 0);
        }
        EXPECT_FALSE(QFileInfo::exists(dir.filePath("password.key")));
        EXPECT_TRUE(temporaries(dir.path()).isEmpty());
        EXPECT_EQ(createDurablyAt(folder.get(), "password.key", data, 0600), 0);
        EXPECT_EQ(contents(dir.filePath("password.key")), data);
    }
}
