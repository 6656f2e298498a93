// SPDX-License-Identifier: MIT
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
    // Largest whole reply accepted, every line end counted, the blank lines before it not: a
    // server cannot make the client hold more than this however long its reply goes on.
    static constexpr qsizetype kMaxReplySize = 256 * 1024;

    enum class Status { NeedMore, Ready, Error };

    void feed(const char* data, qsizetype size);

    // Takes the next reply out of the bytes fed so far. Error is final: a line longer than
    // kMaxLineLength or a reply larger than kMaxReplySize (both found as soon as the bytes show
    // it, not at the line's end), or a first line that does not start with three digits
    // followed by a blank, a "-" or the line end.
    Status next(Reply& reply);

    // True while the bytes fed and not yet taken hold nothing but blank lines.
    bool idle() const;

private:
    Status takeLine(QByteArray line, Reply& reply);

    QByteArray buffer_;
    qsizetype pos_ = 0;      // start of the first line not yet taken
    qsizetype scanned_ = 0;  // bytes after pos_ known to hold no LF
    qsizetype taken_ = 0;    // bytes of the open reply's lines already taken
    Reply pending_;          // a multi-line reply still open
    bool open_ = false;
    bool failed_ = false;
};

}  // namespace vantrel::upload
