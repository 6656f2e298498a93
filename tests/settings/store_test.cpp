// SPDX-License-Identifier: MIT
#include <gtest/gtest.h>
#include <signal.h>
#include <sys/inotify.h>
#include <sys/resource.h>
#include <sys/wait.h>

#include "files/durable_file.h"
#include "store_fixture.h"

using namespace vantrel::settings;
using namespace vantrel::settings::test;

namespace {

// Runs readUserSettings and writeUserSettings against a real store file, then judges the result
// from outside: through a freshly loaded reg::Hive, storedData, file modes or the raw bytes.
// Hand-made content is put in place with writeFile. The fixture empties the store before each
// test, and a test that needs a clean start part-way calls resetStore itself. Two helpers look at
// the saving itself: replacementsDuring counts renames onto the store's name, and FileSizeLimit
// makes writes fail at a chosen size. Failures are compared as text through errorOf, so rewording
// a message in the settings code breaks the cases here.
const QString kInfoKey = QStringLiteral("software\\Info");

// How many times the store file is put in place (a file renamed onto its name) while f runs.
int replacementsDuring(const std::function<void()>& f) {
    // Non-blocking, because the read loop below ends when read fails on an empty queue; a blocking
    // descriptor would hang there once the last event was taken.
    const vantrel::files::FileDescriptor watch(inotify_init1(IN_NONBLOCK | IN_CLOEXEC));
    // The folder is watched and not the file: a rename puts a new inode under the name, and a
    // watch on the old file would not follow it.
    const QByteArray folder = QFile::encodeName(QFileInfo(storeFilePath()).absolutePath());
    // The temporaries' names come between, so that the kernel does not merge the renames.
    if (!watch.valid() ||
        inotify_add_watch(watch.get(), folder.constData(), IN_MOVED_FROM | IN_MOVED_TO) < 0)
        throw std::runtime_error("cannot watch the store folder");
    // The kernel queues the events while f runs, so they can be read and counted afterwards
    // without a second thread.
    f();
    const QByteArray name = QFile::encodeName(QFileInfo(storeFilePath()).fileName());
    int count = 0;
    // Aligned because the bytes are read in place as inotify_event structs.
    alignas(inotify_event) char buffer[8192];
    for (ssize_t n; (n = ::read(watch.get(), buffer, sizeof buffer)) > 0;) {
        for (ssize_t at = 0; at < n;) {
            const auto* event = reinterpret_cast<const inotify_event*>(buffer + at);
            // An event's name is padded with NULs, so it is compared as a C string and not by len.
            // Renames onto other names in the folder do not count.
            count += (event->mask & IN_MOVED_TO) && event->len > 0 && name == event->name;
            // Events vary in length: the fixed header is followed by len bytes of name. Stepping
            // by the header alone would land inside the name.
            at += ssize_t(sizeof(inotify_event) + event->len);
        }
    }
    return count;
}

using Store = StoreFixture;

// Reading alone creates the store: with no file there, the settings come back empty, and the file
// and its folder are left behind with access for their owner only.
TEST_F(Store, FirstRunCreatesTheKeyWithoutValues) {
    EXPECT_EQ(readUserSettings(), UserSettings{});
    const reg::Hive hive(storeFilePath());
    ASSERT_EQ(hive.keys().size(), 3);  // the hive's root, software, software\Info
    EXPECT_EQ(hive.keys()[2].path, kInfoKey);
    EXPECT_TRUE(hive.keys()[2].values.isEmpty());
    EXPECT_EQ(modeOf(storeFilePath()), 0600u);
    EXPECT_EQ(modeOf(QFileInfo(storeFilePath()).absolutePath()), 0700u);
}

TEST_F(Store, WritesStringsWithTrailingNulAndReadsThemBack) {
    const UserSettings info{"127.0.0.1", "张三", "密码 \"s3cret\"\\", "/srv/照片"};
    writeUserSettings(info);
    EXPECT_EQ(readUserSettings(), info);
    // Length 10 takes in the literal's own terminator: nine characters and the NUL that is stored
    // with them.
    EXPECT_EQ(storedData(kInfoKey, "fip"), QByteArray("127.0.0.1", 10));
    EXPECT_EQ(storedData(kInfoKey, "PhotoPath"), QString("/srv/照片").toUtf8() + '\0');

    // Saving empty settings over filled ones does not remove the values: each string checked here
    // becomes a single NUL, which reads back as empty.
    writeUserSettings(UserSettings{});
    EXPECT_EQ(storedData(kInfoKey, "fuser"), QByteArray(1, '\0'));
    EXPECT_EQ(readUserSettings(), UserSettings{});
}

// Hand-written stores: what each value reads as, or the load's error.
TEST_F(Store, ReadsValuesByTypeAndSize) {
    // An empty error means the load must succeed and give expected; otherwise expected is ignored
    // and only the error text is compared.
    struct Case {
        const char* what;
        QByteArray body;  // after the header
        UserSettings expected;
        QString error;
    };
    const QByteArray info = "[HKEY_CURRENT_USER\\software\\Info]\n";
    // Strings end at the first NUL, so 61,62,00,63,64,00 reads as "ab". These stores are UTF-8,
    // where hex(1) data is taken as bytes, while the hex(2) cases hold UTF-16LE:
    // 61,00,00,00,62,00,00,00 is "a", NUL, "b", NUL and reads as "a". In the last case both values
    // are bad and PhotoPath comes first in the file, yet fpassword is reported: the order is that
    // in which the settings are read, not that of the lines.
    const Case cases[] = {
        {"NUL inside a string",
         info + "\"fip\"=hex(1):61,62,00,63,64,00\n",
         {"ab", "", "", ""},
         {}},
        {"no NUL at the end", info + "\"fuser\"=hex(1):61,62\n", {"", "ab", "", ""}, {}},
        {"size 0", info + "\"fuser\"=hex(1):\n\"fip\"=\"x\"\n", {"x", "", "", ""}, {}},
        {"expandable, UTF-16LE as the registry editor writes it, not expanded",
         info + "\"PhotoPath\"=hex(2):" + utf16Hex("$HOME/照片") + "\n",
         {"", "", "", "$HOME/照片"},
         {}},
        {"expandable with a NUL inside",
         info + "\"fip\"=hex(2):61,00,00,00,62,00,00,00\n",
         {"a", "", "", ""},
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
            EXPECT_EQ(readUserSettings(), c.expected);
        else
            EXPECT_EQ(errorOf([] { readUserSettings(); }), c.error);
    }
}

TEST_F(Store, WithoutASoftwareKeyTheSettingsLiveInHkcuInfo) {
    // The store exists but holds just the root key, unlike a first run, where the file is absent
    // and software\Info is made. Info therefore goes directly below the root, giving two keys in
    // all.
    writeFile(storeFilePath(), kHeader + "[HKEY_CURRENT_USER]\n");
    EXPECT_EQ(readUserSettings(), UserSettings{});
    writeUserSettings({"h", "u", "", "/p"});
    const reg::Hive hive(storeFilePath());
    ASSERT_EQ(hive.keys().size(), 2);
    EXPECT_EQ(hive.keys()[1].path, "Info");
    EXPECT_EQ(storedData("Info", "PhotoPath"), QByteArray("/p", 3));

    // An Info key already below the root is also read when there is no software key.
    writeFile(storeFilePath(), kHeader + "[HKEY_CURRENT_USER\\Info]\n\"fip\"=\"old\"\n");
    EXPECT_EQ(readUserSettings().server, "old");
}

TEST_F(Store, UnparsableStoreIsReportedAndNeverWritten) {
    struct Case {
        QByteArray text;
        int line;
        QString why = {};  // "": any reason
    };
    const QByteArray utf16Header =
        "Windows Registry Editor Version 5.00\n\n"
        "[HKEY_CURRENT_USER\\software\\Info]\n";
    // One level more than allowed below the root; the test of the store's bounds shows that
    // exactly kMaxKeyDepth levels are accepted.
    QByteArray deep = "[HKEY_CURRENT_USER";
    for (int level = 0; level < reg::kMaxKeyDepth + 1; ++level) deep += "\\a";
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
        {kHeader + deep + "]\n", 3, "the key is more than 64 levels deep"},
        {regeditText(utf16Header + "\"fip\"=\"") + QByteArray("\x00\xD8", 2) +
             regeditText("\"\n").mid(2),
         4, "not UTF-16LE text"},
        {regeditText(utf16Header + "\"fip\"=hex(1):61,00,62\n"), 4,
         "hex(1) data is not UTF-16LE text"},
        {regeditText(utf16Header) + "x", 4, "not UTF-16LE text"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.text.toStdString());
        writeFile(storeFilePath(), c.text);
        const QString where =
            QStringLiteral("Settings store %1, line %2: ").arg(storeFilePath()).arg(c.line);
        EXPECT_TRUE(errorOf([] { readUserSettings(); }).startsWith(where))
            << errorOf([] { readUserSettings(); }).toStdString();
        if (!c.why.isEmpty()) {
            EXPECT_EQ(errorOf([] { readUserSettings(); }), where + c.why);
        }
        // Saving must load the store first, so it fails with the same position, and the file keeps
        // its exact bytes instead of being replaced by a fresh store.
        EXPECT_TRUE(errorOf([] { writeUserSettings({"h", "u", "p", "/x"}); }).startsWith(where));
        EXPECT_EQ(readFile(storeFilePath()), c.text);
    }
}

TEST_F(Store, StoreThatCannotBeReadOrCreated) {
    // A folder where the store file should be: cannot be read, and stays as it is.
    QDir().mkpath(storeFilePath());
    EXPECT_TRUE(errorOf([] {
                    readUserSettings();
                }).startsWith("Cannot read the settings store " + storeFilePath()));
    resetStore();

    // A file where the store's folder should be: the first run cannot create the key.
    writeFile(QFileInfo(storeFilePath()).absolutePath(), "in the way");
    // Even a read fails here, since with no store file it has to create the key, and no folder can
    // be made where a regular file stands.
    EXPECT_EQ(errorOf([] { readUserSettings(); }), "Failed to create key Info");
    EXPECT_EQ(errorOf([] { writeUserSettings({}); }), "Failed to create key Info");
    EXPECT_EQ(readFile(QFileInfo(storeFilePath()).absolutePath()), "in the way");
}

// Caps the size of files this process may write, which holds for root as well.
class FileSizeLimit {
public:
    explicit FileSizeLimit(rlim_t bytes) {
        getrlimit(RLIMIT_FSIZE, &old_);
        // By default SIGXFSZ ends the process when a write passes the limit. Ignored, it lets the
        // write fail with EFBIG, which the store code can report.
        oldSignal_ = signal(SIGXFSZ, SIG_IGN);
        // Just the soft limit is lowered. The hard limit stays as it was, so the destructor can
        // raise the soft one again without privileges.
        const rlimit limit{bytes, old_.rlim_max};
        setrlimit(RLIMIT_FSIZE, &limit);
    }
    ~FileSizeLimit() {
        // The limit goes back before the signal's old handling, so no write can meet the low limit
        // while SIGXFSZ is deadly again.
        setrlimit(RLIMIT_FSIZE, &old_);
        signal(SIGXFSZ, oldSignal_);
    }

private:
    rlimit old_{};
    sighandler_t oldSignal_;
};

// The values before the failing one are stored, in one replacement of the file.
TEST_F(Store, WriteStopsAtTheValueThatCannotBeStoredAndKeepsTheOnesBefore) {
    struct Case {
        qint64 room;  // bytes the store file may grow
        const char* error;
        UserSettings after;
        int replacements;
    };
    // With -1, not even the one byte for fip fits, so the file is never replaced. With 10, fip and
    // fuser take two bytes, but the password does not fit: its 6 characters with a 24-byte nonce
    // and 16-byte MAC are 46 bytes, or 64 in Base64. PhotoPath comes after it and keeps "/old".
    const Case cases[] = {
        {-1, "Failed to set data for 'fip'", {"", "", "", "/old"}, 0},
        {10, "Failed to set data for 'fpassword'", {"a", "b", "", "/old"}, 1},
        {1000, "(no error)", {"a", "b", "secret", "/new"}, 1},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.error);
        resetStore();
        // Gives all four values a stored form first, so the growth measured from before is that of
        // the data alone, not of new value lines.
        writeUserSettings({"", "", "", "/old"});
        const QByteArray before = readFile(storeFilePath());
        {
            // fip and fuser grow the file by one byte each; the protected password by far more.
            FileSizeLimit limit(before.size() + c.room);
            QString error;
            EXPECT_EQ(replacementsDuring([&] {
                          error = errorOf([] { writeUserSettings({"a", "b", "secret", "/new"}); });
                      }),
                      c.replacements);
            EXPECT_EQ(error, c.error);
        }
        EXPECT_EQ(readUserSettings(), c.after);
    }
}

// A save killed at any moment leaves the record of one save, never a mix of two: each child
// saves two records in turn, as fast as it can, until it is killed.
TEST_F(Store, AKilledSaveLeavesOneWholeRecord) {
    // The two records differ in every field, so a mixture of them equals neither.
    const UserSettings first{"10.0.0.1", "alice", "pw one", "/photos/one"};
    const UserSettings second{"10.0.0.2", "bob", "pw two", "/photos/two"};
    writeUserSettings(first);
    EXPECT_EQ(replacementsDuring([&] { writeUserSettings(second); }), 1);
    int mixed = 0;
    for (int round = 0; round < 50; ++round) {
        // The child reports through this pipe once it has saved both records, so the kill cannot
        // arrive before saving is under way.
        int ready[2];
        ASSERT_EQ(::pipe(ready), 0);
        const pid_t child = ::fork();
        ASSERT_GE(child, 0);
        if (child == 0) {
            ::close(ready[0]);
            // The child must not leave this block: it would go on running the parent's tests.
            // _exit also skips the exit handlers and buffered output copied by fork.
            try {
                for (int i = 0;; ++i) {
                    writeUserSettings(i % 2 ? first : second);
                    if (i == 1) (void)!::write(ready[1], "y", 1);
                }
            } catch (...) {
                ::_exit(1);
            }
        }
        ::close(ready[1]);
        // The parent has closed its own write end, so if the child dies early, read returns 0
        // instead of waiting forever, and started is false.
        char c = 0;
        const bool started = ::read(ready[0], &c, 1) == 1;
        ::close(ready[0]);
        // A different moment in a save each round.
        ::usleep(useconds_t(200 + 97 * round));
        ::kill(child, SIGKILL);
        ::waitpid(child, nullptr, 0);
        // Checked after the kill and waitpid, so a failed assertion leaves no child running.
        ASSERT_TRUE(started) << "the saving child stopped on its own";
        const UserSettings after = readUserSettings();
        mixed += !(after == first || after == second);
    }
    EXPECT_EQ(mixed, 0);
}

// A station moved from Windows brings the registry editor's export of its settings.
TEST_F(Store, ReadsARegistryEditorExportAndWritesItBackAsUtf8) {
    // The fuser data is split to test a continued line. Two characters and the NUL are 6 bytes, or
    // 17 characters of hex with commas. left(11) takes the first four bytes, mid(12) the last two,
    // and the comma between them, at index 11, is supplied again before the backslash.
    writeFile(storeFilePath(),
              regeditText("Windows Registry Editor Version 5.00\n\n"
                          "[HKEY_CURRENT_USER\\Software\\Info]\n"
                          "\"fip\"=\"192.168.1.20\"\n"
                          "\"fuser\"=hex(1):" +
                          utf16Hex("张三").left(11) + ",\\\n  " + utf16Hex("张三").mid(12) +
                          "\n"
                          "\"PhotoPath\"=hex(2):" +
                          utf16Hex("%USERPROFILE%\\照片") +
                          "\n\n"
                          "[HKEY_CURRENT_USER\\Software\\Other]\n"
                          "\"n\"=dword:0000002a\n\n"));
    // The export has no fpassword, which reads as empty, and %USERPROFILE% stays as text.
    const UserSettings fromWindows{"192.168.1.20", "张三", "", "%USERPROFILE%\\照片"};
    EXPECT_EQ(readUserSettings(), fromWindows);

    writeUserSettings(fromWindows);
    const QByteArray written = readFile(storeFilePath());
    // The save changes the encoding as well as the values: the file now starts with the plain
    // header, without a byte order mark, and fuser is a quoted UTF-8 string instead of hex.
    EXPECT_TRUE(written.startsWith(kHeader + "[HKEY_CURRENT_USER]\n")) << written.toStdString();
    EXPECT_TRUE(written.contains("\"fuser\"=\"张三\"\n")) << written.toStdString();
    EXPECT_EQ(readUserSettings(), fromWindows);
    // A dword's data is four bytes, lowest first, so 0000002a is held as 2a 00 00 00.
    EXPECT_EQ(storedData("Software\\Other", "n"), QByteArray("\x2a\0\0\0", 4));
}

// Parsing and writing take time in proportion to the store; a store beyond the bounds is
// refused as it is, and a write that would take it beyond them is not made.
TEST_F(Store, StoreBeyondItsBoundsIsRefusedAndLeftAsItIs) {
    // Exactly the permitted depth, so this store must load and also survive a save.
    QByteArray deepest = "[HKEY_CURRENT_USER";
    for (int level = 0; level < reg::kMaxKeyDepth; ++level) deepest += "\\a";
    writeFile(storeFilePath(), kHeader + deepest + "]\n");
    writeUserSettings({"h", "u", "", ""});
    // The root, each level, and Info (with no software key, below the root).
    EXPECT_EQ(reg::Hive(storeFilePath()).keys().size(), 1 + reg::kMaxKeyDepth + 1);

    // Keys written one per line, as many as fit: each one is read and written back.
    QByteArray many = kHeader;
    // Stops short of the size bound to leave room for what the save adds, such as the Info key and
    // its values.
    for (int i = 0; many.size() < reg::kMaxStoreBytes - 60000; ++i)
        many += "[HKEY_CURRENT_USER\\software\\k" + QByteArray::number(i) + "]\n";
    // The header has no bracket and each key line has one, so this is the number of keys.
    const qsizetype keys = many.count('[');
    writeFile(storeFilePath(), many);
    writeUserSettings({"h", "u", "", ""});
    EXPECT_EQ(reg::Hive(storeFilePath()).keys().size(), 1 + 1 + keys + 1);  // root, software, Info

    QByteArray large = kHeader + "[HKEY_CURRENT_USER\\software\\Info]\n";
    // Pads the store to exactly one byte over the bound. The filler's first byte becomes a line
    // break, which keeps the length and puts the semicolons on a line of their own, so size is the
    // reason for the refusal.
    large += QByteArray(reg::kMaxStoreBytes + 1 - large.size(), ';').replace(0, 1, "\n");
    writeFile(storeFilePath(), large);
    const QString tooLarge =
        "Cannot read the settings store " + storeFilePath() + ": it is larger than 1 MiB";
    EXPECT_EQ(errorOf([] { readUserSettings(); }), tooLarge);
    EXPECT_EQ(errorOf([] { writeUserSettings({"h", "u", "", ""}); }), tooLarge);
    EXPECT_EQ(readFile(storeFilePath()), large);

    resetStore();
    writeUserSettings({"h", "u", "", ""});
    const QByteArray before = readFile(storeFilePath());
    // The text alone is as long as a whole store may be, so with the header and key lines it must
    // exceed the bound. The save fails at fip, its first value, and the file stays byte for byte
    // the same.
    const QString huge(reg::kMaxStoreBytes, u'x');
    EXPECT_EQ(errorOf([&] {
                  writeUserSettings({huge, "u", "", ""});
              }),
              "Failed to set data for 'fip'");
    EXPECT_EQ(readFile(storeFilePath()), before);
}

TEST_F(Store, KeepsOtherKeysValuesAndTypesWhenWriting) {
    const QByteArray text = kHeader +
                            "[HKEY_CURRENT_USER\\software\\Other]\n"
                            "\"n\"=dword:0000002a\n"
                            "\"b\"=hex:01,02\n"
                            "\"e\"=hex(2):25,50,25,00\n"
                            "@=\"default \\\"quoted\\\"\"\n"
                            "\"odd\"=hex(7):61,00,00\n";
    writeFile(storeFilePath(), text);
    writeUserSettings({"h", "", "", ""});
    // The original text is parsed for comparison, so the test checks keys, types and data and does
    // not depend on how the file is laid out.
    const QList<reg::KeyNode> keys = reg::Hive::parse(text, "x");
    reg::Hive after(storeFilePath());
    // The root, software and Other keep their places, and the new Info key comes last, which is
    // why the loop compares the first three by index.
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
}

}  // namespace
