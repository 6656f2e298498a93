// SPDX-License-Identifier: MIT
// libFuzzer target: the reply reader must never crash, and reading the bytes in pieces must give
// the same replies as reading them whole. The first byte chooses the piece size.
#include <cstddef>
#include <cstdint>
#include <cstdlib>

#include "upload/reply_reader.h"

using vantrel::upload::Reply;
using vantrel::upload::ReplyReader;

namespace {

QList<Reply> readAll(const char* data, qsizetype size, qsizetype step, ReplyReader::Status& last) {
    ReplyReader reader;
    QList<Reply> replies;
    last = ReplyReader::Status::NeedMore;
    for (qsizetype i = 0; i < size && last != ReplyReader::Status::Error; i += step) {
        reader.feed(data + i, std::min(step, size - i));
        Reply reply;
        while ((last = reader.next(reply)) == ReplyReader::Status::Ready) {
            if (reply.code < 0 || reply.code > 999 || reply.lines.isEmpty()) std::abort();
            for (const QByteArray& line : reply.lines)
                if (line.size() > ReplyReader::kMaxLineLength) std::abort();
            replies.append(reply);
        }
    }
    return replies;
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    if (size == 0) return 0;
    const qsizetype step = data[0] % 64 + 1;
    const auto* bytes = reinterpret_cast<const char*>(data + 1);
    const auto length = static_cast<qsizetype>(size - 1);
    ReplyReader::Status wholeLast, piecesLast;
    const QList<Reply> whole = readAll(bytes, length, std::max<qsizetype>(length, 1), wholeLast);
    const QList<Reply> pieces = readAll(bytes, length, step, piecesLast);
    if (wholeLast != piecesLast || whole.size() != pieces.size()) std::abort();
    for (qsizetype i = 0; i < whole.size(); ++i)
        if (whole[i].code != pieces[i].code || whole[i].lines != pieces[i].lines) std::abort();
    return 0;
}
