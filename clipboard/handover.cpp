// SPDX-License-Identifier: MIT
#include "clipboard/handover.h"

#include "base/codepage.h"

namespace vantrel::clipboard {
namespace {
// Finds the prefix and cuts the name by bytes of the code page, not by characters, then decodes
// the name back to a QString.
constexpr char kPrefix[] = "photo";
// sizeof counts the closing NUL, hence 6 - 1 = 5.
constexpr qsizetype kPrefixBytes = sizeof kPrefix - 1;
constexpr qsizetype kNameBytes = 30;
}  // namespace

std::optional<QString> handOverName(const QString& clipboardText) {
    QByteArray bytes = text::toCodePage(clipboardText);
    if (const qsizetype nul = bytes.indexOf('\0'); nul >= 0) bytes.truncate(nul);
    if (!bytes.startsWith(kPrefix)) return std::nullopt;
    return text::fromCodePage(bytes.mid(kPrefixBytes, kNameBytes));
}

}  // namespace vantrel::clipboard
