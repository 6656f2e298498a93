// SPDX-License-Identifier: MIT
#include "clipboard/compound_text.h"

#include <gtest/gtest.h>

using vantrel::clipboard::fromCompoundText;

namespace {

// One row of the table: the bytes handed to fromCompoundText, the exact text expected back, and a
// label that names the row when it fails.
struct Case {
    const char* what;
    QByteArray compoundText;
    QString text;
};

QString s(const char16_t* text) { return QString::fromUtf16(text); }

}  // namespace

// The first cases are what libX11's own encoder (Xutf8TextListToTextProperty) writes.
TEST(CompoundText, DecodesDesignationsAndSegments) {
    // The two bytes after an extended segment's encoding digit give its length in base 128 with
    // the top bits set: \x80\x89 is 9, covering "nope-0", \x02 and "xx", so the y after it is
    // ordinary text again. The direction row splits its literal after \x9b because a hex escape
    // takes in every hex digit that follows, and the 1 would join it.
    const Case cases[] = {
        {"ASCII and the Latin-1 right half to begin with", "photo\xe9", s(u"photoé")},
        {"GB 2312 in the left half", "photo\x1b$(AUE\x1b$(B;0", s(u"photo张三")},
        {"a UTF-8 segment", "\xe9\x1b%G\xf0\x9f\x98\x80\x1b%@!", s(u"é😀!")},
        {"ISO 8859 right halves", "\x1b-b\xa4\x1b-A\xc4\x1b-F\xd9\x1b-L\xb6", s(u"€ÄΩЖ")},
        {"KS C 5601 and JIS X 0208", "\x1b$(CGQ19>n\x1b$(BF|K\\8l", s(u"한국어日本語")},
        {"JIS X 0201 Roman and Katakana", "\xa5\x1b(J~\x1b)I\xb1", s(u"¥‾ｱ")},
        {"GB 2312 in the right half", "\x1b$)A\xd5\xc5\xc8\xfd", s(u"张三")},
        {"the older ESC $ A", "\x1b$AUE", s(u"张")},
        {"an extended segment in UCS-2", QByteArray("\x1b%/2\x80\x8diso10646-1\x02\x4e\x09", 19),
         s(u"三")},
        {"an extended segment in GBK", "\x1b%/2\x80\x88gbk-0\x02\x81\x40x", s(u"丂x")},
        {"an unknown extended segment", "\x1b%/1\x80\x89nope-0\x02xxy", s(u"\uFFFDy")},
        {"a set not known here", "a\x1b-Zb\xe0", s(u"ab\uFFFD")},
        {"direction changes, tab and newline",
         "a\x9b"
         "1]b\tc\nd\x9b]",
         s(u"ab\tc\nd")},
        {"a character cut at the end", "\x1b$(AUE U", s(u"张 ")},
        {"an escape cut at the end", "ab\x1b$(", s(u"ab")},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        // EXPECT rather than ASSERT, so one wrong row does not hide the rows after it.
        EXPECT_EQ(fromCompoundText(c.compoundText), c.text);
    }
}
