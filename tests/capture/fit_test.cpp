// SPDX-License-Identifier: MIT
#include "capture/fit.h"

#include <gtest/gtest.h>

using vantrel::capture::fitVideoWindow;
using vantrel::capture::VideoFit;

// Checks a table of frame sizes against the expected window width and left offset, which fit a
// picture 303 high centred on a width of 228: 640x480 gives 303 * 640 / 480 = 404 and (228 - 404)
// / 2 = -88.
TEST(FitVideoWindow, WidthAndLeftShowTheMiddleOfThePicture) {
    struct Case {
        int w, h;
        VideoFit fit;
    } cases[] = {
        {640, 480, {404, -88}},  {320, 240, {404, -88}},   {800, 600, {404, -88}},
        {1024, 768, {404, -88}}, {1280, 720, {539, -156}}, {1920, 1080, {539, -156}},
        {720, 576, {379, -76}},  {1280, 1024, {379, -76}}, {720, 480, {454, -113}},
        {352, 288, {370, -71}},  {480, 640, {227, 0}},     {228, 303, {228, 0}},
    };
    for (const Case& c : cases) {
        const auto fit = fitVideoWindow(c.w, c.h);
        // An empty result must end the test here, since the next line dereferences fit.
        ASSERT_TRUE(fit) << c.w << "x" << c.h;
        EXPECT_EQ(*fit, c.fit) << c.w << "x" << c.h << " gave " << fit->width << ", " << fit->left;
    }
}

TEST(FitVideoWindow, NoFrameHeightLeavesTheWindowAlone) {
    EXPECT_FALSE(fitVideoWindow(0, 0));
    EXPECT_FALSE(fitVideoWindow(640, 0));
}
