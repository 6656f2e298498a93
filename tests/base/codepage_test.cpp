// SPDX-License-Identifier: MIT
#include "base/codepage.h"

#include <gtest/gtest.h>

#include "base/error.h"
#include "base/rounding.h"

using namespace vantrel::text;

// Checks how text converts to and from the bytes of the code page in use, how it is cut to a byte
// limit, which code pages are refused, and how halves are rounded. The code page chosen with
// setCodePage outlasts a test, so the tests that switch to another one set GB18030 again at their
// end, and the unknown-page test relies on finding it in use.
TEST(CodePage, GB18030RoundTripsEveryCharacter) {
    setCodePage("GB18030");
    const QString samples[] = {QStringLiteral("张三"), QStringLiteral("photo 李四\t"),
                               QStringLiteral("€ 😀 é")};
    for (const QString& s : samples) EXPECT_EQ(fromCodePage(toCodePage(s)), s);
    EXPECT_EQ(toCodePage(QStringLiteral("张三")), QByteArray("\xD5\xC5\xC8\xFD"));
}

TEST(CodePage, CutDropsASplitCharacter) {
    setCodePage("GB18030");
    EXPECT_EQ(cutToBytes(QStringLiteral("ab张三"), 3), QStringLiteral("ab"));
    // The two letters take a byte each and 张 takes two, so a limit of 4 just fits it, while 3
    // would split it.
    EXPECT_EQ(cutToBytes(QStringLiteral("ab张三"), 4), QStringLiteral("ab张"));
    EXPECT_EQ(cutToBytes(QStringLiteral("ab"), 255), QStringLiteral("ab"));
    // 0xD5 opens a two-byte character whose second byte is missing; decoding drops it and leaves
    // no replacement character.
    EXPECT_EQ(fromCodePage(QByteArray("x\xD5")), QStringLiteral("x"));
}

TEST(CodePage, NarrowCodePageMarksWhatItCannotCarry) {
    setCodePage("CP936");
    // The emoji is two UTF-16 units in the QString but yields a single question mark.
    EXPECT_EQ(toCodePage(QStringLiteral("a😀b")), QByteArray("a?b"));
    setCodePage("GB18030");
}

TEST(CodePage, UnknownCodePageIsAnError) {
    EXPECT_THROW(setCodePage("NO-SUCH-CODEPAGE"), vantrel::Error);
    EXPECT_EQ(codePage(), QStringLiteral("GB18030"));
}

// Every byte rule takes ASCII bytes for ASCII characters; a code page that does not, or that
// starts other characters with them (ISO-2022's escapes), is refused like an unknown one, and
// the code page in use stays.
TEST(CodePage, CodePageThatDoesNotCarryAsciiIsRefused) {
    setCodePage("GB18030");
    for (const char* name : {"UTF-16", "UTF-16LE", "UTF-32", "UTF-7", "IBM037", "ISO-2022-JP",
                             "ISO-2022-CN", "ISO-2022-KR"}) {
        SCOPED_TRACE(name);
        try {
            setCodePage(name);
            ADD_FAILURE() << "accepted";
        } catch (const vantrel::Error& e) {
            EXPECT_EQ(e.text(),
                      QStringLiteral("Code page \"%1\" is not a superset of ASCII").arg(name));
        }
        EXPECT_EQ(codePage(), QStringLiteral("GB18030"));
    }
    // In BIG5 and CP932 an ASCII byte can still be the second half of a character; that does not
    // get them refused.
    for (const char* name : {"UTF-8", "CP936", "BIG5", "ISO-8859-1", "CP1252", "CP932", "EUC-JP",
                             "EUC-KR", "KOI8-R", "ASCII"}) {
        EXPECT_NO_THROW(setCodePage(name)) << name;
    }
    setCodePage("GB18030");
}

TEST(Rounding, HalvesGoToTheEvenNeighbour) {
    struct Case {
        double in;
        int out;
    };
    // Only exact halves look at evenness: 88.5 goes down to 88 and 155.5 up to 156, while 538.67
    // simply goes to the nearest, 539.
    const Case cases[] = {{88.5, 88},    {155.5, 156}, {-0.5, 0},     {454.5, 454},
                          {538.67, 539}, {-75.5, -76}, {227.25, 227}, {139.406, 139}};
    for (const Case& c : cases) EXPECT_EQ(vantrel::roundHalfEven(c.in), c.out) << c.in;
}
