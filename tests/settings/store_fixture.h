// SPDX-License-Identifier: MIT
#pragma once

#include <gtest/gtest.h>

#include <functional>
#include <span>

#include "store_support.h"

namespace vantrel::settings::test {

// Every store test starts from empty settings and key folders, and ends with every key handle
// that the store opened closed again, whatever the operation did.
class StoreFixture : public testing::Test {
protected:
    void SetUp() override { resetStore(); }
    void TearDown() override { EXPECT_EQ(openKeys_.count(), 0); }

private:
    OpenKeys openKeys_;
};

// A way to spoil a file or folder that the store relies on, and the reason it then gives.
struct Spoiling {
    const char* what;
    std::function<void()> spoil;
    QString why;
    bool needsRoot = false;  // it hands a file to another user
};

// Writes info into fresh folders, spoils them as each case says, then runs check; a case that
// needs root is left out without it.
template <typename Check>
void forEachSpoiling(std::span<const Spoiling> cases, const UserSettings& info, Check check) {
    for (const Spoiling& c : cases) {
        SCOPED_TRACE(c.what);
        if (c.needsRoot && !isRoot()) continue;
        resetStore();
        writeUserSettings(info);
        c.spoil();
        check(c);
    }
}

}  // namespace vantrel::settings::test
