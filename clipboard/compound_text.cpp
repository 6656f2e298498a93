// SPDX-License-Identifier: MIT
#include "clipboard/compound_text.h"

#include <algorithm>
#include <utility>

#include "base/codepage.h"
#include "base/error.h"

namespace vantrel::clipboard {
namespace {

constexpr char kEscape = 0x1B;
constexpr uchar kControlSequence = 0x9B;  // CSI: only the text's direction, which shows nothing
const QChar kReplacement(0xFFFD);

// A character set as iconv takes it: `width` bytes a character, each with its high bit set (the
// EUC or right-half form) or clear, after a lead byte where EUC-JP wants one (a single shift).
struct CharacterSet {
    const char* iconvName;  // none: a set not known here, shown as U+FFFD
    int width;
    bool highBit;
    char lead;
};

constexpr CharacterSet kAscii{"ASCII", 1, false, 0};
constexpr CharacterSet kLatin1Right{"ISO-8859-1", 1, true, 0};

// ESC ( F and ESC ) F: sets of 94 characters.
CharacterSet set94(char final) {
    switch (final) {
        case 'B':
            return kAscii;
        case 'J':
            return {"JIS_C6220-1969-RO", 1, false, 0};  // JIS X 0201, Roman
        case 'I':
            return {"EUC-JP", 1, true, '\x8E'};  // JIS X 0201, Katakana
        default:
            return {nullptr, 1, false, 0};
    }
}

// ESC - F: the right halves of the ISO 8859 parts, 96 characters each.
CharacterSet set96(char final) {
    static const std::pair<char, const char*> parts[] = {
        {'A', "ISO-8859-1"},  {'B', "ISO-8859-2"},  {'C', "ISO-8859-3"},  {'D', "ISO-8859-4"},
        {'F', "ISO-8859-7"},  {'G', "ISO-8859-6"},  {'H', "ISO-8859-8"},  {'L', "ISO-8859-5"},
        {'M', "ISO-8859-9"},  {'T', "TIS-620"},     {'V', "ISO-8859-10"}, {'Y', "ISO-8859-13"},
        {'_', "ISO-8859-14"}, {'b', "ISO-8859-15"}, {'f', "ISO-8859-16"}};
    for (const auto& [f, name] : parts) {
        if (f == final) return {name, 1, true, 0};
    }
    return {nullptr, 1, true, 0};
}

// ESC $ ( F, ESC $ ) F and the older ESC $ F: sets of 94 x 94 characters, by their EUC forms.
CharacterSet set94x94(char final) {
    switch (final) {
        case 'A':
            return {"EUC-CN", 2, true, 0};  // GB 2312
        case 'B':
            return {"EUC-JP", 2, true, 0};  // JIS X 0208
        case 'C':
            return {"EUC-KR", 2, true, 0};  // KS C 5601
        case 'D':
            return {"EUC-JP", 2, true, '\x8F'};  // JIS X 0212
        default:
            return {nullptr, 2, true, 0};
    }
}

QString convert(const QByteArray& bytes, const char* charset, qsizetype characters) {
    if (charset) {
        try {
            return text::fromCharset(bytes, charset);
        } catch (const Error&) {
            // iconv without this set: shown like a set not known here.
        }
    }
    return QString(characters, kReplacement);
}

// A run of bytes of one set; an incomplete character at its end is dropped.
QString decodeRun(const CharacterSet& set, const QByteArray& run) {
    const qsizetype characters = run.size() / set.width;
    QByteArray bytes;
    bytes.reserve(characters * (set.width + 1));
    for (qsizetype i = 0; i < characters * set.width; i += set.width) {
        if (set.lead) bytes.append(set.lead);
        for (int k = 0; k < set.width; ++k) {
            const char b = run[i + k];
            bytes.append(set.highBit ? char(b | 0x80) : char(b & 0x7F));
        }
    }
    return convert(bytes, set.iconvName, characters);
}

// An extended segment's text, in the encoding its name gives ("gbk-0", "big5-0",
// "iso10646-1", ...).
QString decodeSegment(const QByteArray& name, const QByteArray& data) {
    QByteArray charset = name.toLower();
    if (charset == "iso10646-1") {
        charset = "UTF-16BE";
    } else if (charset.endsWith("-0")) {
        charset.chop(2);
    }
    return convert(data, charset.constData(), 1);
}

struct Designations {
    CharacterSet g0 = kAscii;        // bytes 0x21 ... 0x7E
    CharacterSet g1 = kLatin1Right;  // bytes 0xA0 ... 0xFF
};

// The escape sequence whose ESC stands before `at`: a designation changes g0 or g1, an extended
// segment goes straight to out. Returns where the text goes on.
qsizetype escape(const QByteArray& bytes, qsizetype at, Designations& sets, QString& out) {
    qsizetype i = at;
    while (i < bytes.size() && uchar(bytes[i]) >= 0x20 && uchar(bytes[i]) <= 0x2F) ++i;
    if (i >= bytes.size()) return bytes.size();
    const QByteArray intermediates = bytes.mid(at, i - at);
    const char final = bytes[i++];
    if (intermediates == "(") {
        sets.g0 = set94(final);
    } else if (intermediates == ")") {
        sets.g1 = set94(final);
    } else if (intermediates == "-") {
        sets.g1 = set96(final);
    } else if (intermediates == "$(" || intermediates == "$") {
        sets.g0 = set94x94(final);
    } else if (intermediates == "$)") {
        sets.g1 = set94x94(final);
    } else if (intermediates == "%" && final == 'G') {
        // UTF-8 up to ESC % @.
        qsizetype end = bytes.indexOf("\x1B%@", i);
        if (end < 0) end = bytes.size();
        out += QString::fromUtf8(bytes.mid(i, end - i));
        return std::min(end + 3, bytes.size());
    } else if (intermediates == "%/" && final >= '0' && final <= '4' && i + 2 <= bytes.size()) {
        // Two length bytes, then the encoding's name, STX, and the text.
        const qsizetype length = (uchar(bytes[i]) & 0x7F) * 128 + (uchar(bytes[i + 1]) & 0x7F);
        const QByteArray segment = bytes.mid(i + 2, length);
        const qsizetype stx = segment.indexOf('\x02');
        if (stx >= 0) out += decodeSegment(segment.left(stx), segment.mid(stx + 1));
        return std::min(i + 2 + length, bytes.size());
    }
    return i;
}

qsizetype skipControlSequence(const QByteArray& bytes, qsizetype at) {
    qsizetype i = at;
    while (i < bytes.size() && uchar(bytes[i]) >= 0x20 && uchar(bytes[i]) <= 0x3F) ++i;
    return std::min(i + 1, bytes.size());  // and its final byte
}

}  // namespace

QString fromCompoundText(const QByteArray& bytes) {
    QString out;
    Designations sets;
    QByteArray run;
    bool runInG1 = false;
    const auto flush = [&] {
        if (!run.isEmpty()) out += decodeRun(runInG1 ? sets.g1 : sets.g0, run);
        run.clear();
    };
    qsizetype i = 0;
    while (i < bytes.size()) {
        const uchar b = uchar(bytes[i]);
        if (b == uchar(kEscape)) {
            flush();
            i = escape(bytes, i + 1, sets, out);
        } else if (b == kControlSequence) {
            flush();
            i = skipControlSequence(bytes, i + 1);
        } else if (b <= 0x20 || b == 0x7F || (b >= 0x80 && b < 0xA0)) {
            // Space, tab and newline stand for themselves in every set; other controls too.
            flush();
            if (b < 0x80) out += QChar(b);
            ++i;
        } else {
            const bool inG1 = b >= 0xA0;
            if (inG1 != runInG1) flush();
            runInG1 = inG1;
            run.append(char(b));
            ++i;
        }
    }
    flush();
    return out;
}

}  // namespace vantrel::clipboard
