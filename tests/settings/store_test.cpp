#include <gtest/gtest.h>
#include <signal.h>
#include <sys/resource.h>
#include <sys/stat.h>

#include "store_support.h"

using namespace vantrel::settings;
using namespace vantrel::settings::test;

namespace {

const QString kInfoKey = QStringLiteral("software\\Info");

class Store : public testing::Test {
protected:
    void SetUp() override { resetStore(); }
    // Every handle the store opened is closed again, whatever the operation did.
    void TearDown() override { EXPECT_EQ(reg::Key::openCount(), 0); }
};

mode_t modeOf(const QString& path) {
    struct stat st {};
    return ::stat(QFile::encodeName(path).constData(), &st) == 0 ? st.st_mode & 0777 : 0;
}

TEST_F(Store, FirstRunCreatesTheKeyWithoutValues) {
    EXPECT_EQ(ReadUserInfo(), TUserInfo{});
    const reg::Hive hive(storeFilePath());
    ASSERT_EQ(hive.keys().size(), 3);  // the hive's root, software, software\Info
    EXPECT_EQ(hive.keys()[2].path, kInfoKey);
    EXPECT_TRUE(hive.keys()[2].values.isEmpty());
    EXPECT_EQ(modeOf(storeFilePath()), 0600u);
    EXPECT_EQ(modeOf(QFileInfo(storeFilePath()).absolutePath()), 0700u);
}

TEST_F(Store, WritesStringsWithTrailingNulAndReadsThemBack) {
    const TUserInfo info{"127.0.0.1", "张三", "密码 \"s3cret\"\\", "/srv/照片"};
    WriteUserInfo(info);
    EXPECT_EQ(ReadUserInfo(), info);
    EXPECT_EQ(storedData(kInfoKey, "fip"), QByteArray("127.0.0.1", 10));
    EXPECT_EQ(storedData(kInfoKey, "PhotoPath"), QString("/srv/照片").toUtf8() + '\0');

    WriteUserInfo(TUserInfo{});
    EXPECT_EQ(storedData(kInfoKey, "fuser"), QByteArray(1, '\0'));
    EXPECT_EQ(ReadUserInfo(), TUserInfo{});
}

TEST_F(Store, PasswordIsProtectedWithThisUsersKey) {
    WriteUserInfo({"", "u", "s3cret", ""});
    EXPECT_FALSE(readFile(storeFilePath()).contains("s3cret"));
    const QByteArray stored = storedData(kInfoKey, "fpassword").chopped(1);
    EXPECT_EQ(QByteArray::fromBase64(stored).size(), 24 + 16 + 6);  // nonce, MAC, text
    EXPECT_EQ(ReadUserInfo().fpassword, "s3cret");
    EXPECT_EQ(modeOf(passwordKeyPath()), 0600u);
    EXPECT_EQ(modeOf(QFileInfo(passwordKeyPath()).absolutePath()), 0700u);

    // Another key (another user or machine) cannot open it: the text reads as a clear password.
    writeFile(passwordKeyPath(), QByteArray(32, 'k'));
    EXPECT_EQ(ReadUserInfo().fpassword, QString::fromLatin1(stored));
}

TEST_F(Store, EmptyPasswordIsStoredEmpty) {
    WriteUserInfo({"h", "u", "", ""});
    EXPECT_EQ(storedData(kInfoKey, "fpassword"), QByteArray(1, '\0'));
    EXPECT_FALSE(QFile::exists(passwordKeyPath()));
    EXPECT_EQ(ReadUserInfo().fpassword, "");
}

TEST_F(Store, ClearTextPasswordIsUsedAsReadAndProtectedAtTheNextWrite) {
    writeFile(storeFilePath(), kHeader +
                                   "[HKEY_CURRENT_USER\\software\\Info]\n"
                                   "\"fpassword\"=\"plain pw\"\n");
    const TUserInfo info = ReadUserInfo();
    EXPECT_EQ(info.fpassword, "plain pw");
    WriteUserInfo(info);
    EXPECT_FALSE(readFile(storeFilePath()).contains("plain pw"));
    EXPECT_EQ(ReadUserInfo().fpassword, "plain pw");
}

// Hand-written stores: what each value reads as, or the load's error.
TEST_F(Store, ReadsValuesByTypeAndSize) {
    struct Case {
        const char* what;
        QByteArray body;  // after the header
        TUserInfo expected;
        QString error;
    };
    const QByteArray info = "[HKEY_CURRENT_USER\\software\\Info]\n";
    const Case cases[] = {
        {"NUL inside a string",
         info + "\"fip\"=hex(1):61,62,00,63,64,00\n",
         {"ab", "", "", ""},
         {}},
        {"no NUL at the end", info + "\"fuser\"=hex(1):61,62\n", {"", "ab", "", ""}, {}},
        {"size 0", info + "\"fuser\"=hex(1):\n\"fip\"=\"x\"\n", {"x", "", "", ""}, {}},
        {"expandable, not expanded",
         info + "\"PhotoPath\"=hex(2):24,48,4f,4d,45,2f,70,00\n",
         {"", "", "", "$HOME/p"},
         {}},
        {"names are case-insensitive",
         "[HKEY_CURRENT_USER\\SOFTWARE\\INFO]\n\"FIP\"=\"x\"\n\"photopath\"=\"/p\"\n",
         {"x", "", "", "/p"},
         {}},
        {"continued hex lines", info + "\"fip\"=hex(1):61,\\\n  62,00\n", {"ab", "", "", ""}, {}},
        {"other values are kept apart",
         info + "\"other\"=dword:00000001\n\"fuser\"=\"u\"\n",
         {"", "u", "", ""},
         {}},
        {"REG_DWORD",
         info + "\"fip\"=\"x\"\n\"fuser\"=dword:00000001\n",
         {},
         "Invalid data type for 'fuser'"},
        {"REG_BINARY", info + "\"PhotoPath\"=hex:2f,00\n", {}, "Invalid data type for 'PhotoPath'"},
        {"first failing value in store order",
         info + "\"PhotoPath\"=hex:00\n\"fpassword\"=dword:1\n",
         {},
         "Invalid data type for 'fpassword'"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        writeFile(storeFilePath(), kHeader + c.body);
        if (c.error.isEmpty())
            EXPECT_EQ(ReadUserInfo(), c.expected);
        else
            EXPECT_EQ(errorOf([] { ReadUserInfo(); }), c.error);
    }
}

TEST_F(Store, WithoutASoftwareKeyTheSettingsLiveInHkcuInfo) {
    writeFile(storeFilePath(), kHeader + "[HKEY_CURRENT_USER]\n");
    EXPECT_EQ(ReadUserInfo(), TUserInfo{});
    WriteUserInfo({"h", "u", "", "/p"});
    const reg::Hive hive(storeFilePath());
    ASSERT_EQ(hive.keys().size(), 2);
    EXPECT_EQ(hive.keys()[1].path, "Info");
    EXPECT_EQ(storedData("Info", "PhotoPath"), QByteArray("/p", 3));

    writeFile(storeFilePath(), kHeader + "[HKEY_CURRENT_USER\\Info]\n\"fip\"=\"old\"\n");
    EXPECT_EQ(ReadUserInfo().fip, "old");
}

TEST_F(Store, UnparsableStoreIsReportedAndNeverWritten) {
    struct Case {
        QByteArray text;
        int line;
    };
    const Case cases[] = {
        {"", 1},
        {"REGEDIT4\n\n[HKEY_CURRENT_USER\\software\\Info]\n", 1},
        {kHeader + "\"fip\"=\"x\"\n", 3},
        {kHeader + "[HKEY_CURRENT_USER\\software\\Info]\n\"fip\"=\"x\n", 4},
        {kHeader + "[HKEY_CURRENT_USER\\software\\Info]\n\"fip\"=hex(1):6g,00\n", 4},
        {kHeader + "[HKEY_CURRENT_USER\\software\\Info]\n\"fip\"=hex(1):61,\\\n", 4},
        {kHeader + "[HKEY_LOCAL_MACHINE\\software]\n", 3},
        {kHeader + "[HKEY_CURRENT_USER\\software\n", 3},
        {kHeader + "[HKEY_CURRENT_USER\\software]\n\"fip\"=dword:123456789\n", 4},
        {kHeader + "[HKEY_CURRENT_USER\\software]\nfip=x\n", 4},
        {kHeader + "[HKEY_CURRENT_USER\\software]\n\"fip\"=\"\xff\"\n", 4},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.text.toStdString());
        writeFile(storeFilePath(), c.text);
        const QString where =
            QStringLiteral("Settings store %1, line %2: ").arg(storeFilePath()).arg(c.line);
        EXPECT_TRUE(errorOf([] { ReadUserInfo(); }).startsWith(where))
            << errorOf([] { ReadUserInfo(); }).toStdString();
        EXPECT_TRUE(errorOf([] { WriteUserInfo({"h", "u", "p", "/x"}); }).startsWith(where));
        EXPECT_EQ(readFile(storeFilePath()), c.text);
    }
}

TEST_F(Store, StoreThatCannotBeReadOrCreated) {
    // A folder where the store file should be: cannot be read, and stays as it is.
    QDir().mkpath(storeFilePath());
    EXPECT_TRUE(errorOf([] {
                    ReadUserInfo();
                }).startsWith("Cannot read the settings store " + storeFilePath()));
    resetStore();

    // A file where the store's folder should be: the first run cannot create the key.
    writeFile(QFileInfo(storeFilePath()).absolutePath(), "in the way");
    EXPECT_EQ(errorOf([] { ReadUserInfo(); }), "Failed to create key Info");
    EXPECT_EQ(errorOf([] { WriteUserInfo({}); }), "Failed to create key Info");
    EXPECT_EQ(readFile(QFileInfo(storeFilePath()).absolutePath()), "in the way");
}

// Caps the size of files this process may write, which holds for root as well.
class FileSizeLimit {
public:
    explicit FileSizeLimit(rlim_t bytes) {
        getrlimit(RLIMIT_FSIZE, &old_);
        oldSignal_ = signal(SIGXFSZ, SIG_IGN);
        const rlimit limit{bytes, old_.rlim_max};
        setrlimit(RLIMIT_FSIZE, &limit);
    }
    ~FileSizeLimit() {
        setrlimit(RLIMIT_FSIZE, &old_);
        signal(SIGXFSZ, oldSignal_);
    }

private:
    rlimit old_{};
    sighandler_t oldSignal_;
};

TEST_F(Store, WriteStopsAtTheValueThatCannotBeStoredAndKeepsTheOnesBefore) {
    struct Case {
        qint64 room;  // bytes the store file may grow
        const char* error;
        TUserInfo after;
    };
    const Case cases[] = {
        {-1, "Failed to set data for 'fip'", {"", "", "", "/old"}},
        {10, "Failed to set data for 'fpassword'", {"a", "b", "", "/old"}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.error);
        resetStore();
        WriteUserInfo({"", "", "", "/old"});
        const QByteArray before = readFile(storeFilePath());
        {
            // fip and fuser grow the file by one byte each; the protected password by far more.
            FileSizeLimit limit(before.size() + c.room);
            EXPECT_EQ(errorOf([] { WriteUserInfo({"a", "b", "secret", "/new"}); }), c.error);
        }
        EXPECT_EQ(ReadUserInfo(), c.after);
    }
}

TEST(RegistryFile, KeepsOtherKeysValuesAndTypesWhenWriting) {
    resetStore();
    const QByteArray text = kHeader +
                            "[HKEY_CURRENT_USER\\software\\Other]\n"
                            "\"n\"=dword:0000002a\n"
                            "\"b\"=hex:01,02\n"
                            "\"e\"=hex(2):25,50,25,00\n"
                            "@=\"default \\\"quoted\\\"\"\n"
                            "\"odd\"=hex(7):61,00,00\n";
    writeFile(storeFilePath(), text);
    WriteUserInfo({"h", "", "", ""});
    const QList<reg::KeyNode> keys = reg::Hive::parse(text, "x");
    reg::Hive after(storeFilePath());
    ASSERT_EQ(after.keys().size(), 4);
    for (int i = 0; i < 3; ++i) {
        EXPECT_EQ(after.keys()[i].path, keys[i].path);
        ASSERT_EQ(after.keys()[i].values.size(), keys[i].values.size());
        for (qsizetype v = 0; v < keys[i].values.size(); ++v) {
            EXPECT_EQ(after.keys()[i].values[v].name, keys[i].values[v].name);
            EXPECT_EQ(after.keys()[i].values[v].type, keys[i].values[v].type);
            EXPECT_EQ(after.keys()[i].values[v].data, keys[i].values[v].data);
        }
    }
    EXPECT_EQ(reg::Key::openCount(), 0);
}

}  // namespace
