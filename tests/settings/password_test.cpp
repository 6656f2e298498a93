// SPDX-License-Identifier: MIT
#include <gtest/gtest.h>

#include <functional>
#include <latch>
#include <thread>
#include <vector>

#include "store_fixture.h"

using namespace vantrel::settings;
using namespace vantrel::settings::test;

namespace {

const QString kInfoKey = QStringLiteral("software\\Info");
const QString kCannotUnprotect = QStringLiteral("The stored FTP password cannot be unprotected: ");
const QString kCannotProtect = QStringLiteral("Cannot protect the FTP password: ");

using Password = StoreFixture;

QString keyFolder() { return QFileInfo(passwordKeyPath()).absolutePath(); }

// why with %1, if it has one, filled in with the key's path.
QString withKeyPath(const QString& why) {
    return why.contains(u"%1") ? why.arg(passwordKeyPath()) : why;
}

QByteArray storedPassword() { return storedData(kInfoKey, "fpassword").chopped(1); }

// A store whose fpassword holds this text, beside a server, a user and a folder.
void storeWithPassword(const QString& stored) {
    writeFile(storeFilePath(), kHeader +
                                   "[HKEY_CURRENT_USER\\software\\Info]\n"
                                   "\"fip\"=\"h\"\n\"fuser\"=\"u\"\n\"fpassword\"=\"" +
                                   stored.toUtf8() + "\"\n\"PhotoPath\"=\"/p\"\n");
}

TEST_F(Password, IsProtectedWithThisUsersKeyBehindAMarker) {
    writeUserSettings({"", "u", "s3cret", ""});
    EXPECT_FALSE(readFile(storeFilePath()).contains("s3cret"));
    const QByteArray stored = storedPassword();
    ASSERT_TRUE(stored.startsWith(kProtectedMarker.toLatin1())) << stored.toStdString();
    const QByteArray box = QByteArray::fromBase64(stored.mid(kProtectedMarker.size()));
    EXPECT_EQ(box.size(), 24 + 16 + 6);  // nonce, MAC, text
    EXPECT_EQ(readUserSettings().password, "s3cret");
    EXPECT_EQ(modeOf(passwordKeyPath()), 0600u);
    EXPECT_EQ(modeOf(keyFolder()), 0700u);
}

// Values stored before the marker existed are Base64 of the box alone.
TEST_F(Password, ValueStoredWithoutTheMarkerIsStillRead) {
    storeWithPassword(protectPassword("s3cret").mid(kProtectedMarker.size()));
    const UserSettings info = readUserSettings();
    EXPECT_EQ(info, (UserSettings{"h", "u", "s3cret", "/p"}));
    writeUserSettings(info);
    EXPECT_TRUE(storedPassword().startsWith(kProtectedMarker.toLatin1()));
    EXPECT_EQ(readUserSettings().password, "s3cret");
}

TEST_F(Password, EmptyPasswordIsStoredEmpty) {
    writeUserSettings({"h", "u", "", ""});
    EXPECT_EQ(storedData(kInfoKey, "fpassword"), QByteArray(1, '\0'));
    EXPECT_FALSE(QFile::exists(passwordKeyPath()));
    EXPECT_EQ(readUserSettings().password, "");
}

TEST_F(Password, ClearTextPasswordIsUsedAsReadAndProtectedAtTheNextWrite) {
    storeWithPassword("plain pw");
    const UserSettings info = readUserSettings();
    EXPECT_EQ(info, (UserSettings{"h", "u", "plain pw", "/p"}));
    writeUserSettings(info);
    EXPECT_FALSE(readFile(storeFilePath()).contains("plain pw"));
    EXPECT_TRUE(storedPassword().startsWith(kProtectedMarker.toLatin1()));
    EXPECT_EQ(readUserSettings().password, "plain pw");
}

// A protected value that cannot be opened here (the store restored without its key, another
// key, damaged text) is never taken for the password, nor protected again as one: it is
// written back as stored, and no key is made for it, until a new password is set.
TEST_F(Password, ValueThatCannotBeUnprotectedIsKeptAsStoredUntilANewPasswordIsSet) {
    struct Case {
        const char* what;
        std::function<QString()> stored;  // makes the key as the case needs it
        QString why;
    };
    auto withoutKey = [](QString stored) {
        QFile::remove(passwordKeyPath());
        return stored;
    };
    const Case cases[] = {
        {"the key is gone", [&] { return withoutKey(protectPassword("s3cret")); },
         "the password key %1 does not exist"},
        {"stored before the marker, the key is gone",
         [&] { return withoutKey(protectPassword("s3cret").mid(kProtectedMarker.size())); },
         "the password key %1 does not exist"},
        {"another key",
         [] {
             const QString stored = protectPassword("s3cret");
             writeFile(passwordKeyPath(), QByteArray(32, 'k'));
             return stored;
         },
         "it was protected with another key than %1"},
        {"damaged", [] { return kProtectedMarker + "not Base64!"; }, "the stored value is damaged"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        resetStore();
        const QString stored = c.stored();
        storeWithPassword(stored);
        const QByteArray key = readFile(passwordKeyPath());
        const bool hadKey = QFile::exists(passwordKeyPath());

        UserSettings info = readUserSettings();
        const LockedPassword locked{stored, kCannotUnprotect + withKeyPath(c.why)};
        EXPECT_EQ(info, (UserSettings{"h", "u", "", "/p", locked}));

        // The folder chooser writes the whole record.
        info.photoFolder = "/elsewhere";
        writeUserSettings(info);
        EXPECT_EQ(storedPassword(), stored.toUtf8());
        EXPECT_EQ(QFile::exists(passwordKeyPath()), hadKey);
        EXPECT_EQ(readFile(passwordKeyPath()), key);
        EXPECT_EQ(readUserSettings(), info);

        info.setPassword("new pw");
        writeUserSettings(info);
        EXPECT_EQ(readUserSettings(), (UserSettings{"h", "u", "new pw", "/elsewhere"}));
    }
}

// What is wrong with a key file is said with its path. Nothing is read from a key file that
// someone else could have put there or read, and it is neither replaced nor changed.
TEST_F(Password, KeyFileThatCannotBeUsedSaysWhatIsWrong) {
    const QString key = passwordKeyPath();
    const QString elsewhere = qEnvironmentVariable("VANTREL_TEST_ROOT") + "/elsewhere.key";
    const Spoiling cases[] = {
        {"wrong size", [&] { writeFile(key, "short"); },
         "the password key %1 has the wrong size: 5 bytes, not 32"},
        {"readable by others", [&] { setMode(key, 0644); },
         "the password key %1 has mode 0644; it must be 0600"},
        {"writable by the group", [&] { setMode(key, 0620); },
         "the password key %1 has mode 0620; it must be 0600"},
        {"no access for anyone", [&] { setMode(key, 0); },
         isRoot() ? "the password key %1 has mode 0000; it must be 0600"
                  : "cannot read the password key %1: Permission denied"},
        {"a link to a key readable by everyone",
         [&] {
             QFile::remove(elsewhere);
             QFile::rename(key, elsewhere);
             setMode(elsewhere, 0644);
             QFile::link(elsewhere, key);
         },
         "the password key %1 is a symbolic link"},
        {"a folder",
         [&] {
             QFile::remove(key);
             QDir().mkpath(key);
         },
         "the password key %1 is not a regular file"},
        {"another user's key", [&] { giveToOtherUser(key); },
         "the password key %1 is not owned by this user", true},
        {"in another user's folder", [&] { giveToOtherUser(keyFolder()); },
         "the folder " + keyFolder() + " is not owned by this user", true},
    };
    forEachSpoiling(cases, {"h", "u", "s3cret", "/p"}, [&](const Spoiling& c) {
        const QByteArray bytes = readFile(key);
        const mode_t mode = modeOf(key);
        const QString why = withKeyPath(c.why);

        const UserSettings info = readUserSettings();
        EXPECT_EQ(info.password, "");
        ASSERT_TRUE(info.lockedPassword);
        EXPECT_EQ(info.lockedPassword->reason, kCannotUnprotect + why);
        EXPECT_EQ(errorOf([] {
                      writeUserSettings({"h", "u", "other pw", "/p"});
                  }),
                  kCannotProtect + why);
        EXPECT_EQ(readFile(key), bytes);
        EXPECT_EQ(modeOf(key), mode);
    });
}

// Copies of the program that protect a password at the same moment on a first run all end up
// with the one key that was made first: every password protected by any of them opens with it.
TEST_F(Password, CopiesMakingTheKeyAtOnceShareOne) {
    constexpr int kCopies = 8;
    for (int round = 0; round < 10; ++round) {
        SCOPED_TRACE(round);
        resetStore();
        std::latch start(kCopies);
        QString stored[kCopies];
        QString failed[kCopies];
        std::vector<std::thread> copies;
        for (int i = 0; i < kCopies; ++i) {
            copies.emplace_back([&, i] {
                start.arrive_and_wait();
                try {
                    stored[i] = protectPassword(QString::number(i));
                } catch (const vantrel::Error& e) {
                    failed[i] = e.text();
                }
            });
        }
        for (std::thread& t : copies) t.join();
        for (int i = 0; i < kCopies; ++i) {
            SCOPED_TRACE(i);
            EXPECT_EQ(failed[i], "");
            QString opened;
            EXPECT_EQ(errorOf([&] { opened = unprotectPassword(stored[i]); }), "(no error)");
            EXPECT_EQ(opened, QString::number(i));
        }
        EXPECT_EQ(modeOf(passwordKeyPath()), 0600u);
    }
}

TEST_F(Password, KeyFolderThatOthersCanWriteIsMadePrivateBeforeTheKeyIsRead) {
    writeUserSettings({"h", "u", "s3cret", "/p"});
    setMode(keyFolder(), 0777);
    EXPECT_EQ(readUserSettings(), (UserSettings{"h", "u", "s3cret", "/p"}));
    EXPECT_EQ(modeOf(keyFolder()), 0700u);
}

}  // namespace
