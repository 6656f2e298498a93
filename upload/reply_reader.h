#pragma once

#include <QByteArray>
#include <QList>

// RFC 959 reply reading without a socket: bytes go in as they arrive, whole replies come out.
namespace vantrel::upload {

struct Reply {
    int code = 0;
    QList<QByteArray> lines;  // without line ends
};

class ReplyReader {
public:
    // Longest reply line accepted, line end not counted.
    static constexpr qsizetype kMaxLineLength = 16384;

    enum class Status { NeedMore, Ready, Error };

    void feed(const char* data, qsizetype size);

    // Takes the next reply out of the bytes fed so far. Error is final: a line longer than
    // kMaxLineLength (found as soon as the bytes show it, not at the line's end) or a first line
    // that does not start with three digits followed by a blank, a "-" or the line end.
    Status next(Reply& reply);

private:
    Status takeLine(QByteArray line, Reply& reply);

    QByteArray buffer_;
    qsizetype pos_ = 0;      // start of the first line not yet taken
    qsizetype scanned_ = 0;  // bytes after pos_ known to hold no LF
    Reply pending_;          // a multi-line reply still open
    bool open_ = false;
    bool failed_ = false;
};

}  // namespace vantrel::upload
