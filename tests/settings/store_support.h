// SPDX-License-Identifier: MIT
#pragma once

#include <sys/stat.h>
#include <unistd.h>

#include <QByteArray>
#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QString>
#include <functional>
#include <ostream>
#include <stdexcept>

#include "base/error.h"
#include "settings/deployment.h"
#include "settings/photo_folder.h"
#include "settings/protect.h"
#include "settings/registry.h"
#include "settings/user_settings.h"

// Helpers shared by the settings tests; every test starts from an empty config and data folder.
namespace vantrel::settings::test {

inline const QByteArray kHeader = "Windows Registry Editor Version 5.00\n\n";

inline void resetStore() {
    QFileInfo store(storeFilePath());
    if (store.isDir()) QDir(store.filePath()).removeRecursively();
    QFile::remove(store.filePath());
    const QFileInfo folder(store.absolutePath());
    if (folder.isDir()) QDir(folder.filePath()).removeRecursively();
    QFile::remove(folder.filePath());
    QDir(QFileInfo(passwordKeyPath()).absolutePath()).removeRecursively();
}

inline void writeFile(const QString& path, const QByteArray& bytes) {
    QDir().mkpath(QFileInfo(path).absolutePath());
    QFile file(path);
    if (!file.open(QIODevice::WriteOnly) || file.write(bytes) != bytes.size())
        throw std::runtime_error("cannot write test file");
}

// The permission bits of path (a link is followed); 0 when there is nothing.
inline mode_t modeOf(const QString& path) {
    struct stat st {};
    return ::stat(QFile::encodeName(path).constData(), &st) == 0 ? st.st_mode & 07777 : 0;
}

// Sets the umask for one test.
class Umask {
public:
    explicit Umask(mode_t mask) : old_(::umask(mask)) {}
    ~Umask() { ::umask(old_); }
    Umask(const Umask&) = delete;
    Umask& operator=(const Umask&) = delete;

private:
    mode_t old_;
};

inline void setMode(const QString& path, mode_t mode) {
    if (::chmod(QFile::encodeName(path).constData(), mode) != 0)
        throw std::runtime_error("cannot chmod test file");
}

// Hands path (not a link's target) to another user; only root can, so tests that need it
// check isRoot() first.
inline constexpr uid_t kOtherUser = 65534;
inline void giveToOtherUser(const QString& path) {
    if (::lchown(QFile::encodeName(path).constData(), kOtherUser, kOtherUser) != 0)
        throw std::runtime_error("cannot chown test file");
}
inline bool isRoot() { return ::geteuid() == 0; }

inline QByteArray utf16le(const QString& text) {
    QByteArray out;
    for (QChar c : text) {
        out += char(c.unicode() & 0xff);
        out += char(c.unicode() >> 8);
    }
    return out;
}

// Text as the registry editor writes an export: UTF-16LE with a byte order mark, CRLF lines.
inline QByteArray regeditText(QString lines) {
    return "\xFF\xFE" + utf16le(lines.replace(u'\n', QStringLiteral("\r\n")));
}

// The hex list of text in UTF-16LE with its NUL, as the registry editor writes string data.
inline QByteArray utf16Hex(const QString& text) { return utf16le(text + QChar(0)).toHex(','); }

inline QByteArray readFile(const QString& path) {
    QFile file(path);
    return file.open(QIODevice::ReadOnly) ? file.readAll() : QByteArray();
}

inline Deployment networkDefaults() {
    Deployment d;
    d.server = "127.0.0.1";
    d.user = "deploy";
    d.password = "deploy pw";
    return d;
}

// The text of the vantrel::Error that f raises, or "(no error)".
inline QString errorOf(const std::function<void()>& f) {
    try {
        f();
    } catch (const vantrel::Error& e) {
        return e.text();
    }
    return QStringLiteral("(no error)");
}

// A value's data in the store file as it is now; "(missing)" when there is none.
inline QByteArray storedData(const QString& keyPath, const QString& name) {
    reg::Hive hive(storeFilePath());
    for (const reg::KeyNode& key : hive.keys()) {
        if (key.path.compare(keyPath, Qt::CaseInsensitive) != 0) continue;
        for (const reg::Value& v : key.values)
            if (v.name.compare(name, Qt::CaseInsensitive) == 0) return v.data;
    }
    return "(missing)";
}

// Counts the key handles open right now, so a test can check that none is left open.
class OpenKeys : public reg::KeyObserver {
public:
    OpenKeys() { reg::setKeyObserver(this); }
    ~OpenKeys() override { reg::setKeyObserver(nullptr); }
    OpenKeys(const OpenKeys&) = delete;
    OpenKeys& operator=(const OpenKeys&) = delete;
    int count() const { return open_; }
    void keyOpened(const QString&) override { ++open_; }
    void keyClosed(const QString&) override { --open_; }

private:
    int open_ = 0;
};

}  // namespace vantrel::settings::test

namespace vantrel::settings {
inline bool operator==(const LockedPassword& a, const LockedPassword& b) {
    return a.stored == b.stored && a.reason == b.reason;
}
inline bool operator==(const UserSettings& a, const UserSettings& b) {
    return a.server == b.server && a.user == b.user && a.password == b.password &&
           a.photoFolder == b.photoFolder && a.lockedPassword == b.lockedPassword;
}
inline std::ostream& operator<<(std::ostream& os, const UserSettings& u) {
    os << "{" << u.server.toStdString() << ", " << u.user.toStdString() << ", "
       << u.password.toStdString() << ", " << u.photoFolder.toStdString();
    if (u.lockedPassword)
        os << ", locked " << u.lockedPassword->stored.toStdString() << ": "
           << u.lockedPassword->reason.toStdString();
    return os << "}";
}
}  // namespace vantrel::settings

inline void PrintTo(const QString& s, std::ostream* os) { *os << '"' << s.toStdString() << '"'; }
inline void PrintTo(const QByteArray& b, std::ostream* os) { *os << '"' << b.toStdString() << '"'; }
