// SPDX-License-Identifier: MIT
#include "clipboard/handover.h"

#include <gtest/gtest.h>

#include "base/codepage.h"

using vantrel::clipboard::handOverName;

namespace {

struct Case {
    const char* what;
    QString clipboard;
    std::optional<QString> name;
};

QString s(const char16_t* text) { return QString::fromUtf16(text); }

}  // namespace

TEST(HandOverName, FollowsTheFivePlusThirtyByteRule) {
    vantrel::text::setCodePage("GB18030");
    const QString forty = QStringLiteral("0123456789").repeated(4);
    const Case cases[] = {
        {"no text", QString(), std::nullopt},
        {"shorter than five bytes", s(u"phot"), std::nullopt},
        {"capital letter", s(u"PhotoAlice"), std::nullopt},
        {"leading blank", s(u" photoAlice"), std::nullopt},
        {"prefix not at the start", s(u"my photoAlice"), std::nullopt},
        {"exactly photo empties the box", s(u"photo"), QString()},
        {"ascii name", s(u"photoAlice"), s(u"Alice")},
        {"40 bytes after photo: the first 30", s(u"photo") + forty, forty.left(30)},
        {"chinese name intact", s(u"photo张三"), s(u"张三")},
        // "photo" + 29 ASCII bytes puts the first byte of 张 at byte 35: the character is cut.
        {"double-byte character cut at byte 35", s(u"photo") + forty.left(29) + s(u"张三"),
         forty.left(29)},
        {"double-byte characters fill the 30 bytes", s(u"photo") + s(u"张").repeated(16),
         s(u"张").repeated(15)},
        // 😀 is four bytes in GB18030 (and not in code page 936 at all); bytes 34 to 37 here.
        {"four-byte character cut", s(u"photo") + forty.left(28) + s(u"😀"), forty.left(28)},
        {"four-byte character kept", s(u"photo😀"), s(u"😀")},
        {"blanks, tabs and line breaks kept", s(u"photo \t张 三\r\n "), s(u" \t张 三\r\n ")},
        {"NUL ends the text", QStringLiteral("photoAl") + QChar(0) + QStringLiteral("ice"),
         s(u"Al")},
        {"NUL inside the prefix", QStringLiteral("pho") + QChar(0) + QStringLiteral("toAl"),
         std::nullopt},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        EXPECT_EQ(handOverName(c.clipboard), c.name);
    }
}

TEST(HandOverName, CountsBytesOfTheConfiguredCodePage) {
    // UTF-8 takes three bytes per Chinese character: ten of them fill the 30 bytes.
    vantrel::text::setCodePage("UTF-8");
    EXPECT_EQ(handOverName(s(u"photo") + s(u"张").repeated(11)), s(u"张").repeated(10));
    vantrel::text::setCodePage("GB18030");
}
