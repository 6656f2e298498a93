// SPDX-License-Identifier: MIT
#pragma once

#include <QString>
#include <optional>

namespace vantrel::clipboard {

// The hand-over rule. The clipboard text is taken in the configured code page, up to its first
// NUL byte. When its first five bytes are exactly "photo", the next bytes, at most 30, become
// the whole text of the name box (empty for "photo" alone); a character cut at the 30-byte
// limit is dropped. Any other text hands nothing over (nullopt).
std::optional<QString> handOverName(const QString& clipboardText);

}  // namespace vantrel::clipboard
