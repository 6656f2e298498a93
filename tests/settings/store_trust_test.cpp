// SPDX-License-Identifier: MIT
// Whose files the store reads and writes, and with what permissions it makes its own.
#include <gtest/gtest.h>
#include <sys/stat.h>

#include <functional>

#include "store_fixture.h"

using namespace vantrel::settings;
using namespace vantrel::settings::test;

namespace {

using StoreTrust = StoreFixture;

QString storeFolder() { return QFileInfo(storeFilePath()).absolutePath(); }
QString testRoot() { return qEnvironmentVariable("VANTREL_TEST_ROOT"); }

// Sets an environment variable and the umask for one test.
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

class Umask {
public:
    explicit Umask(mode_t mask) : old_(::umask(mask)) {}
    ~Umask() { ::umask(old_); }
    Umask(const Umask&) = delete;
    Umask& operator=(const Umask&) = delete;

private:
    mode_t old_;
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
        EXPECT_EQ(errorOf([] { ReadUserInfo(); }), refused);
        EXPECT_EQ(errorOf([] { WriteUserInfo({"other", "u", "", "/p"}); }), refused);
        EXPECT_EQ(QFileInfo(store).isFile(), regular);
        if (regular) {
            EXPECT_EQ(readFile(store), bytes);
        }
        EXPECT_EQ(modeOf(store), mode);
        EXPECT_EQ(modeOf(storeFolder()), folderMode);
    });
}

TEST_F(StoreTrust, OwnStoreFolderThatOthersCanWriteIsMadePrivateBeforeTheStoreIsRead) {
    WriteUserInfo({"h", "u", "", "/p"});
    setMode(storeFolder(), 0777);
    EXPECT_EQ(ReadUserInfo(), (TUserInfo{"h", "u", "", "/p"}));
    EXPECT_EQ(modeOf(storeFolder()), 0700u);
}

// Its owner may keep the store elsewhere behind a link: it stays a link, and the file it points
// to is what changes.
TEST_F(StoreTrust, StoreThatIsALinkStaysALink) {
    const QString target = testRoot() + "/synced/settings.reg";
    writeFile(target, kHeader + "[HKEY_CURRENT_USER\\software\\Info]\n\"fip\"=\"old\"\n");
    setMode(target, 0600);
    QDir().mkpath(storeFolder());
    ASSERT_TRUE(QFile::link(target, storeFilePath()));
    EXPECT_EQ(ReadUserInfo().fip, "old");

    WriteUserInfo({"new", "u", "", "/p"});
    EXPECT_EQ(QFileInfo(storeFilePath()).symLinkTarget(), target);
    EXPECT_TRUE(readFile(target).contains("\"fip\"=\"new\"\n"));
    EXPECT_EQ(modeOf(target), 0600u);
    EXPECT_EQ(ReadUserInfo().fip, "new");
}

// Folders the store makes are private whatever the umask, the missing parents too.
TEST_F(StoreTrust, MissingFoldersAreCreatedPrivate) {
    const QString fresh = testRoot() + "/fresh";
    const Environment config("XDG_CONFIG_HOME", fresh + "/config");
    const Environment data("XDG_DATA_HOME", fresh + "/data");
    {
        const Umask open(0);
        WriteUserInfo({"h", "u", "s3cret", ""});
    }
    for (const QString& folder : {fresh, fresh + "/config", fresh + "/config/vantrel",
                                  fresh + "/data", fresh + "/data/vantrel"})
        EXPECT_EQ(modeOf(folder), 0700u) << folder.toStdString();
    EXPECT_EQ(modeOf(storeFilePath()), 0600u);
    EXPECT_EQ(modeOf(passwordKeyPath()), 0600u);
    EXPECT_EQ(ReadUserInfo().fpassword, "s3cret");
}

}  // namespace
