// SPDX-License-Identifier: MIT
#include "capture/camera_mode.h"

#include <gtest/gtest.h>

using namespace vantrel::capture;

namespace {

// Feeds chooseCameraMode() a table of offered caps and compares the mode it picks, with and
// without a wanted one. Each Case becomes one pass of the loop in the test: its caps string is
// parsed, a mode is chosen, and modeCaps() must turn that mode back into caps that the camera
// offers. A null chosen expects no mode at all.
struct Case {
    const char* what;
    const char* offered;
    std::optional<CameraMode> wanted;
    const char* chosen;  // CameraMode::toString(), or nullptr for the camera's default
};

const Case kCases[] = {
    {"raw at the bounds beats MJPEG up to 4K",
     "video/x-raw,format=YUY2,width=640,height=480,framerate=30/1;"
     "image/jpeg,width=3840,height=2160,framerate=30/1;"
     "image/jpeg,width=1280,height=720,framerate=30/1",
     {},
     "video/x-raw 640x480@30"},
    {"the smallest raw pixel rate within the bounds",
     "video/x-raw,format=YUY2,width=1920,height=1080,framerate=5/1;"
     "video/x-raw,format=YUY2,width=1280,height=720,framerate={ 30/1, 10/1 };"
     "video/x-raw,format=YUY2,width=800,height=600,framerate=25/1;"
     "video/x-raw,format=YUY2,width=320,height=240,framerate=30/1",
     {},
     "video/x-raw 800x600@25"},
    {"raw too slow at every size: the smallest MJPEG mode",
     "video/x-raw,format=YUY2,width=1920,height=1080,framerate=5/1;"
     "video/x-raw,format=YUY2,width=640,height=480,framerate=15/1;"
     "image/jpeg,width=1920,height=1080,framerate=30/1;"
     "image/jpeg,width=1280,height=720,framerate=30/1",
     {},
     "image/jpeg 1280x720@30"},
    {"ranges give the smallest size and rate within the bounds",
     "video/x-raw,format=I420,width=[ 160, 4096 ],height=[ 120, 2160 ],"
     "framerate=[ 1/1, 60/1 ]",
     {},
     "video/x-raw 640x480@25"},
    {"nothing within the bounds: the camera's default",
     "video/x-raw,format=YUY2,width=320,height=240,framerate=30/1",
     {},
     nullptr},
    {"the setting chooses an offered mode, raw first",
     "video/x-raw,format=YUY2,width=640,height=480,framerate=30/1;"
     "image/jpeg,width=1920,height=1080,framerate=30/1;"
     "video/x-raw,format=YUY2,width=1920,height=1080,framerate=30/1",
     CameraMode{{}, 1920, 1080, 30, 1}, "video/x-raw 1920x1080@30"},
    {"a setting the camera does not offer falls back to the choice",
     "video/x-raw,format=YUY2,width=640,height=480,framerate=30/1",
     CameraMode{{}, 1280, 720, 60, 1}, "video/x-raw 640x480@30"},
};

}  // namespace

TEST(CameraMode, ChoosesAsTheTableSays) {
    gst_init(nullptr, nullptr);
    for (const Case& c : kCases) {
        SCOPED_TRACE(c.what);
        // gst_caps_from_string() gives null for text it cannot parse, so a mistyped row stops the
        // test at the next line.
        GstHandle<GstCaps> offered = take(gst_caps_from_string(c.offered));
        ASSERT_TRUE(offered);
        const auto chosen = chooseCameraMode(offered.get(), c.wanted);
        // Such a row ends here, as there is no mode to dereference below.
        if (!c.chosen) {
            EXPECT_FALSE(chosen.has_value());
            continue;
        }
        ASSERT_TRUE(chosen.has_value());
        EXPECT_EQ(chosen->toString().toStdString(), c.chosen);
        // The caps fixed for the chosen mode keep the camera's format for it.
        GstHandle<GstCaps> caps = modeCaps(offered.get(), *chosen);
        // Would fail if the fixed caps named a format or size the camera lacks.
        EXPECT_TRUE(gst_caps_can_intersect(caps.get(), offered.get()));
    }
}
