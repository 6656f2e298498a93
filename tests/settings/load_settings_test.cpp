// SPDX-License-Identifier: MIT
#include <gtest/gtest.h>
#include <unistd.h>

#include <QCoreApplication>
#include <QStandardPaths>
#include <QTemporaryDir>
#include <vector>

#include "files/durable_file.h"
#include "store_support.h"

using namespace vantrel::settings;
using namespace vantrel::settings::test;

namespace {

const Deployment kDefaults = networkDefaults();

// The settings step's rules as one table. In store values and expectations, %DIR% stands for
// an existing folder, %FILE% for an existing file and %GONE% for a deleted folder; "<default>"
// for the program's own folder.
TEST(LoadSettings, ResolvesPhotoDirAndFillsInDefaults) {
    struct Case {
        const char* what;
        const char* values;  // lines under software\Info; nullptr: no store file at all
        UserSettings expected;
        QString photoDir;
        QString error;
    };
    const Case cases[] = {
        {"first run", nullptr, {"127.0.0.1", "deploy", "deploy pw", ""}, "<default>", {}},
        {"user name stored, server empty",
         "\"fuser\"=\"op\"\n",
         {"", "op", "", ""},
         "<default>",
         {}},
        {"user name empty: all three from the defaults",
         "\"fip\"=\"h\"\n\"fpassword\"=\"pw\"\n",
         {"127.0.0.1", "deploy", "deploy pw", ""},
         "<default>",
         {}},
        {"existing folder, taken byte for byte",
         "\"fuser\"=\"op\"\n\"PhotoPath\"=\"%DIR%\"\n",
         {"", "op", "", "%DIR%"},
         "%DIR%",
         {}},
        {"deleted folder keeps PhotoPath",
         "\"fuser\"=\"op\"\n\"PhotoPath\"=\"%GONE%\"\n",
         {"", "op", "", "%GONE%"},
         "<default>",
         {}},
        {"a file is no folder",
         "\"fuser\"=\"op\"\n\"PhotoPath\"=\"%FILE%\"\n",
         {"", "op", "", "%FILE%"},
         "<default>",
         {}},
        {"REG_DWORD leaves everything as it was",
         "\"fuser\"=dword:00000001\n",
         {"before", "before", "before", "before"},
         "before",
         "Invalid data type for 'fuser'"},
    };
    const QString root = qEnvironmentVariable("VANTREL_TEST_ROOT", QDir::tempPath());
    const QString dir = root + "/照片";
    const QString file = root + "/a file";
    const QString gone = root + "/gone";
    QDir().mkpath(dir);
    writeFile(file, "x");
    auto fill = [&](QString s) {
        return s.replace("%DIR%", dir)
            .replace("%FILE%", file)
            .replace("%GONE%", gone)
            .replace("<default>", QCoreApplication::applicationDirPath() + "/");
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        resetStore();
        if (c.values)
            writeFile(storeFilePath(),
                      kHeader + "[HKEY_CURRENT_USER\\software\\Info]\n" + fill(c.values).toUtf8());
        const QByteArray storeBefore = readFile(storeFilePath());
        UserSettings info{"before", "before", "before", "before"};
        QString photoDir = "before";
        EXPECT_EQ(errorOf([&] { loadSettings(info, photoDir, kDefaults); }),
                  c.error.isEmpty() ? "(no error)" : c.error);
        EXPECT_EQ(info, (UserSettings{fill(c.expected.server), fill(c.expected.user),
                                      fill(c.expected.password), fill(c.expected.photoFolder)}));
        EXPECT_EQ(photoDir, fill(c.photoDir));
        // The defaults stay in memory: a first run stores only the key.
        if (c.values)
            EXPECT_EQ(readFile(storeFilePath()), storeBefore);
        else
            EXPECT_EQ(storedData("software\\Info", "fuser"), "(missing)");
    }
}

TEST(LoadSettings, DefaultPhotoDirIsTheProgramFolderOnlyWhenWritable) {
    EXPECT_EQ(defaultPhotoDir(), QCoreApplication::applicationDirPath() + "/");
    const QString pictures = QStandardPaths::writableLocation(QStandardPaths::PicturesLocation);
    QDir(pictures).removeRecursively();
    {
        // Made as a user folder is: others may look at the photos, never add or remove any.
        const Umask open(0);
        EXPECT_EQ(defaultPhotoDir("/nonexistent/vantrel"), pictures + "/");
    }
    EXPECT_TRUE(QFileInfo(pictures).isDir());
    EXPECT_EQ(modeOf(pictures), 0755u);
    // One that exists is the user's as it is.
    setMode(pictures, 0750);
    EXPECT_EQ(defaultPhotoDir("/nonexistent/vantrel"), pictures + "/");
    EXPECT_EQ(modeOf(pictures), 0750u);

    // The folder the program is installed in is not a photo folder, even where it could be
    // written (root), also reached through a link; a program unpacked elsewhere keeps its
    // photos in its folder, whatever lies beside it.
    EXPECT_EQ(defaultPhotoDir(VANTREL_INSTALL_BINDIR), pictures + "/");
    QTemporaryDir elsewhere;
    ASSERT_TRUE(QFile::link(VANTREL_INSTALL_BINDIR, elsewhere.filePath("linked-bin")));
    EXPECT_EQ(defaultPhotoDir(elsewhere.filePath("linked-bin")), pictures + "/");
    ASSERT_TRUE(QDir(elsewhere.path()).mkpath("bin"));
    ASSERT_TRUE(QDir(elsewhere.path()).mkpath("share/applications"));
    QFile entry(elsewhere.filePath("share/applications/vantrel.desktop"));
    ASSERT_TRUE(entry.open(QIODevice::WriteOnly));
    entry.close();
    EXPECT_EQ(defaultPhotoDir(elsewhere.filePath("bin")), elsewhere.filePath("bin") + "/");
}

// The rest of the settings is loaded and the photo folder resolved; the password is neither
// sent nor taken for the stored text, and the error box says why and what to do.
TEST(LoadSettings, ReportsAStoredPasswordThatCannotBeUnprotected) {
    resetStore();
    const QString stored = protectPassword("s3cret");
    QFile::remove(passwordKeyPath());
    const QString reason = "The stored FTP password cannot be unprotected: the password key " +
                           passwordKeyPath() + " does not exist";
    auto storeWith = [&](const QByteArray& user) {
        writeFile(storeFilePath(), kHeader +
                                       "[HKEY_CURRENT_USER\\software\\Info]\n"
                                       "\"fip\"=\"h\"\n\"fuser\"=\"" +
                                       user + "\"\n\"fpassword\"=\"" + stored.toLatin1() + "\"\n");
    };
    storeWith("op");
    UserSettings info;
    QString photoDir;
    EXPECT_EQ(errorOf([&] { loadSettings(info, photoDir, kDefaults); }),
              reason + ". Set the password again in 网络参数设置");
    EXPECT_EQ(info, (UserSettings{"h", "op", "", "", LockedPassword{stored, reason}}));
    EXPECT_EQ(photoDir, QCoreApplication::applicationDirPath() + "/");

    // Without a user name the deployment's three values replace the stored ones anyway.
    storeWith("");
    EXPECT_EQ(errorOf([&] { loadSettings(info, photoDir, kDefaults); }), "(no error)");
    EXPECT_EQ(info, (UserSettings{"127.0.0.1", "deploy", "deploy pw", ""}));
}

// A write that a crash cut short leaves a temporary file; the next start removes it at once,
// but not one that another running copy is writing right now.
TEST(LoadSettings, RemovesStaleTemporaryFiles) {
    resetStore();
    writeUserSettings({"h", "op", "s3cret", ""});
    const QString folders[] = {QFileInfo(storeFilePath()).absolutePath(),
                               QFileInfo(passwordKeyPath()).absolutePath()};
    std::vector<int> writes;
    for (const QString& folder : folders) {
        writeFile(folder + "/.vantrel-old123", "cut short a moment ago");
        QByteArray path;
        writes.push_back(vantrel::files::createTemporary(folder, &path));
        ASSERT_GE(writes.back(), 0);
        ASSERT_TRUE(path.startsWith(QFile::encodeName(folder + "/.vantrel-")));
    }
    UserSettings info;
    QString photoDir;
    loadSettings(info, photoDir, kDefaults);
    EXPECT_EQ(info.password, "s3cret");
    for (const QString& folder : folders) {
        EXPECT_FALSE(QFile::exists(folder + "/.vantrel-old123")) << folder.toStdString();
        EXPECT_EQ(QDir(folder).entryList({".vantrel-*"}, QDir::Files | QDir::Hidden).size(), 1)
            << folder.toStdString();
    }
    for (int fd : writes) ::close(fd);
}

// Before the settings step, or after it failed, photos go to the default photo folder, never
// to the file system's root.
TEST(LoadSettings, EmptyPhotoDirMeansTheDefaultPhotoFolder) {
    EXPECT_EQ(photoFolder(""), QCoreApplication::applicationDirPath() + "/");
    EXPECT_EQ(photoFolder("/srv/照片"), "/srv/照片");
}

}  // namespace
