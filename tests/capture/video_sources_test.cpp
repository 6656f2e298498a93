// SPDX-License-Identifier: MIT
#include "capture/video_sources.h"

#include <gtest/gtest.h>

#include "base/codepage.h"
#include "capture/initialise.h"
#include "fake_camera.h"

using namespace vantrel::capture;
using fake_camera::Camera;

namespace {

// Default caps for the fake cameras: YUY2 is a colour format, so a camera built without explicit
// caps does not count as infrared and is expected in the list.
const QString kRaw = QStringLiteral("video/x-raw,format=YUY2,width=640,height=480");

Camera camera(const QString& name, const QString& path, const QString& caps = kRaw) {
    return {name, path, caps, QStringLiteral("videotestsrc"), false};
}

class DevicesTest : public testing::Test {
protected:
    // Runs once before the suite's first test, so GStreamer is ready before a test plugs cameras
    // or builds a list.
    static void SetUpTestSuite() { initialise(); }
    // The plugged cameras outlive a test body. Without this reset the empty-list test, which plugs
    // nothing itself, would depend on which test ran before it.
    void TearDown() override { fake_camera::plug({}); }

    // Keeps order and duplicates, so one comparison checks both the sequence and the number of
    // entries.
    static QStringList names(const VideoSourceList& list) {
        QStringList out;
        for (int i = 0; i < list.count(); ++i) out << list.displayName(i);
        return out;
    }
};

TEST_F(DevicesTest, CamerasInMonitorOrderThenConfiguredSourcesInFileOrder) {
    Camera both = camera("Both", "/dev/video4");
    both.bothProviders = true;  // one camera seen through two providers
    fake_camera::plug({camera("Cam A", "/dev/video0"), camera("Cam A", "/dev/video2"), both,
                       camera("IR", "/dev/video6", "video/x-raw,format=GRAY8,width=340,height=340"),
                       camera("IR16", "/dev/video8", "video/x-raw,format={GRAY16_LE,GRAY8}"),
                       camera("Mjpeg", "/dev/video10", "image/jpeg,width=1280,height=720")});
    VideoSourceList list(
        QList<SourceSpec>{{"Test 1", "videotestsrc"}, {"Test 2", "videotestsrc pattern=ball"}});

    // Asks GStreamer directly, without VideoSourceList, how often "Both" is reported. Only if it
    // is seen twice does its single entry in the list below prove that duplicates are merged.
    GstDeviceMonitor* monitor = gst_device_monitor_new();
    gst_device_monitor_add_filter(monitor, "Video/Source", nullptr);
    GList* devices = gst_device_monitor_get_devices(monitor);
    int seen = 0;
    for (GList* l = devices; l; l = l->next) {
        gchar* name = gst_device_get_display_name(GST_DEVICE(l->data));
        seen += g_str_equal(name, "Both");
        g_free(name);
    }
    // The returned list owns a reference to each device, so both the references and the list nodes
    // are released, before the ASSERT that may leave the test early.
    g_list_free_full(devices, gst_object_unref);
    gst_object_unref(monitor);
    ASSERT_EQ(seen, 2) << "the monitor itself sees the camera through both providers";

    // Six of the eight candidates remain: IR and IR16 offer nothing but grey formats and are left
    // out. The two "Cam A" entries have different paths and both stay.
    EXPECT_EQ(names(list), QStringList({"Cam A", "Cam A", "Both", "Mjpeg", "Test 1", "Test 2"}));
    auto second = list.sourceAt(1);
    ASSERT_TRUE(second);
    EXPECT_TRUE(second->isDevice());
    // The display name cannot tell the two "Cam A" entries apart; the path shows that index 1 is
    // the second one.
    EXPECT_EQ(second->identity(), "path:/dev/video2");
    auto configured = list.sourceAt(5);
    ASSERT_TRUE(configured);
    EXPECT_FALSE(configured->isDevice());
    EXPECT_EQ(configured->identity(), "videotestsrc pattern=ball");
    // Valid indexes are 0 to 5, so -1 and 6 are the nearest ones outside.
    EXPECT_FALSE(list.sourceAt(-1));
    EXPECT_FALSE(list.sourceAt(6));
}

TEST_F(DevicesTest, NoCamerasAndNoSourcesGiveAnEmptyList) {
    VideoSourceList list(QList<SourceSpec>{});
    EXPECT_EQ(list.count(), 0);
    EXPECT_FALSE(list.sourceAt(0));
}

// An item keeps opening the camera it names: after the first camera is unplugged the first item
// finds nothing and the second still opens the second camera; a camera plugged in later is not
// offered.
TEST_F(DevicesTest, LookupFollowsTheListedIdentityNotThePosition) {
    fake_camera::plug({camera("First", "/dev/video0"), camera("Second", "/dev/video2")});
    VideoSourceList list(QList<SourceSpec>{{"Configured", "videotestsrc"}});
    // Every position shifts: a lookup by position would now open "Second" for item 0 and "Later"
    // for item 1.
    fake_camera::plug({camera("Second", "/dev/video2"), camera("Later", "/dev/video4")});

    EXPECT_EQ(names(list), QStringList({"First", "Second", "Configured"}));
    EXPECT_FALSE(list.sourceAt(0));
    auto second = list.sourceAt(1);
    ASSERT_TRUE(second);
    EXPECT_EQ(second->name(), "Second");
    EXPECT_EQ(second->identity(), "path:/dev/video2");
    EXPECT_TRUE(list.sourceAt(2));

    // The same list object is used again, so a failed lookup must not be remembered: item 0 works
    // once its camera is back.
    fake_camera::plug({camera("First", "/dev/video0")});
    EXPECT_TRUE(list.sourceAt(0));
    EXPECT_FALSE(list.sourceAt(1));
}

TEST_F(DevicesTest, NamesAreCutAfter255BytesOfTheCodePage) {
    const QString exact(255, QChar('a'));
    // 254 + 2 + 2 = 258 bytes, so a cut at 255 falls between the two bytes of the first Chinese
    // character.
    const QString chinese = QString(254, QChar('b')) + QStringLiteral("中文");  // 2 bytes each
    VideoSourceList list(QList<SourceSpec>{{exact, "videotestsrc"},
                                           {QString(300, QChar('c')), "videotestsrc"},
                                           {chinese, "videotestsrc"},
                                           {QStringLiteral("视频摄像头"), "videotestsrc"}});
    EXPECT_EQ(list.displayName(0), exact);
    EXPECT_EQ(list.displayName(1), QString(255, QChar('c')));
    // The character split by the cut is dropped for display.
    EXPECT_EQ(list.displayName(2), QString(254, QChar('b')));
    EXPECT_EQ(list.displayName(3), QStringLiteral("视频摄像头"));
    // Five characters of 2 bytes each make 10, which shows that the limit counts code page bytes.
    EXPECT_EQ(vantrel::text::toCodePage(list.displayName(3)).size(), 10);
}

// One non-grey alternative is enough for false, whether it stands in a format list or in a
// structure of its own; caps that name no format are not infrared either.
TEST(InfraredOnly, OnlyCapsWithNothingButGreyFormats) {
    struct Case {
        const char* caps;
        bool infrared;
    } cases[] = {
        {"video/x-raw,format=GRAY8", true},
        {"video/x-raw,format={GRAY8,GRAY16_LE}", true},
        {"video/x-raw,format=GRAY8; video/x-raw,format=GRAY16_LE", true},
        {"video/x-raw,format=GRAY8; video/x-raw,format=YUY2", false},
        {"video/x-raw,format={GRAY8,YUY2}", false},
        {"video/x-raw,format=GRAY8; image/jpeg", false},
        {"image/jpeg", false},
        {"video/x-raw", false},
        {"ANY", false},
    };
    // This test does not use the DevicesTest fixture, so it initialises GStreamer itself; repeated
    // calls are harmless.
    gst_init(nullptr, nullptr);
    for (const Case& c : cases) {
        GstCaps* caps = gst_caps_from_string(c.caps);
        EXPECT_EQ(isInfraredOnly(caps), c.infrared) << c.caps;
        gst_caps_unref(caps);
    }
}

}  // namespace
