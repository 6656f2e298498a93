// SPDX-License-Identifier: MIT
#pragma once

#include <QString>

// The identity of the last source that started, kept for the next start of the program.
namespace vantrel::capture {

// Empty when none was kept or it cannot be read (logged).
QString readLastSource();
// Kept durably; a failure is logged and changes nothing else.
void rememberLastSource(const QString& identity);

}  // namespace vantrel::capture
