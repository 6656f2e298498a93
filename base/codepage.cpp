// SPDX-License-Identifier: MIT
#include "codepage.h"

#include <errno.h>
#include <iconv.h>

#include <algorithm>
#include <cstring>
#include <mutex>
#include <string_view>

#include "error.h"

namespace vantrel::text {
namespace {

std::mutex g_mutex;
QByteArray g_codePage = kDefaultCodePage;

class Iconv {
public:
    Iconv(const char* to, const char* from) : cd_(iconv_open(to, from)) {}
    ~Iconv() {
        if (valid()) iconv_close(cd_);
    }
    Iconv(const Iconv&) = delete;
    Iconv& operator=(const Iconv&) = delete;
    bool valid() const { return cd_ != reinterpret_cast<iconv_t>(-1); }
    iconv_t get() const { return cd_; }

private:
    iconv_t cd_;
};

QByteArray currentCodePage() {
    std::lock_guard lock(g_mutex);
    return g_codePage;
}

// Runs one conversion; onInvalid decides what an unconvertible input sequence becomes. An
// incomplete sequence at the end of the input (left by a byte cut) is dropped.
template <typename OnInvalid>
QByteArray convert(const char* to, const char* from, const QByteArray& input, OnInvalid onInvalid) {
    Iconv cd(to, from);
    if (!cd.valid()) {
        const char* unknown = std::strcmp(from, "UTF-8") == 0 ? to : from;
        throw Error(QStringLiteral("Unknown code page %1").arg(QString::fromLatin1(unknown)));
    }
    QByteArray out;
    out.reserve(input.size() * 2 + 8);
    char* in = const_cast<char*>(input.constData());
    size_t inLeft = static_cast<size_t>(input.size());
    char buf[4096];
    while (inLeft > 0) {
        char* outPtr = buf;
        size_t outLeft = sizeof buf;
        size_t r = iconv(cd.get(), &in, &inLeft, &outPtr, &outLeft);
        out.append(buf, outPtr - buf);
        if (r != static_cast<size_t>(-1)) continue;
        if (errno == E2BIG) continue;
        if (errno == EINVAL) break;
        // EILSEQ: skip the offending unit and put the replacement in its place.
        size_t skip = onInvalid(out, in, inLeft);
        in += skip;
        inLeft -= skip;
    }
    return out;
}

QByteArray encode(const char* codePage, const QString& text) {
    return convert(codePage, "UTF-8", text.toUtf8(), [](QByteArray& out, char* in, size_t left) {
        out.append('?');
        // Skip one whole UTF-8 character.
        unsigned char c = static_cast<unsigned char>(*in);
        size_t len = c < 0x80 ? 1 : c < 0xE0 ? 2 : c < 0xF0 ? 3 : 4;
        return std::min(len, left);
    });
}

QString decode(const char* codePage, const QByteArray& bytes) {
    QByteArray utf8 = convert("UTF-8", codePage, bytes, [](QByteArray& out, char*, size_t) {
        out.append("\xEF\xBF\xBD");
        return size_t{1};
    });
    return QString::fromUtf8(utf8);
}

// Every byte rule (the "photo" of a hand-over first of all) takes the bytes 0x00 ... 0x7F for
// the ASCII characters they are, each on its own; so no other character may start with one of
// them (as the escape sequences and 7-bit pairs of ISO-2022 do; trail bytes are no matter).
bool keepsAscii(const char* codePage) {
    QByteArray ascii(128, '\0');
    for (int c = 0; c < ascii.size(); ++c) ascii[c] = char(c);
    if (encode(codePage, QString::fromLatin1(ascii)) != ascii ||
        decode(codePage, ascii) != QString::fromLatin1(ascii))
        return false;
    // A character of each script the code pages serve.
    for (const char16_t c : std::u16string_view(u"éЖΩ€张日あｱ한")) {
        const QByteArray bytes = encode(codePage, QString(QChar(c)));
        if (bytes != "?" && !bytes.isEmpty() && quint8(bytes[0]) < 0x80) return false;
    }
    return true;
}

}  // namespace

void setCodePage(const QString& name) {
    QByteArray cp = name.trimmed().toLatin1();
    Iconv probe(cp.constData(), "UTF-8");
    if (cp.isEmpty() || !probe.valid())
        throw Error(QStringLiteral("Unknown code page \"%1\"").arg(name));
    if (!keepsAscii(cp.constData()))
        throw Error(QStringLiteral("Code page \"%1\" is not a superset of ASCII").arg(name));
    std::lock_guard lock(g_mutex);
    g_codePage = cp;
}

QString codePage() { return QString::fromLatin1(currentCodePage()); }

QByteArray toCodePage(const QString& text) { return encode(currentCodePage().constData(), text); }

QString fromCodePage(const QByteArray& bytes) {
    return decode(currentCodePage().constData(), bytes);
}

QString fromCharset(const QByteArray& bytes, const char* charset) { return decode(charset, bytes); }

QString cutToBytes(const QString& text, qsizetype maxBytes) {
    QByteArray bytes = toCodePage(text);
    if (bytes.size() <= maxBytes) return text;
    return fromCodePage(bytes.left(maxBytes));
}

}  // namespace vantrel::text
