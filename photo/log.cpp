// SPDX-License-Identifier: MIT
#include "photo/log.h"

namespace vantrel::photo {
// Defines lcPhoto, which turns photo messages on or off together.
Q_LOGGING_CATEGORY(lcPhoto, "vantrel.photo")
}
