// SPDX-License-Identifier: MIT
// Whose files the store reads and writes, and with what permissions it makes its own.
#include <fcntl.h>
#include <gtest/gtest.h>
#include <stdio.h>
#include <sys/stat.h>

#include <atomic>
#include <functional>
#include <thread>

#include "store_fixture.h"

using namespace vantrel::settings;
using namespace vantrel::settings::test;

namespace {

using StoreTrust = StoreFixture;

QString storeFolder() { return QFileInfo(storeFilePath()).absolutePath(); }
QString testRoot() { return qEnvironmentVariable("VANTREL_TEST_ROOT"); }

// Every entry of folder, hidden ones too.
QStringList entriesOf(const QString& folder) {
    return QDir(folder).entryList(QDir::AllEntries | QDir::Hidden | QDir::System |
                                  QDir::NoDotAndDotDot);
}

// Sets an environment variable for one test.
class Environment {
public:
    Environment(const char* name, const QString& value) : name_(name), old_(qgetenv(name)) {
        qputenv(name, QFile::encodeName(value));
    }
    ~Environment() { qputenv(name_, old_); }
    Environment(const Environment&) = delete;
    Environment& operator=(const Environment&) = delete;

private:
    const char* name_;
    QByteArray old_;
};

// As ssh treats its configuration: a store that another user could have written is not read,
// and nothing is written to it or its folder.
TEST_F(StoreTrust, StoreThatAnotherUserOwnsOrCanWriteIsRefused) {
    const QString store = storeFilePath();
    const Spoiling cases[] = {
        {"writable by everyone", [&] { setMode(store, 0666); }, "others can write it (mode 0666)"},
        {"writable by the group", [&] { setMode(store, 0620); }, "others can write it (mode 0620)"},
        {"a FIFO that no one writes",
         [&] {
             QFile::remove(store);
             ASSERT_EQ(::mkfifo(QFile::encodeName(store).constData(), 0600), 0);
         },
         "not a file"},
        {"another user's store", [&] { giveToOtherUser(store); }, "it is not owned by this user",
         true},
        {"in another user's folder open to everyone",
         [&] {
             giveToOtherUser(storeFolder());
             setMode(storeFolder(), 0777);
         },
         "the folder " + storeFolder() + " is not owned by this user", true},
    };
    forEachSpoiling(cases, {"h", "u", "", "/p"}, [&](const Spoiling& c) {
        const bool regular = QFileInfo(store).isFile();
        const QByteArray bytes = regular ? readFile(store) : QByteArray();
        const mode_t mode = modeOf(store);
        const mode_t folderMode = modeOf(storeFolder());

        const QString refused = "Cannot read the settings store " + store + ": " + c.why;
        EXPECT_EQ(errorOf([] { readUserSettings(); }), refused);
        EXPECT_EQ(errorOf([] { writeUserSettings({"other", "u", "", "/p"}); }), refused);
        EXPECT_EQ(QFileInfo(store).isFile(), regular);
        if (regular) {
            EXPECT_EQ(readFile(store), bytes);
        }
        EXPECT_EQ(modeOf(store), mode);
        EXPECT_EQ(modeOf(storeFolder()), folderMode);
    });
}

TEST_F(StoreTrust, OwnStoreFolderThatOthersCanWriteIsMadePrivateBeforeTheStoreIsRead) {
    writeUserSettings({"h", "u", "", "/p"});
    setMode(storeFolder(), 0777);
    EXPECT_EQ(readUserSettings(), (UserSettings{"h", "u", "", "/p"}));
    EXPECT_EQ(modeOf(storeFolder()), 0700u);
}

// A settings folder that is a link of the user's own to a folder of theirs (a dotfiles tool's)
// is read and written through; the folder it leads to is the one checked.
TEST_F(StoreTrust, StoreFolderThatIsALinkToTheUsersOwnIsUsed) {
    writeUserSettings({"h", "u", "", "/p"});
    const QString real = testRoot() + "/real-vantrel";
    QDir(real).removeRecursively();
    ASSERT_TRUE(QDir().rename(storeFolder(), real));
    ASSERT_TRUE(QFile::link(real, storeFolder()));
    EXPECT_EQ(readUserSettings(), (UserSettings{"h", "u", "", "/p"}));
    writeUserSettings({"new", "u", "", "/p"});
    EXPECT_TRUE(QFileInfo(storeFolder()).isSymLink());
    EXPECT_TRUE(readFile(real + "/settings.reg").contains("\"fip\"=\"new\"\n"));
}

// Its owner may keep the store elsewhere behind a link: it stays a link, and the file it points
// to is what changes.
TEST_F(StoreTrust, StoreThatIsALinkStaysALink) {
    const QString target = testRoot() + "/synced/settings.reg";
    writeFile(target, kHeader + "[HKEY_CURRENT_USER\\software\\Info]\n\"fip\"=\"old\"\n");
    setMode(target, 0600);
    QDir().mkpath(storeFolder());
    ASSERT_TRUE(QFile::link(target, storeFilePath()));
    EXPECT_EQ(readUserSettings().server, "old");

    writeUserSettings({"new", "u", "", "/p"});
    EXPECT_EQ(QFileInfo(storeFilePath()).symLinkTarget(), target);
    EXPECT_TRUE(readFile(target).contains("\"fip\"=\"new\"\n"));
    EXPECT_EQ(modeOf(target), 0600u);
    EXPECT_EQ(readUserSettings().server, "new");
}

// An administrator locks a station's settings by making the store read-only; root's own store
// too. The network dialog and the folder chooser then fail with the first value, and the file
// stays exactly as it was, also where the store is a link to the locked file.
TEST_F(StoreTrust, ReadOnlyStoreIsNeitherReplacedNorChanged) {
    const QString locked = testRoot() + "/locked/settings.reg";
    struct Case {
        const char* what;
        mode_t mode;
        bool linked;
    };
    const Case cases[] = {
        {"read by the user only", 0400, false},
        {"read by everyone", 0444, false},
        {"a link to a read-only file", 0400, true},
    };
    const QString photos = testRoot() + "/照片";
    QDir().mkpath(photos);
    const UserSettings stored{"h", "u", "s3cret", "/p"};
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        resetStore();
        QDir(QFileInfo(locked).absolutePath()).removeRecursively();
        writeUserSettings(stored);
        const QString file = c.linked ? locked : storeFilePath();
        if (c.linked) {
            QDir().mkpath(QFileInfo(locked).absolutePath());
            ASSERT_TRUE(QFile::rename(storeFilePath(), locked));
            ASSERT_TRUE(QFile::link(locked, storeFilePath()));
        }
        setMode(file, c.mode);
        const QByteArray bytes = readFile(file);
        const QStringList entries = entriesOf(storeFolder());
        const QStringList besideFile = entriesOf(QFileInfo(file).absolutePath());

        EXPECT_EQ(readUserSettings(), stored);
        EXPECT_EQ(errorOf([] {
                      writeUserSettings({"other", "u", "pw", "/p"});
                  }),
                  "Failed to set data for 'fip'");
        UserSettings info = stored;
        QString photoDir = "/p";
        EXPECT_EQ(errorOf([&] { applyPhotoFolder(photos, info, photoDir); }),
                  "Failed to set data for 'fip'");
        EXPECT_EQ(photoDir, photos);  // in use for the rest of the run all the same
        EXPECT_EQ(info.photoFolder, photos);

        EXPECT_EQ(readFile(file), bytes);
        EXPECT_EQ(modeOf(file), c.mode);
        EXPECT_EQ(QFileInfo(storeFilePath()).isSymLink(), c.linked);
        EXPECT_EQ(entriesOf(storeFolder()), entries);  // no temporary left
        EXPECT_EQ(entriesOf(QFileInfo(file).absolutePath()), besideFile);
        EXPECT_EQ(readUserSettings(), stored);
    }
    QDir(QFileInfo(locked).absolutePath()).removeRecursively();
}

// While the settings or key folder is swapped, again and again, for another user's folder that
// anyone may write, the writes go to the user's folder or fail; nothing lands in the other one.
TEST_F(StoreTrust, FolderSwappedForAnotherUsersDuringWritesGetsNothing) {
    if (!isRoot()) GTEST_SKIP() << "only root can hand a folder to another user";
    const QString keyFolder = QFileInfo(passwordKeyPath()).absolutePath();
    for (const QString& folder : {storeFolder(), keyFolder}) {
        SCOPED_TRACE(folder.toStdString());
        resetStore();
        writeUserSettings({"h", "u", "s3cret", "/p"});
        const QString foreign = QFileInfo(folder).absolutePath() + "/foreign";
        QDir(foreign).removeRecursively();
        ASSERT_TRUE(QDir().mkdir(foreign));
        giveToOtherUser(foreign);
        setMode(foreign, 0777);
        // The user's folder, wherever it is moved to.
        const vantrel::files::FileDescriptor own(
            ::open(QFile::encodeName(folder).constData(), O_RDONLY | O_DIRECTORY | O_CLOEXEC));
        ASSERT_TRUE(own.valid());

        const QByteArray a = QFile::encodeName(folder), b = QFile::encodeName(foreign);
        std::atomic<bool> done = false;
        std::thread swapper([&] {
            while (!done)
                ::renameat2(AT_FDCWD, a.constData(), AT_FDCWD, b.constData(), RENAME_EXCHANGE);
        });
        int written = 0;
        for (int i = 0; i < 200; ++i) {
            // Each write makes the key again, in whichever folder it takes for the key's.
            if (folder == keyFolder) ::unlinkat(own.get(), "password.key", 0);
            written += errorOf([&] {
                           writeUserSettings({"h" + QString::number(i), "u", "s3cret", "/p"});
                       }) == "(no error)";
        }
        done = true;
        swapper.join();
        struct stat st {};
        ASSERT_EQ(::stat(a.constData(), &st), 0);
        if (st.st_uid != ::geteuid()) {
            ASSERT_EQ(
                ::renameat2(AT_FDCWD, a.constData(), AT_FDCWD, b.constData(), RENAME_EXCHANGE), 0);
        }

        EXPECT_EQ(entriesOf(foreign), QStringList());
        EXPECT_GT(written, 0);
        for (const QString& name : entriesOf(folder))
            EXPECT_FALSE(name.startsWith(".vantrel-")) << name.toStdString();
        QDir(foreign).removeRecursively();
    }
}

// Folders the store makes are private whatever the umask, the missing parents too.
TEST_F(StoreTrust, MissingFoldersAreCreatedPrivate) {
    const QString fresh = testRoot() + "/fresh";
    const Environment config("XDG_CONFIG_HOME", fresh + "/config");
    const Environment data("XDG_DATA_HOME", fresh + "/data");
    {
        const Umask open(0);
        writeUserSettings({"h", "u", "s3cret", ""});
    }
    for (const QString& folder : {fresh, fresh + "/config", fresh + "/config/vantrel",
                                  fresh + "/data", fresh + "/data/vantrel"})
        EXPECT_EQ(modeOf(folder), 0700u) << folder.toStdString();
    EXPECT_EQ(modeOf(storeFilePath()), 0600u);
    EXPECT_EQ(modeOf(passwordKeyPath()), 0600u);
    EXPECT_EQ(readUserSettings().password, "s3cret");
}

}  // namespace
