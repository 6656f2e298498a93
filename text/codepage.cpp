#include "codepage.h"

#include <errno.h>
#include <iconv.h>

#include <mutex>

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

// Runs one conversion; onInvalid decides what an unconvertible input sequence becomes.
// Returns false when the input ends in an incomplete sequence (which is then dropped).
template <typename OnInvalid>
QByteArray convert(const char* to, const char* from, const QByteArray& input, OnInvalid onInvalid) {
    Iconv cd(to, from);
    if (!cd.valid())
        throw Error(QStringLiteral("Unknown code page %1").arg(QString::fromLatin1(from)));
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
        if (errno == EINVAL) break;  // incomplete sequence at the end: dropped
        // EILSEQ: skip the offending unit and put the replacement in its place.
        size_t skip = onInvalid(out, in, inLeft);
        in += skip;
        inLeft -= skip;
    }
    return out;
}

}  // namespace

void setCodePage(const QString& name) {
    QByteArray cp = name.trimmed().toLatin1();
    Iconv probe(cp.constData(), "UTF-8");
    if (cp.isEmpty() || !probe.valid())
        throw Error(QStringLiteral("Unknown code page \"%1\"").arg(name));
    std::lock_guard lock(g_mutex);
    g_codePage = cp;
}

QString codePage() { return QString::fromLatin1(currentCodePage()); }

QByteArray toCodePage(const QString& text) {
    const QByteArray cp = currentCodePage();
    return convert(cp.constData(), "UTF-8", text.toUtf8(),
                   [](QByteArray& out, char* in, size_t left) {
                       out.append('?');
                       // Skip one whole UTF-8 character.
                       unsigned char c = static_cast<unsigned char>(*in);
                       size_t len = c < 0x80 ? 1 : c < 0xE0 ? 2 : c < 0xF0 ? 3 : 4;
                       return std::min(len, left);
                   });
}

QString fromCodePage(const QByteArray& bytes) {
    const QByteArray cp = currentCodePage();
    QByteArray utf8 = convert("UTF-8", cp.constData(), bytes, [](QByteArray& out, char*, size_t) {
        out.append("\xEF\xBF\xBD");
        return size_t{1};
    });
    return QString::fromUtf8(utf8);
}

QString cutToBytes(const QString& text, qsizetype maxBytes) {
    QByteArray bytes = toCodePage(text);
    if (bytes.size() <= maxBytes) return text;
    return fromCodePage(bytes.left(maxBytes));
}

}  // namespace vantrel::text
