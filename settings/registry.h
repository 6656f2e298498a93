#pragma once

#include <QByteArray>
#include <QList>
#include <QString>
#include <optional>

// The current user's registry hive, kept as one text file in the registry export format
// ("Windows Registry Editor Version 5.00"). Keys and values keep their names and types, and the
// operations follow the registry's: open, create, query, set, close. String data is UTF-8.
namespace vantrel::settings::reg {

enum ValueType : quint32 {
    REG_NONE = 0,
    REG_SZ = 1,
    REG_EXPAND_SZ = 2,
    REG_BINARY = 3,
    REG_DWORD = 4,
};

struct Value {
    QString name;
    quint32 type = REG_NONE;
    QByteArray data;
};

// A key by its path below HKEY_CURRENT_USER ("" is the hive's root), with its values in order.
struct KeyNode {
    QString path;
    QList<Value> values;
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
    // Handles open right now in this process.
    static int openCount();

private:
    friend class Hive;
    explicit Key(QString path);
    void close();

    QString path_;
    bool open_ = false;
};

class Hive {
public:
    // Loads the hive kept in filePath. A missing file gives a fresh hive holding the usual
    // software key; a file that cannot be read or parsed raises vantrel::Error, and is then
    // never written.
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

    const QList<KeyNode>& keys() const { return keys_; }

private:
    qsizetype indexOf(const QString& path) const;
    const Value* findValue(const Key* key, const QString& name) const;
    bool store(const QList<KeyNode>& keys);

    QString filePath_;
    QList<KeyNode> keys_;
};

}  // namespace vantrel::settings::reg
