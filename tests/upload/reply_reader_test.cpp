// SPDX-License-Identifier: MIT
#include "upload/reply_reader.h"

#include <gtest/gtest.h>

#include <vector>

namespace vantrel::upload {
namespace {

// Tests how ReplyReader cuts a byte stream into FTP replies, where it reports an error and when it
// counts as idle. The table cases run through readAll(), which feeds the input, drains the replies
// and records their codes, line counts and the last status here. Each input is read once whole and
// once byte by byte with the same expectations, so a result that depends on how the bytes were
// split fails. The last tests cover line counts, idle() and the lasting error state.
struct Outcome {
    std::vector<int> codes;
    std::vector<qsizetype> lineCounts;
    ReplyReader::Status last;
};

// Feeds the input whole or one byte at a time and takes every reply as soon as it is complete.
Outcome readAll(const QByteArray& input, bool byteWise) {
    ReplyReader reader;
    Outcome out{{}, {}, ReplyReader::Status::NeedMore};
    // Empty input makes the step 0 when reading whole, which is harmless because the loop below
    // then never runs.
    const qsizetype step = byteWise ? 1 : input.size();
    for (qsizetype i = 0; i < input.size() && out.last != ReplyReader::Status::Error; i += step) {
        reader.feed(input.constData() + i, std::min(step, input.size() - i));
        Reply reply;
        // One feed can complete several replies, so next() is called until it stops returning
        // Ready. The status that ended this loop stays in out.last, and an Error there also ends
        // the feeding.
        while ((out.last = reader.next(reply)) == ReplyReader::Status::Ready) {
            out.codes.push_back(reply.code);
            out.lineCounts.push_back(reply.lines.size());
        }
    }
    return out;
}

// One input and what must come of it. The codes include replies completed before an error, as in
// bad_after_good, which expects 220 and then the failure. The name becomes part of the test's
// name, so it must be unique and hold only letters, digits and underscores.
struct Case {
    const char* name;
    QByteArray input;
    std::vector<int> codes;
    bool error;
};

const QByteArray kMax(ReplyReader::kMaxLineLength - 4, 'x');  // "220 " + this: longest line

// A multi-line reply of exactly `size` bytes, line ends counted; without its last line when
// `finished` is false.
QByteArray replyOfSize(qsizetype size, bool finished = true) {
    const QByteArray last = finished ? "220 b\r\n" : "";
    QByteArray reply = "220-a\r\n";
    while (reply.size() + last.size() < size) {
        // The filler takes whatever the first and last line leave over. For size 1000 that is 1000
        // - 7 - 7 = 986 bytes: 984 x and the line end. The final filler line needs at least 2
        // bytes for its line end, or the total would overshoot.
        const qsizetype line = std::min<qsizetype>(1000, size - last.size() - reply.size());
        reply += QByteArray(line - 2, 'x') + "\r\n";
    }
    return reply + last;
}

class ReplyReaderTest : public testing::TestWithParam<Case> {};

TEST_P(ReplyReaderTest, ReadsWholeAndByteWise) {
    const Case& c = GetParam();
    for (const bool byteWise : {false, true}) {
        SCOPED_TRACE(byteWise ? "byte-wise" : "whole");
        const Outcome out = readAll(c.input, byteWise);
        EXPECT_EQ(out.codes, c.codes);
        // Only Error is told apart here: input that merely stops early, such as "220 rea", counts
        // as no error.
        EXPECT_EQ(out.last == ReplyReader::Status::Error, c.error);
    }
}

// A reply opened by "220-" ends only at a line starting with "220 ", so 220x, a bare 220 and an
// indented " 220 b" are all inner lines. The line limit leaves out the line end, but a CR followed
// by something else counts. In inner_line_too_long, kMax is 4 short of the limit and the five x
// put it 1 over.
INSTANTIATE_TEST_SUITE_P(
    Cases, ReplyReaderTest,
    testing::Values(
        Case{"crlf", "220 ready\r\n", {220}, false}, Case{"lf_only", "220 ready\n", {220}, false},
        Case{"code_only", "220\r\n", {220}, false},
        Case{"blank_lines_before", "\r\n\n\r\n220 ready\r\n", {220}, false},
        Case{"several", "331 pw\r\n230 in\n200 ok\r\n", {331, 230, 200}, false},
        Case{"multi_line_odd_inner",
             "220-a\r\n220x\r\n 220 b\r\n221 c\r\n\r\n220\r\n220-d\r\n220 end\r\n331 pw\r\n",
             {220, 331},
             false},
        Case{"incomplete", "220 rea", {}, false},
        Case{"incomplete_multi_line", "220-a\r\n220-b\r\n", {}, false},
        Case{"letters", "2a0 x\r\n", {}, true}, Case{"two_digits", "22 x\r\n", {}, true},
        Case{"four_digits", "2200 x\r\n", {}, true},
        Case{"not_ftp", "HTTP/1.1 400 Bad\r\n", {}, true},
        Case{"bad_after_good", "220 ok\r\nSSH-2.0\r\n", {220}, true},
        Case{"longest_line_crlf", "220 " + kMax + "\r\n", {220}, false},
        Case{"longest_line_lf", "220 " + kMax + "\n", {220}, false},
        Case{"longest_line_waiting_for_lf", "220 " + kMax + "\r", {}, false},
        Case{"line_too_long", "220 " + kMax + "x\r\n", {}, true},
        Case{"line_too_long_unfinished", "220 " + kMax + "x", {}, true},
        Case{"line_too_long_cr_inside", "220 " + kMax + "\rx", {}, true},
        Case{"inner_line_too_long", "220-a\r\n" + kMax + "xxxxx\r\n220 b\r\n", {}, true},
        Case{"largest_reply",
             replyOfSize(ReplyReader::kMaxReplySize) + "331 pw\r\n",
             {220, 331},
             false},
        Case{"reply_too_large", replyOfSize(ReplyReader::kMaxReplySize + 1), {}, true},
        // Too large before the line under way has ended.
        Case{"reply_too_large_unfinished",
             replyOfSize(ReplyReader::kMaxReplySize + 10, false).chopped(2),
             {},
             true},
        Case{"blank_lines_are_not_part_of_the_reply",
             QByteArray(ReplyReader::kMaxReplySize, '\n') + replyOfSize(1000),
             {220},
             false},
        Case{"each_reply_has_its_own_limit",
             replyOfSize(ReplyReader::kMaxReplySize) + replyOfSize(ReplyReader::kMaxReplySize),
             {220, 220},
             false}),
    [](const testing::TestParamInfo<Case>& info) { return std::string(info.param.name); });

// The four lines are the opening one, " MDTM", the blank one and the closing one: inside a reply a
// blank line counts, whereas between replies it is skipped.
TEST(ReplyReader, KeepsAllLinesOfAMultiLineReply) {
    const Outcome out = readAll("211-Features\r\n MDTM\r\n\r\n211 End\r\n", false);
    EXPECT_EQ(out.codes, std::vector<int>{211});
    EXPECT_EQ(out.lineCounts, std::vector<qsizetype>{4});
}

// idle(): whether the server has said anything beyond the replies taken.
TEST(ReplyReader, IdleOnlyWithNothingButBlankLinesLeft) {
    struct IdleCase {
        QByteArray input;
        bool idle;
    };
    for (const IdleCase& c :
         {IdleCase{"", true}, IdleCase{"150 ok\r\n", true}, IdleCase{"150 ok\r\n\r\n\n\r", true},
          IdleCase{"150 ok\r\n2", false}, IdleCase{"150 ok\r\n226 done\r\n", false},
          IdleCase{"150 ok\r\n226-\r\n", false}, IdleCase{"xyz\r\n", false}}) {
        SCOPED_TRACE(c.input.toStdString());
        ReplyReader reader;
        reader.feed(c.input.constData(), c.input.size());
        Reply reply;
        // Called just once, so a complete second reply such as "226 done" stays in the reader and
        // must keep it from being idle. The status does not matter here.
        reader.next(reply);
        EXPECT_EQ(reader.idle(), c.idle);
    }
}

// An error is final: even a well-formed reply fed afterwards must not bring the reader back, since
// its place in the stream is lost.
TEST(ReplyReader, StaysFailed) {
    ReplyReader reader;
    reader.feed("xyz\r\n", 5);
    Reply reply;
    EXPECT_EQ(reader.next(reply), ReplyReader::Status::Error);
    reader.feed("220 ok\r\n", 8);
    EXPECT_EQ(reader.next(reply), ReplyReader::Status::Error);
}

}  // namespace
}  // namespace vantrel::upload
