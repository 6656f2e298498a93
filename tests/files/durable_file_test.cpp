// SPDX-License-Identifier: MIT
#include "files/durable_file.h"

#include <gtest/gtest.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>
#include <utime.h>

#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QTemporaryDir>
#include <atomic>
#include <csignal>
#include <thread>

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
