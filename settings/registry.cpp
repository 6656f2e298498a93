#include "settings/registry.h"

#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QSaveFile>
#include <QStringDecoder>
#include <atomic>

#include "settings/log.h"
#include "text/error.h"

namespace vantrel::settings::reg {
namespace {

std::atomic<int> g_openKeys{0};

const QString kHeader = QStringLiteral("Windows Registry Editor Version 5.00");
const QString kRoot = QStringLiteral("HKEY_CURRENT_USER");

bool samePath(const QString& a, const QString& b) { return a.compare(b, Qt::CaseInsensitive) == 0; }

QString childPath(const Key* base, const QString& name) {
    if (!base || base->path().isEmpty()) return name;
    return base->path() + u'\\' + name;
}

// Adds the key and any missing parent, as an import does; returns its index.
qsizetype ensureKey(QList<KeyNode>& keys, const QString& path) {
    for (qsizetype i = 0; i < keys.size(); ++i)
        if (samePath(keys[i].path, path)) return i;
    const qsizetype cut = path.lastIndexOf(u'\\');
    if (cut >= 0) ensureKey(keys, path.left(cut));
    keys.append(KeyNode{path, {}});
    return keys.size() - 1;
}

void putValue(KeyNode& key, Value value) {
    for (Value& v : key.values) {
        if (samePath(v.name, value.name)) {
            v.type = value.type;
            v.data = std::move(value.data);
            return;
        }
    }
    key.values.append(std::move(value));
}

QString quoted(const QString& text) {
    QString out = QStringLiteral("\"");
    for (QChar c : text) {
        if (c == u'\\' || c == u'"') out += u'\\';
        out += c;
    }
    return out + u'"';
}

// A REG_SZ whose data is one line of UTF-8 with a single NUL at the end can be written as
// "text"; anything else keeps its exact bytes in hex form.
bool plainString(const Value& v) {
    if (v.type != REG_SZ || !v.data.endsWith('\0')) return false;
    const QByteArray body = v.data.chopped(1);
    for (char c : body)
        if (static_cast<unsigned char>(c) < 0x20 || c == 0x7f) return false;
    return QString::fromUtf8(body).toUtf8() == body;
}

class Parser {
public:
    Parser(const QByteArray& text, const QString& filePath) : filePath_(filePath) {
        QByteArray body = text;
        if (body.startsWith("\xEF\xBB\xBF")) body.remove(0, 3);
        lines_ = body.split('\n');
    }

    QList<KeyNode> run() {
        QList<KeyNode> keys{KeyNode{}};
        qsizetype current = -1;
        bool header = false;
        for (index_ = 0; index_ < lines_.size(); ++index_) {
            const QString line = lineText(index_);
            if (line.isEmpty() || (header && line.startsWith(u';'))) continue;
            if (!header) {
                if (line != kHeader)
                    fail(QStringLiteral("the file does not start with \"%1\"").arg(kHeader));
                header = true;
            } else if (line.startsWith(u'[')) {
                current = ensureKey(keys, keyPath(line));
            } else if (line.startsWith(u'"') || line.startsWith(u'@')) {
                if (current < 0) fail(QStringLiteral("a value before the first key"));
                putValue(keys[current], value(line));
            } else {
                fail(QStringLiteral("unexpected text"));
            }
        }
        if (!header) {
            index_ = 0;
            fail(QStringLiteral("the file does not start with \"%1\"").arg(kHeader));
        }
        return keys;
    }

private:
    [[noreturn]] void fail(const QString& why) const {
        throw Error(QStringLiteral("Settings store %1, line %2: %3")
                        .arg(QDir::toNativeSeparators(filePath_))
                        .arg(index_ + 1)
                        .arg(why));
    }

    QString lineText(qsizetype i) {
        QStringDecoder utf8(QStringDecoder::Utf8);
        const QString line = utf8.decode(lines_[i]);
        if (utf8.hasError()) {
            index_ = i;
            fail(QStringLiteral("not UTF-8 text"));
        }
        return line.trimmed();
    }

    QString keyPath(const QString& line) {
        if (!line.endsWith(u']')) fail(QStringLiteral("a key line must end with \"]\""));
        const QString full = line.mid(1, line.size() - 2);
        if (full.startsWith(u'-')) fail(QStringLiteral("deleting keys is not supported"));
        if (!full.startsWith(kRoot, Qt::CaseInsensitive) ||
            (full.size() > kRoot.size() && full[kRoot.size()] != u'\\'))
            fail(QStringLiteral("only keys under %1 are supported").arg(kRoot));
        const QString path = full.mid(kRoot.size() + 1);
        if (full.size() > kRoot.size() && (path.isEmpty() || path.split(u'\\').contains(QString())))
            fail(QStringLiteral("empty key name"));
        return path;
    }

    // Reads a quoted string starting at text[pos]; pos ends after the closing quote.
    QString quotedString(const QString& text, qsizetype& pos) {
        QString out;
        for (++pos; pos < text.size(); ++pos) {
            const QChar c = text[pos];
            if (c == u'"') {
                ++pos;
                return out;
            }
            if (c == u'\\') {
                if (++pos == text.size() || (text[pos] != u'\\' && text[pos] != u'"'))
                    fail(QStringLiteral("only \\\\ and \\\" may follow a backslash"));
            }
            out += text[pos];
        }
        fail(QStringLiteral("missing closing quote"));
    }

    Value value(const QString& line) {
        Value v;
        qsizetype pos = 0;
        if (line.startsWith(u'@'))
            pos = 1;
        else
            v.name = quotedString(line, pos);
        if (pos >= line.size() || line[pos] != u'=') fail(QStringLiteral("\"=\" expected"));
        QString data = line.mid(pos + 1);
        if (data.startsWith(u'"')) {
            qsizetype p = 0;
            v.type = REG_SZ;
            v.data = quotedString(data, p).toUtf8() + '\0';
            if (p != data.size()) fail(QStringLiteral("text after the closing quote"));
        } else if (data.startsWith(QLatin1String("dword:"), Qt::CaseInsensitive)) {
            const QString digits = data.mid(6);
            bool ok = false;
            const quint32 n = digits.toUInt(&ok, 16);
            if (!ok || digits.isEmpty() || digits.size() > 8 || digits.startsWith(u'+'))
                fail(QStringLiteral("dword: needs 1 to 8 hex digits"));
            v.type = REG_DWORD;
            for (int i = 0; i < 4; ++i) v.data += char((n >> (8 * i)) & 0xff);
        } else if (data.startsWith(QLatin1String("hex"), Qt::CaseInsensitive)) {
            v.type = REG_BINARY;
            qsizetype colon = data.indexOf(u':');
            const QString kind = data.left(colon < 0 ? data.size() : colon);
            if (kind.compare(QLatin1String("hex"), Qt::CaseInsensitive) != 0) {
                bool ok = kind.size() > 5 &&
                          kind.startsWith(QLatin1String("hex("), Qt::CaseInsensitive) &&
                          kind.endsWith(u')');
                if (ok) v.type = kind.mid(4, kind.size() - 5).toUInt(&ok, 16);
                if (!ok) fail(QStringLiteral("hex(n): needs a hex type number"));
            }
            if (colon < 0) fail(QStringLiteral("\":\" expected after %1").arg(kind));
            QString list = data.mid(colon + 1);
            while (list.endsWith(u'\\')) {
                list.chop(1);
                const QString next = index_ + 1 < lines_.size() ? lineText(index_ + 1) : QString();
                if (next.isEmpty()) fail(QStringLiteral("the value ends after \"\\\""));
                list += next;
                ++index_;
            }
            v.data = hexBytes(list);
        } else {
            fail(QStringLiteral("unknown kind of value data"));
        }
        return v;
    }

    QByteArray hexBytes(const QString& list) {
        QByteArray out;
        if (list.trimmed().isEmpty()) return out;
        for (const QString& item : list.split(u',')) {
            bool ok = false;
            const QString t = item.trimmed();
            const uint byte = t.toUInt(&ok, 16);
            if (!ok || t.isEmpty() || t.size() > 2 || t.startsWith(u'+'))
                fail(QStringLiteral("\"%1\" is not a hex byte").arg(t));
            out += char(byte);
        }
        return out;
    }

    QString filePath_;
    QList<QByteArray> lines_;
    qsizetype index_ = 0;
};

}  // namespace

Key::Key(QString path) : path_(std::move(path)), open_(true) { ++g_openKeys; }

Key::Key(Key&& other) noexcept : path_(std::move(other.path_)), open_(other.open_) {
    other.open_ = false;
}

Key& Key::operator=(Key&& other) noexcept {
    if (this != &other) {
        close();
        path_ = std::move(other.path_);
        open_ = std::exchange(other.open_, false);
    }
    return *this;
}

Key::~Key() { close(); }

void Key::close() {
    if (open_) --g_openKeys;
    open_ = false;
}

int Key::openCount() { return g_openKeys; }

Hive::Hive(QString filePath) : filePath_(std::move(filePath)) {
    const QFileInfo info(filePath_);
    if (!info.exists()) {
        keys_ = {KeyNode{}, KeyNode{QStringLiteral("software"), {}}};
        return;
    }
    QFile file(filePath_);
    if (!info.isFile() || !file.open(QIODevice::ReadOnly))
        throw Error(QStringLiteral("Cannot read the settings store %1: %2")
                        .arg(QDir::toNativeSeparators(filePath_),
                             info.isFile() ? file.errorString() : QStringLiteral("not a file")));
    keys_ = parse(file.readAll(), filePath_);
}

QList<KeyNode> Hive::parse(const QByteArray& text, const QString& filePath) {
    return Parser(text, filePath).run();
}

QByteArray Hive::serialize(const QList<KeyNode>& keys) {
    QString out = kHeader + u'\n';
    for (const KeyNode& key : keys) {
        out += QStringLiteral("\n[") + kRoot + (key.path.isEmpty() ? QString() : u'\\' + key.path) +
               QStringLiteral("]\n");
        for (const Value& v : key.values) {
            out += (v.name.isEmpty() ? QStringLiteral("@") : quoted(v.name)) + u'=';
            if (plainString(v)) {
                out += quoted(QString::fromUtf8(v.data.chopped(1)));
            } else if (v.type == REG_DWORD && v.data.size() == 4) {
                quint32 n = 0;
                for (int i = 0; i < 4; ++i) n |= quint32(quint8(v.data[i])) << (8 * i);
                out += QStringLiteral("dword:%1").arg(n, 8, 16, QLatin1Char('0'));
            } else {
                out += v.type == REG_BINARY ? QStringLiteral("hex:")
                                            : QStringLiteral("hex(%1):").arg(v.type, 0, 16);
                out += QString::fromLatin1(v.data.toHex(','));
            }
            out += u'\n';
        }
    }
    return out.toUtf8();
}

qsizetype Hive::indexOf(const QString& path) const {
    for (qsizetype i = 0; i < keys_.size(); ++i)
        if (samePath(keys_[i].path, path)) return i;
    return -1;
}

std::optional<Key> Hive::openKey(const Key* base, const QString& name) const {
    const QString path = childPath(base, name);
    if (indexOf(path) < 0) return std::nullopt;
    return Key(keys_[indexOf(path)].path);
}

std::optional<Key> Hive::createKey(const Key* base, const QString& name) {
    const QString path = childPath(base, name);
    if (indexOf(path) < 0) {
        QList<KeyNode> next = keys_;
        ensureKey(next, path);
        if (!store(next)) return std::nullopt;
    }
    return Key(keys_[indexOf(path)].path);
}

const Value* Hive::findValue(const Key* key, const QString& name) const {
    const qsizetype k = key ? indexOf(key->path()) : -1;
    if (k < 0) return nullptr;
    for (const Value& v : keys_[k].values)
        if (samePath(v.name, name)) return &v;
    return nullptr;
}

bool Hive::queryValueInfo(const Key* key, const QString& name, quint32* type,
                          qsizetype* size) const {
    const Value* v = findValue(key, name);
    if (!v) return false;
    *type = v->type;
    *size = v->data.size();
    return true;
}

bool Hive::queryValueData(const Key* key, const QString& name, QByteArray* data) const {
    const Value* v = findValue(key, name);
    if (!v || v->data.size() > data->size()) return false;
    *data = v->data;
    return true;
}

bool Hive::setValue(const Key* key, const QString& name, quint32 type, const QByteArray& data) {
    const qsizetype k = key ? indexOf(key->path()) : -1;
    if (k < 0) return false;
    QList<KeyNode> next = keys_;
    putValue(next[k], Value{name, type, data});
    return store(next);
}

// Stores the whole hive atomically and adopts it only when that worked, so the file and the
// hive in memory never disagree.
bool Hive::store(const QList<KeyNode>& keys) {
    const QString dir = QFileInfo(filePath_).absolutePath();
    if (!QFileInfo(dir).isDir()) {
        if (!QDir().mkpath(dir)) {
            qCWarning(lcSettings).noquote() << "cannot create the folder" << dir;
            return false;
        }
        QFile::setPermissions(dir, QFile::ReadOwner | QFile::WriteOwner | QFile::ExeOwner);
    }
    // QSaveFile::commit() does not notice a failed flush of its buffer (the file is renamed
    // into place cut short), hence the explicit flush.
    QSaveFile file(filePath_);
    const QByteArray text = serialize(keys);
    if (!file.open(QIODevice::WriteOnly) ||
        !file.setPermissions(QFile::ReadOwner | QFile::WriteOwner) ||
        file.write(text) != text.size() || !file.flush() || !file.commit()) {
        qCWarning(lcSettings).noquote()
            << "cannot write the settings store" << filePath_ << ":" << file.errorString();
        return false;
    }
    keys_ = keys;
    return true;
}

}  // namespace vantrel::settings::reg
