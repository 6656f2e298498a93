// SPDX-License-Identifier: MIT
#include "face/watch.h"

#include <gtest/gtest.h>
