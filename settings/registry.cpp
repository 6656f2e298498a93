// SPDX-License-Identifier: MIT
#include "settings/registry.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QStringDecoder>
#include <cerrno>

#include "base/error.h"
#include "files/durable_file.h"
#include "settings/log.h"

namespace vantrel::settings::reg {
namespace {

// Not owned. It must stay alive while it is set, as a Key reports to it even from its destructor.
KeyObserver* g_keyObserver = nullptr;

// Compared exactly, case included, when reading, and written as the first line by serialize.
const QString kHeader = QStringLiteral("Windows Registry Editor Version 5.00");
const QString kRoot = QStringLiteral("HKEY_CURRENT_USER");
const QString kSizeLimit = QStringLiteral("%1 MiB").arg(kMaxStoreBytes / (1024 * 1024));

// A null base and the root key, whose path is empty, both mean the top level. "software" and
// "Info" give "software\Info".
QString childPath(const Key* base, const QString& name) {
    if (!base || base->path().isEmpty()) return name;
    return base->path() + u'\\' + name;
}

// The inverse of Parser::quotedString: C:\a becomes "C:\\a". Line breaks are not escaped; for
// value data plainString keeps them away from here.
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
    // Data such as "abc" with two NULs also fails, since the first of them stays in the body and
    // counts as a control character.
    if (v.type != REG_SZ || !v.data.endsWith('\0')) return false;
    const QByteArray body = v.data.chopped(1);
    for (char c : body)
        if (static_cast<unsigned char>(c) < 0x20 || c == 0x7f) return false;
    // Bytes that are not valid UTF-8 decode to replacement characters and would come back changed,
    // so the round trip finds them.
    return QString::fromUtf8(body).toUtf8() == body;
}

// Whole UTF-16 code units, every surrogate in a pair: QStringDecoder lets both pass silently.
bool isUtf16(const QByteArray& bytes) {
    if (bytes.size() % 2 != 0) return false;
    for (qsizetype i = 0; i < bytes.size(); i += 2) {
        const char16_t unit = char16_t(quint8(bytes[i]) | quint8(bytes[i + 1]) << 8);
        // A low surrogate is valid only right after a high one, and the step below consumes that
        // pair. One met here stands alone.
        if (QChar::isLowSurrogate(unit)) return false;
        if (!QChar::isHighSurrogate(unit)) continue;
        i += 2;
        // A high surrogate at the very end has no partner; the bound is tested first so that
        // nothing is read past the data.
        if (i >= bytes.size() ||
            !QChar::isLowSurrogate(char16_t(quint8(bytes[i]) | quint8(bytes[i + 1]) << 8)))
            return false;
    }
    return true;
}

QString fromUtf16(const QByteArray& bytes) {
    QStringDecoder utf16(QStringDecoder::Utf16LE, QStringDecoder::Flag::Stateless);
    return utf16.decode(bytes);
}

// Lines of UTF-16LE text, cut at each LF code unit.
QList<QByteArray> utf16Lines(const QByteArray& text) {
    QList<QByteArray> lines;
    qsizetype start = 0;
    // Steps by whole code units, because a 0x0A byte may be half of another character: U+010A is
    // stored as 0A 01 and must not end a line.
    for (qsizetype i = 0; i + 1 < text.size(); i += 2) {
        if (text[i] == '\n' && text[i + 1] == '\0') {
            lines.append(text.mid(start, i - start));
            start = i + 2;
        }
    }
    // The rest after the last LF is kept even when empty. An odd final byte stays in it and makes
    // isUtf16 refuse that line.
    lines.append(text.mid(start));
    return lines;
}

// Reads the text in one pass, line by line. run() picks the kind of line, and value() may take
// further lines for a continued hex list. Both move index_, from which fail() gets the line
// number, so index_ must stand on the line being judged whenever something can fail.
class Parser {
public:
    Parser(const QByteArray& text, const QString& filePath) : filePath_(filePath) {
        // The byte order mark alone decides the encoding; text without one is read as UTF-8.
        if (text.startsWith("\xFF\xFE")) {
            utf16_ = true;
            lines_ = utf16Lines(text.mid(2));
        } else {
            lines_ = (text.startsWith("\xEF\xBB\xBF") ? text.mid(3) : text).split('\n');
        }
    }

    KeyList run() {
        // The root is there from the start at index 0, but current stays -1 until a key line is
        // seen, so even values of the root need their own [HKEY_CURRENT_USER] line.
        KeyList keys({KeyNode{}});
        qsizetype current = -1;
        bool header = false;
        for (index_ = 0; index_ < lines_.size(); ++index_) {
            const QString line = lineText(index_);
            // Blank lines may stand anywhere, comments only after the header; a comment above the
            // header is reported as a wrong start.
            if (line.isEmpty() || (header && line.startsWith(u';'))) continue;
            if (!header) {
                if (line != kHeader)
                    fail(QStringLiteral("the file does not start with \"%1\"").arg(kHeader));
                header = true;
            } else if (line.startsWith(u'[')) {
                // A key listed twice resolves to the same index, so the later section adds to the
                // first, and a value repeated there replaces the earlier one.
                current = keys.ensure(keyPath(line));
            } else if (line.startsWith(u'"') || line.startsWith(u'@')) {
                if (current < 0) fail(QStringLiteral("a value before the first key"));
                keys.put(current, value(line));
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
        QString line;
        bool valid = true;
        if (utf16_) {
            valid = isUtf16(lines_[i]);
            line = fromUtf16(lines_[i]);
        } else {
            // A new decoder for each line, so that an error in one does not carry over to the
            // next.
            QStringDecoder utf8(QStringDecoder::Utf8);
            line = utf8.decode(lines_[i]);
            valid = !utf8.hasError();
        }
        if (!valid) {
            // The bad line may be a continuation, one beyond index_, and the message should name
            // that line.
            index_ = i;
            fail(utf16_ ? QStringLiteral("not UTF-16LE text") : QStringLiteral("not UTF-8 text"));
        }
        // Also removes the CR that a CRLF file leaves before each cut.
        return line.trimmed();
    }

    QString keyPath(const QString& line) {
        if (!line.endsWith(u']')) fail(QStringLiteral("a key line must end with \"]\""));
        const QString full = line.mid(1, line.size() - 2);
        if (full.startsWith(u'-')) fail(QStringLiteral("deleting keys is not supported"));
        // The root must end there or be followed by a backslash, so a longer name such as
        // HKEY_CURRENT_USERS is refused.
        if (!full.startsWith(kRoot, Qt::CaseInsensitive) ||
            (full.size() > kRoot.size() && full[kRoot.size()] != u'\\'))
            fail(QStringLiteral("only keys under %1 are supported").arg(kRoot));
        // For the bare root this starts beyond the end and gives the empty path, which is the
        // root's own.
        const QString path = full.mid(kRoot.size() + 1);
        // A doubled or trailing backslash leaves an empty part, as in "a\\b" split into "a", ""
        // and "b".
        if (full.size() > kRoot.size() && (path.isEmpty() || path.split(u'\\').contains(QString())))
            fail(QStringLiteral("empty key name"));
        // A path has one level more than it has backslashes, so kMaxKeyDepth levels still pass.
        // The bound also limits the recursion in KeyList::ensure.
        if (path.count(u'\\') >= kMaxKeyDepth)
            fail(QStringLiteral("the key is more than %1 levels deep").arg(kMaxKeyDepth));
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
                // Steps onto the escaped character, which the line after this block appends. A
                // backslash that ends the text has nothing to escape and fails.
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
        // "@" stands for the key's unnamed value; v.name stays empty, and serialize turns an empty
        // name back into "@".
        if (line.startsWith(u'@'))
            pos = 1;
        else
            v.name = quotedString(line, pos);
        if (pos >= line.size() || line[pos] != u'=') fail(QStringLiteral("\"=\" expected"));
        QString data = line.mid(pos + 1);
        if (data.startsWith(u'"')) {
            qsizetype p = 0;
            v.type = REG_SZ;
            // The NUL is added because REG_SZ data carries its terminator, as in the data
            // WriteUserInfo passes in.
            v.data = quotedString(data, p).toUtf8() + '\0';
            if (p != data.size()) fail(QStringLiteral("text after the closing quote"));
        } else if (data.startsWith(QLatin1String("dword:"), Qt::CaseInsensitive)) {
            const QString digits = data.mid(6);
            bool ok = false;
            const quint32 n = digits.toUInt(&ok, 16);
            // toUInt alone would accept a plus sign, so that is refused separately.
            if (!ok || digits.isEmpty() || digits.size() > 8 || digits.startsWith(u'+'))
                fail(QStringLiteral("dword: needs 1 to 8 hex digits"));
            v.type = REG_DWORD;
            // Stored with the low byte first: dword:00000102 becomes 02 01 00 00.
            for (int i = 0; i < 4; ++i) v.data += char((n >> (8 * i)) & 0xff);
        } else if (data.startsWith(QLatin1String("hex"), Qt::CaseInsensitive)) {
            v.type = REG_BINARY;
            qsizetype colon = data.indexOf(u':');
            const QString kind = data.left(colon < 0 ? data.size() : colon);
            if (kind.compare(QLatin1String("hex"), Qt::CaseInsensitive) != 0) {
                // "hex()" has 5 characters, so more than 5 means there is something between the
                // brackets. For "hex(2)", mid(4, 1) picks out the "2".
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
                // Looks ahead without moving index_, so a missing continuation is reported at the
                // line with the backslash. A blank line counts as missing too.
                const QString next = index_ + 1 < lines_.size() ? lineText(index_ + 1) : QString();
                if (next.isEmpty()) fail(QStringLiteral("the value ends after \"\\\""));
                list += next;
                // Marks the joined line as used; run() goes on with the one after it.
                ++index_;
            }
            v.data = hexBytes(list);
            // The strings of a UTF-16 file are UTF-16 too; this store keeps REG_SZ as UTF-8.
            if (utf16_ && v.type == REG_SZ) {
                // The bytes 41 00 00 00 become 41 00. REG_EXPAND_SZ is left as it is, because
                // stringData decodes that type as UTF-16.
                if (!isUtf16(v.data)) fail(QStringLiteral("hex(1) data is not UTF-16LE text"));
                v.data = fromUtf16(v.data).toUtf8();
            }
        } else {
            fail(QStringLiteral("unknown kind of value data"));
        }
        return v;
    }

    QByteArray hexBytes(const QString& list) {
        QByteArray out;
        // An empty list is a value without data. Elsewhere an empty item is an error, so "01,"
        // fails unless a continuation line supplies the next byte.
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
    // Kept as raw bytes and decoded when reached, so an encoding error can be reported with its
    // line.
    QList<QByteArray> lines_;
    bool utf16_ = false;
    // Counts from 0; messages show it plus 1.
    qsizetype index_ = 0;
};

// The store's bytes, or nullopt when there is none. Nothing is read from a file that another
// user owns or could have changed, nor from a folder of another user; the file is opened in the
// folder that was checked, which *folder keeps open for the writes.
std::optional<QByteArray> readStoreFile(const QString& path, files::FileDescriptor* folder) {
    auto refused = [&](const QString& why) {
        return Error(QStringLiteral("Cannot read the settings store %1: %2")
                         .arg(QDir::toNativeSeparators(path), why));
    };
    const QFileInfo info(path);
    // No folder yet, or something else in its place: no store (creating the key then fails).
    if (!QFileInfo(info.absolutePath()).isDir()) return std::nullopt;
    if (const std::optional<QString> why = files::openPrivateFolder(info.absolutePath(), folder))
        throw refused(*why);
    // Not blocking: a FIFO planted at the path must not stop the program.
    const int fd = ::openat(folder->get(), QFile::encodeName(info.fileName()).constData(),
                            O_RDONLY | O_NONBLOCK | O_NOCTTY | O_CLOEXEC);
    if (fd < 0) {
        if (errno == ENOENT || errno == ENOTDIR) return std::nullopt;
        throw refused(systemError(errno));
    }
    QFile file;
    if (!file.open(fd, QIODevice::ReadOnly, QFileDevice::AutoCloseHandle)) {
        ::close(fd);
        throw refused(file.errorString());
    }
    struct stat st {};
    if (::fstat(fd, &st) != 0) throw refused(systemError(errno));
    if (!S_ISREG(st.st_mode)) throw refused(QStringLiteral("not a file"));
    if (st.st_uid != ::geteuid()) throw refused(QStringLiteral("it is not owned by this user"));
    if ((st.st_mode & (S_IWGRP | S_IWOTH)) != 0)
        throw refused(QStringLiteral("others can write it (mode %1)")
                          .arg(st.st_mode & 07777, 4, 8, QLatin1Char('0')));
    const QByteArray text = file.read(kMaxStoreBytes + 1);
    if (file.error() != QFileDevice::NoError) throw refused(file.errorString());
    if (text.size() > kMaxStoreBytes)
        throw refused(QStringLiteral("it is larger than %1").arg(kSizeLimit));
    return text;
}

}  // namespace

// REG_EXPAND_SZ data is UTF-16LE, any other type is read as UTF-8. Text ends at the first NUL, or
// at the end of the data when there is none. Variable references in the text are not expanded.
QString stringData(quint32 type, const QByteArray& data) {
    if (type == REG_EXPAND_SZ) {
        QString text = fromUtf16(data);
        const qsizetype nul = text.indexOf(QChar(0));
        return nul < 0 ? text : text.left(nul);
    }
    const qsizetype nul = data.indexOf('\0');
    return QString::fromUtf8(nul < 0 ? data : data.left(nul));
}

// Goes through ensure and put instead of taking the list over, so that the two indexes are filled,
// missing parents are added and duplicates are merged.
KeyList::KeyList(QList<KeyNode> keys) {
    for (KeyNode& key : keys) {
        const qsizetype k = ensure(key.path);
        for (Value& v : key.values) put(k, std::move(v));
    }
}

// Names compare without regard to case, hence the folded form in both indexes. -1 means not found.
qsizetype KeyList::find(const QString& path) const {
    return keyIndex_.value(path.toCaseFolded(), -1);
}

// The pointer leads into keys_, so it must not be kept across a change to the list.
const Value* KeyList::findValue(qsizetype key, const QString& name) const {
    const qsizetype v = valueIndex_.value({key, name.toCaseFolded()}, -1);
    return v < 0 ? nullptr : &keys_[key].values[v];
}

qsizetype KeyList::ensure(const QString& path) {
    const qsizetype found = find(path);
    if (found >= 0) return found;
    const qsizetype cut = path.lastIndexOf(u'\\');
    // Parents are added first, so they stand before their children in the list and in the file:
    // "a\b" on an empty list appends "a", then "a\b".
    if (cut >= 0) ensure(path.left(cut));
    keys_.append(KeyNode{path, {}});
    keyIndex_.insert(path.toCaseFolded(), keys_.size() - 1);
    // Taken after the parents were added. Nothing here removes a key, so an index stays valid as
    // the list grows.
    return keys_.size() - 1;
}

void KeyList::put(qsizetype key, Value value) {
    QList<Value>& values = keys_[key].values;
    // Made before value is moved from, which would empty the name.
    const std::pair<qsizetype, QString> id{key, value.name.toCaseFolded()};
    if (const qsizetype v = valueIndex_.value(id, -1); v >= 0) {
        // The existing value keeps its place and the spelling of its name; type and data are
        // replaced.
        values[v].type = value.type;
        values[v].data = std::move(value.data);
        return;
    }
    values.append(std::move(value));
    valueIndex_.insert(id, values.size() - 1);
}

void setKeyObserver(KeyObserver* observer) { g_keyObserver = observer; }

// Reports the opening once. Moving a Key reports nothing, so each opening is matched by one
// closing from whichever object holds the handle last.
Key::Key(QString path) : path_(std::move(path)), open_(true) {
    if (g_keyObserver) g_keyObserver->keyOpened(path_);
}

Key::Key(Key&& other) noexcept : path_(std::move(other.path_)), open_(other.open_) {
    // Keeps the destructor of the emptied source from reporting a closing.
    other.open_ = false;
}

Key& Key::operator=(Key&& other) noexcept {
    if (this != &other) {
        // Must come before path_ is replaced, since close() reports the path of the handle being
        // given up.
        close();
        path_ = std::move(other.path_);
        open_ = std::exchange(other.open_, false);
    }
    return *this;
}

Key::~Key() { close(); }

// Can be called repeatedly; after the first time open_ is false and nothing is reported.
void Key::close() {
    if (open_ && g_keyObserver) g_keyObserver->keyClosed(path_);
    open_ = false;
}

Hive::Hive(QString filePath) : filePath_(std::move(filePath)) {
    const std::optional<QByteArray> text = readStoreFile(filePath_, &folder_);
    keys_ = text ? Parser(*text, filePath_).run()
                 : KeyList({KeyNode{}, KeyNode{QStringLiteral("software"), {}}});
}

QList<KeyNode> Hive::parse(const QByteArray& text, const QString& filePath) {
    return Parser(text, filePath).run().nodes();
}

// Writes UTF-8 without a byte order mark, with LF line ends. Keys without values get their line
// too, otherwise they would be lost at the next read.
QByteArray Hive::serialize(const QList<KeyNode>& keys) {
    QString out = kHeader + u'\n';
    for (const KeyNode& key : keys) {
        out += QStringLiteral("\n[") + kRoot + (key.path.isEmpty() ? QString() : u'\\' + key.path) +
               QStringLiteral("]\n");
        for (const Value& v : key.values) {
            out += (v.name.isEmpty() ? QStringLiteral("@") : quoted(v.name)) + u'=';
            if (plainString(v)) {
                // The NUL is left out here and put back by Parser::value.
                out += quoted(QString::fromUtf8(v.data.chopped(1)));
            } else if (v.type == REG_DWORD && v.data.size() == 4) {
                quint32 n = 0;
                // The cast to quint8 keeps a byte of 0x80 or more from being sign-extended over
                // the higher ones.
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

std::optional<Key> Hive::openKey(const Key* base, const QString& name) const {
    const qsizetype k = keys_.find(childPath(base, name));
    if (k < 0) return std::nullopt;
    // The handle gets the path as spelled in the store, not as asked for. It holds no index or
    // pointer, so it stays usable after the hive changes.
    return Key(keys().at(k).path);
}

std::optional<Key> Hive::createKey(const Key* base, const QString& name) {
    const QString path = childPath(base, name);
    if (keys_.find(path) < 0) {
        // The change is made on a copy, so a failed store leaves the hive as it was. A key that
        // exists is opened without any write.
        KeyList next = keys_;
        next.ensure(path);
        if (!store(next)) return std::nullopt;
    }
    // Looked up again because store() has replaced keys_.
    return Key(keys().at(keys_.find(path)).path);
}

const Value* Hive::findValue(const Key* key, const QString& name) const {
    // A null key finds nothing and does not stand for the root here, unlike a null base in openKey
    // and createKey.
    const qsizetype k = key ? keys_.find(key->path()) : -1;
    return k < 0 ? nullptr : keys_.findValue(k, name);
}

// When it returns false, type and size are left untouched.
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
    // The size of data on entry is the room the caller offers; a longer value is refused, not cut.
    // On success data takes the value's own size.
    if (!v || v->data.size() > data->size()) return false;
    *data = v->data;
    return true;
}

bool Hive::setValue(const Key* key, const QString& name, quint32 type, const QByteArray& data) {
    return setValues(key, {Value{name, type, data}});
}

bool Hive::setValues(const Key* key, const QList<Value>& values) {
    const qsizetype k = key ? keys_.find(key->path()) : -1;
    if (k < 0) return false;
    KeyList next = keys_;
    for (const Value& v : values) next.put(k, v);
    return store(next);
}

// Stores the whole hive durably and adopts it only when that worked, so the file and the hive
// in memory never disagree. A store that would be beyond the bounds of a read is not written,
// nor one that is write-protected (an administrator's way to lock a station's settings).
bool Hive::store(const KeyList& keys) {
    const QByteArray text = serialize(keys.nodes());
    const QFileInfo info(filePath_);
    std::optional<QString> failure;
    if (text.size() > kMaxStoreBytes)
        failure = QStringLiteral("it would be larger than %1").arg(kSizeLimit);
    // The folder is checked once it is open (when the store was read, or now that it is made),
    // and written only through that descriptor.
    if (!failure && !folder_.valid())
        failure = files::openPrivateFolder(info.absolutePath(), &folder_);
    // Its owner may have made the store a link to a file elsewhere; it stays one.
    if (!failure) {
        failure = files::writeDurablyAt(folder_.get(), QFile::encodeName(info.fileName()), text,
                                        0600, files::AtPath::FollowLink);
    }
    if (failure) {
        qCWarning(lcSettings).noquote()
            << "cannot write the settings store" << filePath_ << ":" << *failure;
        return false;
    }
    keys_ = keys;
    return true;
}

}  // namespace vantrel::settings::reg
