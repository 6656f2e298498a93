// SPDX-License-Identifier: MIT
#include "face/reduced_grey.h"

#include <gtest/gtest.h>
