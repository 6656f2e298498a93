// SPDX-License-Identifier: MIT
#pragma once

#include <QByteArray>
#include <QString>

namespace vantrel::clipboard {

// Text in the X Consortium's Compound Text encoding (COMPOUND_TEXT: ISO 2022 with ASCII and
// the Latin-1 right half to begin with, then the designations and extended segments that Xlib
// writes). A character of a set that iconv does not know, or of a set not designated by the
// encoding, becomes U+FFFD.
QString fromCompoundText(const QByteArray& bytes);

}  // namespace vantrel::clipboard
