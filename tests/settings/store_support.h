#pragma once

#include <QByteArray>
#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QString>
#include <functional>
#include <ostream>
#include <stdexcept>

#include "settings/deployment.h"
#include "settings/protect.h"
#include "settings/pub.h"
#include "settings/registry.h"
#include "text/error.h"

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

}  // namespace vantrel::settings::test

namespace vantrel::settings {
inline bool operator==(const TUserInfo& a, const TUserInfo& b) {
    return a.fip == b.fip && a.fuser == b.fuser && a.fpassword == b.fpassword &&
           a.PhotoPath == b.PhotoPath;
}
inline std::ostream& operator<<(std::ostream& os, const TUserInfo& u) {
    return os << "{" << u.fip.toStdString() << ", " << u.fuser.toStdString() << ", "
              << u.fpassword.toStdString() << ", " << u.PhotoPath.toStdString() << "}";
}
}  // namespace vantrel::settings

inline void PrintTo(const QString& s, std::ostream* os) { *os << '"' << s.toStdString() << '"'; }
inline void PrintTo(const QByteArray& b, std::ostream* os) { *os << '"' << b.toStdString() << '"'; }
