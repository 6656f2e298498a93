// SPDX-License-Identifier: MIT
#include "clipboard/log.h"

namespace vantrel::clipboard {
// Defines the one category that the clipboard code logs under.
Q_LOGGING_CATEGORY(lcClipboard, "vantrel.clipboard")
}
