// SPDX-License-Identifier: MIT
#pragma once

#include <QByteArray>
#include <QHash>
#include <QList>
#include <QString>
#include <optional>
#include <utility>

#include "files/durable_file.h"

// The current user's registry hive, kept as one text file in the registry export format
// ("Windows Registry Editor Version 5.00"). Keys and values keep their names and types, and the
// operations follow the registry's: open, create, query, set, close. The file is written as UTF-8;
// a UTF-16LE file as the registry editor exports it is read as well.
namespace vantrel::settings::reg {

enum ValueType : quint32 {
    REG_NONE = 0,
    REG_SZ = 1,
    REG_EXPAND_SZ = 2,
    REG_BINARY = 3,
    REG_DWORD = 4,
};

// Bounds of a sane store: a larger file, or a deeper key, is refused rather than parsed.
inline constexpr qsizetype kMaxStoreBytes = 1024 * 1024;
inline constexpr int kMaxKeyDepth = 64;

// REG_SZ data is UTF-8, as this store writes it; REG_EXPAND_SZ data is UTF-16LE, as the
// registry editor writes hex(2) values.
struct Value {
    QString name;
    quint32 type = REG_NONE;
    QByteArray data;
};

// The text of REG_SZ or REG_EXPAND_SZ data, up to its first NUL.
QString stringData(quint32 type, const QByteArray& data);

// A key by its path below HKEY_CURRENT_USER ("" is the hive's root), with its values in order.
struct KeyNode {
    QString path;
    QList<Value> values;
};

// The keys in file order, found by name (case-insensitive) without a search, so that reading
// and changing a store costs time in proportion to its size.
class KeyList {
public:
    KeyList() = default;
    explicit KeyList(QList<KeyNode> keys);

    const QList<KeyNode>& nodes() const { return keys_; }
    // -1 when there is no such key.
    qsizetype find(const QString& path) const;
    const Value* findValue(qsizetype key, const QString& name) const;
    // Adds the key and any missing parent, as an import does; returns its index.
    qsizetype ensure(const QString& path);
    // Sets a value, replacing one of the same name.
    void put(qsizetype key, Value value);

private:
    QList<KeyNode> keys_;
    QHash<QString, qsizetype> keyIndex_;
    QHash<std::pair<qsizetype, QString>, qsizetype> valueIndex_;
};

// An open key handle. It closes when destroyed, so no path can leave one open.
class Key {
public:
    Key(Key&& other) noexcept;
    Key& operator=(Key&& other) noexcept;
    Key(const Key&) = delete;
    Key& operator=(const Key&) = delete;
    ~Key();

    const QString& path() const { return path_; }

private:
    friend class Hive;
    explicit Key(QString path);
    void close();

    QString path_;
    bool open_ = false;
};

// Told of every key handle opened and closed, for tests that check that none stays open.
class KeyObserver {
public:
    virtual ~KeyObserver() = default;
    virtual void keyOpened(const QString& path) = 0;
    virtual void keyClosed(const QString& path) = 0;
};

// Installs the observer (nullptr: none); it must outlive its installation.
void setKeyObserver(KeyObserver* observer);

class Hive {
public:
    // Loads the hive kept in filePath. A missing file gives a fresh hive holding the usual
    // software key. A file that cannot be read or parsed, is not the user's own, can be written
    // by others or is beyond the bounds above raises vantrel::Error, and is then never written;
    // so does a folder of another user (one of the user's own that others can write into is
    // made private first).
    explicit Hive(QString filePath);
    // Parses hive text; errors name filePath and the line.
    static QList<KeyNode> parse(const QByteArray& text, const QString& filePath);
    static QByteArray serialize(const QList<KeyNode>& keys);

    // A relative name is resolved against base, or HKEY_CURRENT_USER when base is null.
    std::optional<Key> openKey(const Key* base, const QString& name) const;
    // Opens the key, creating it (and the file) when missing; nullopt when it cannot be stored.
    std::optional<Key> createKey(const Key* base, const QString& name);
    // Type and size of a value; false when there is no such value or no key.
    bool queryValueInfo(const Key* key, const QString& name, quint32* type, qsizetype* size) const;
    // The data into a buffer of data->size() bytes; false when it does not fit or is gone.
    bool queryValueData(const Key* key, const QString& name, QByteArray* data) const;
    // Sets a value and stores the hive; false, with nothing changed, when it cannot be stored.
    bool setValue(const Key* key, const QString& name, quint32 type, const QByteArray& data);
    // Sets the values and stores the hive once, so the file holds all of them or none.
    bool setValues(const Key* key, const QList<Value>& values);

    const QList<KeyNode>& keys() const { return keys_.nodes(); }

private:
    const Value* findValue(const Key* key, const QString& name) const;
    bool store(const KeyList& keys);

    QString filePath_;
    // The store's folder, open from the read (or the first write) on.
    files::FileDescriptor folder_;
    KeyList keys_;
};

}  // namespace vantrel::settings::reg
