#include "files/durable_file.h"

#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>
#include <utime.h>

#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QTemporaryDir>

using namespace vantrel::files;

namespace {

QByteArray contents(const QString& path) {
    QFile f(path);
    return f.open(QIODevice::ReadOnly) ? f.readAll() : QByteArray("<missing>");
}

void put(const QString& path, const QByteArray& data) {
    QFile f(path);
    ASSERT_TRUE(f.open(QIODevice::WriteOnly));
    f.write(data);
}

QStringList temporaries(const QString& folder) {
    return QDir(folder).entryList({QString(kTemporaryPrefix) + '*'},
                                  QDir::Files | QDir::Hidden | QDir::System);
}

mode_t modeOf(const QString& path) {
    struct stat st {};
    EXPECT_EQ(::lstat(QFile::encodeName(path).constData(), &st), 0);
    return st.st_mode & 07777;
}

}  // namespace

TEST(DurableFile, WritesNewAndReplacesExistingWithoutLeavingTemporaries) {
    QTemporaryDir dir;
    const QString path = dir.filePath("photo.jpg");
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
    EXPECT_TRUE(writeDurably(dir.filePath("missing/photo.jpg"), "x").has_value());
    EXPECT_TRUE(temporaries(dir.path()).isEmpty());
}

TEST(DurableFile, StaleTemporariesOfThisUserGoFreshOnesStay) {
    QTemporaryDir dir;
    const QString stale = dir.filePath(QString(kTemporaryPrefix) + "old123");
    const QString fresh = dir.filePath(QString(kTemporaryPrefix) + "new123");
    const QString other = dir.filePath("photo.jpg");
    for (const QString& p : {stale, fresh, other}) put(p, "x");
    struct utimbuf old {};
    old.actime = old.modtime = time(nullptr) - 3600;
    for (const QString& p : {stale, other}) utime(QFile::encodeName(p).constData(), &old);
    removeStaleTemporaries(dir.path());
    EXPECT_FALSE(QFileInfo::exists(stale));
    EXPECT_TRUE(QFileInfo::exists(fresh));
    EXPECT_TRUE(QFileInfo::exists(other));
}

TEST(DurableFile, PrivateFoldersWhateverTheUmask) {
    QTemporaryDir dir;
    const mode_t previous = ::umask(0);
    const QString deep = dir.filePath("a/b/c");
    EXPECT_FALSE(ensurePrivateFolder(deep));
    ::umask(previous);
    for (const QString& p : {dir.filePath("a"), dir.filePath("a/b"), deep}) {
        EXPECT_EQ(modeOf(p), 0700u) << p.toStdString();
    }
    ASSERT_EQ(::chmod(QFile::encodeName(deep).constData(), 0777), 0);
    EXPECT_FALSE(ensurePrivateFolder(deep));
    EXPECT_EQ(modeOf(deep), 0700u);
    const QString file = dir.filePath("file");
    put(file, "x");
    EXPECT_TRUE(ensurePrivateFolder(file).has_value());
}
