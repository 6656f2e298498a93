// SPDX-License-Identifier: MIT
#include "upload/reply_reader.h"

namespace vantrel::upload {

namespace {

// Cuts a byte stream into lines and assembles these into replies. feed() appends bytes; next()
// takes line after line and passes each to takeLine(), which completes a reply or asks for more.
// One feed may hold several replies, so next() has to be called until it stops returning Ready. A
// failure sticks: later bytes are ignored.
bool isDigit(char c) { return c >= '0' && c <= '9'; }

}  // namespace

void ReplyReader::feed(const char* data, qsizetype size) {
    if (failed_) return;
    // Taken bytes are dropped once they fill half the buffer, which spares moving the rest on
    // every call. scanned_ counts from pos_, so it stays valid.
    if (pos_ > 0 && pos_ >= buffer_.size() / 2) {
        buffer_.remove(0, pos_);
        pos_ = 0;
    }
    buffer_.append(data, size);
}

ReplyReader::Status ReplyReader::next(Reply& reply) {
    while (!failed_) {
        const qsizetype end = buffer_.indexOf('\n', pos_ + scanned_);
        if (end < 0) {
            // The next search starts behind these bytes, so a line arriving in small pieces is not
            // rescanned from its start.
            scanned_ = buffer_.size() - pos_;
            // One byte more is allowed only when it may be the CR of the line end.
            if (scanned_ > kMaxLineLength + 1 ||
                (scanned_ == kMaxLineLength + 1 && buffer_.back() != '\r') ||
                (open_ && taken_ + scanned_ > kMaxReplySize)) {
                failed_ = true;
                break;
            }
            return Status::NeedMore;
        }
        const qsizetype size = end + 1 - pos_;
        QByteArray line = buffer_.mid(pos_, end - pos_);
        pos_ = end + 1;
        scanned_ = 0;
        if (line.endsWith('\r')) line.chop(1);
        if (line.size() > kMaxLineLength) {
            failed_ = true;
            break;
        }
        if (open_ || !line.isEmpty()) taken_ += size;
        if (taken_ > kMaxReplySize) {
            failed_ = true;
            break;
        }
        if (const Status s = takeLine(std::move(line), reply); s != Status::NeedMore) {
            taken_ = 0;
            return s;
        }
    }
    return Status::Error;
}

bool ReplyReader::idle() const {
    if (failed_ || open_) return false;
    for (qsizetype i = pos_; i < buffer_.size(); ++i)
        if (buffer_[i] != '\r' && buffer_[i] != '\n') return false;
    return true;
}

ReplyReader::Status ReplyReader::takeLine(QByteArray line, Reply& reply) {
    if (open_) {
        // After "226-", the reply ends at "226 text", while "226-text" or "230 text" is just
        // another line of it. The digit checks matter because toInt() also accepts a sign or
        // leading blanks: "+22" would equal the code 022.
        const bool last = line.size() >= 4 && line[3] == ' ' &&
                          line.first(3).toInt() == pending_.code && isDigit(line[0]) &&
                          isDigit(line[1]) && isDigit(line[2]);
        pending_.lines.append(std::move(line));
        if (!last) return Status::NeedMore;
        open_ = false;
        reply = std::move(pending_);
        pending_ = {};
        return Status::Ready;
    }
    if (line.isEmpty()) return Status::NeedMore;  // blank lines before a reply
    if (line.size() < 3 || !isDigit(line[0]) || !isDigit(line[1]) || !isDigit(line[2]) ||
        (line.size() > 3 && line[3] != ' ' && line[3] != '-')) {
        failed_ = true;
        return Status::Error;
    }
    // Read before line is moved into the reply, which leaves it unusable.
    const int code = line.first(3).toInt();
    if (line.size() > 3 && line[3] == '-') {
        pending_ = {code, {std::move(line)}};
        open_ = true;
        return Status::NeedMore;
    }
    reply = {code, {std::move(line)}};
    return Status::Ready;
}

}  // namespace vantrel::upload
