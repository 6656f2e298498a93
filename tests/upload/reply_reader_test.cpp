#include "upload/reply_reader.h"

#include <gtest/gtest.h>

#include <vector>

namespace vantrel::upload {
namespace {

struct Outcome {
    std::vector<int> codes;
    std::vector<qsizetype> lineCounts;
    ReplyReader::Status last;
};

// Feeds the input whole or one byte at a time and takes every reply as soon as it is complete.
Outcome readAll(const QByteArray& input, bool byteWise) {
    ReplyReader reader;
    Outcome out{{}, {}, ReplyReader::Status::NeedMore};
    const qsizetype step = byteWise ? 1 : input.size();
    for (qsizetype i = 0; i < input.size() && out.last != ReplyReader::Status::Error; i += step) {
        reader.feed(input.constData() + i, std::min(step, input.size() - i));
        Reply reply;
        while ((out.last = reader.next(reply)) == ReplyReader::Status::Ready) {
            out.codes.push_back(reply.code);
            out.lineCounts.push_back(reply.lines.size());
        }
    }
    return out;
}

struct Case {
    const char* name;
    QByteArray input;
    std::vector<int> codes;
    bool error;
};

const QByteArray kMax(ReplyReader::kMaxLineLength - 4, 'x');  // "220 " + this: longest line

class ReplyReaderTest : public testing::TestWithParam<Case> {};

TEST_P(ReplyReaderTest, ReadsWholeAndByteWise) {
    const Case& c = GetParam();
    for (const bool byteWise : {false, true}) {
        SCOPED_TRACE(byteWise ? "byte-wise" : "whole");
        const Outcome out = readAll(c.input, byteWise);
        EXPECT_EQ(out.codes, c.codes);
        EXPECT_EQ(out.last == ReplyReader::Status::Error, c.error);
    }
}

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
        Case{"inner_line_too_long", "220-a\r\n" + kMax + "xxxxx\r\n220 b\r\n", {}, true}),
    [](const testing::TestParamInfo<Case>& info) { return std::string(info.param.name); });

TEST(ReplyReader, KeepsAllLinesOfAMultiLineReply) {
    const Outcome out = readAll("211-Features\r\n MDTM\r\n\r\n211 End\r\n", false);
    EXPECT_EQ(out.codes, std::vector<int>{211});
    EXPECT_EQ(out.lineCounts, std::vector<qsizetype>{4});
}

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
