// SPDX-License-Identifier: MIT
#pragma once

#include <QByteArray>
#include <QString>

// The "ANSI code page" of the deployment: every byte rule of the program (device names cut at
// 255 bytes, the 5 + 30 bytes of a clipboard hand-over, FTP arguments) counts bytes of it.
// Inside the program text is QString (UTF-16) / UTF-8.
namespace vantrel::text {

inline constexpr const char* kDefaultCodePage = "GB18030";

// Sets the code page used by the functions below; raises vantrel::Error when iconv does not
// know it, or when it does not carry ASCII as one byte each (UTF-16, EBCDIC): the byte rules
// would never match. Called once at start-up, before any conversion.
void setCodePage(const QString& name);
QString codePage();

// Text to code page bytes. Characters the code page cannot carry become '?'.
QByteArray toCodePage(const QString& text);

// Code page bytes to text. An incomplete character at the end (left by a byte cut) is dropped;
// an invalid byte inside becomes U+FFFD.
QString fromCodePage(const QByteArray& bytes);

// Bytes of another character set, by iconv's name for it, to text, as fromCodePage does; raises
// vantrel::Error when iconv does not know the set.
QString fromCharset(const QByteArray& bytes, const char* charset);

// The first maxBytes bytes of text in the code page, back as text (a character cut in two is
// dropped).
QString cutToBytes(const QString& text, qsizetype maxBytes);

}  // namespace vantrel::text
