// SPDX-License-Identifier: MIT
#include "capture/yuv_to_bgr.h"

#include <gst/gst.h>
#include <gtest/gtest.h>

#include <algorithm>
#include <cstring>
#include <memory>
#include <random>
#include <vector>

#include "capture/frame_converter.h"
#include "capture/gsthandle.h"

using vantrel::capture::newVideoConverter;
using vantrel::capture::YuvToBgr;

namespace {

// Every test runs on both kernel tables: the fastest the processor has and the scalar one.
class YuvToBgrTest : public testing::TestWithParam<YuvToBgr::Kernels> {
protected:
    static void SetUpTestSuite() { gst_init(nullptr, nullptr); }
};

// A frame of one format and colorimetry in memory of its own.
struct Frame {
    Frame(GstVideoFormat format, int width, int height, const char* colorimetry,
          GstVideoInterlaceMode interlace = GST_VIDEO_INTERLACE_MODE_PROGRESSIVE) {
        gst_video_info_set_interlaced_format(&info, format, interlace, guint(width), guint(height));
        EXPECT_TRUE(gst_video_colorimetry_from_string(&info.colorimetry, colorimetry))
            << colorimetry;
        buffer = vantrel::capture::take(gst_buffer_new_allocate(nullptr, info.size, nullptr));
        EXPECT_TRUE(gst_video_frame_map(&frame, &info, buffer.get(), GST_MAP_READWRITE));
    }
    ~Frame() { gst_video_frame_unmap(&frame); }
    Frame(const Frame&) = delete;
    Frame& operator=(const Frame&) = delete;

    uchar* at(int component, int x, int y) {
        const GstVideoFormatInfo* f = info.finfo;
        const int cx = GST_VIDEO_FORMAT_INFO_SCALE_WIDTH(f, component, x);
        const int cy = GST_VIDEO_FORMAT_INFO_SCALE_HEIGHT(f, component, y);
        return static_cast<uchar*>(GST_VIDEO_FRAME_COMP_DATA(&frame, component)) +
               qsizetype(cy) * GST_VIDEO_FRAME_COMP_STRIDE(&frame, component) +
               qsizetype(cx) * GST_VIDEO_FRAME_COMP_PSTRIDE(&frame, component);
    }

    GstVideoInfo info;
    vantrel::capture::GstHandle<GstBuffer> buffer;
    GstVideoFrame frame;
};

// 24-bit (or 32-bit) rows of `width` pixels, `stride` bytes apart, their padding filled with a
// pattern that the conversion must leave alone.
struct Rows {
    Rows(int width, int height, qsizetype padding, GstVideoFormat format = GST_VIDEO_FORMAT_BGR)
        : stride(qsizetype(width) *
                     GST_VIDEO_FORMAT_INFO_PSTRIDE(gst_video_format_get_info(format), 0) +
                 padding),
          bytes(size_t(stride * height), 0xa5) {
        for (int y = 0; y < height; ++y)
            for (qsizetype i = 1; i <= padding; ++i)
                bytes[size_t(stride * (y + 1) - i)] ^= uchar(i);
        gst_video_info_set_format(&info, format, guint(width), guint(height));
        info.stride[0] = int(stride);
        info.size = bytes.size();
    }
    qsizetype stride;
    std::vector<uchar> bytes;
    GstVideoInfo info;
};

// What GStreamer's converter, set up as the program sets it up, makes of source in rows.
Rows converted(Frame& from, const QRect& source, Rows rows) {
    const vantrel::capture::GstHandle<GstVideoConverter> converter =
        vantrel::capture::take(newVideoConverter(from.info, rows.info, source, 4));
    EXPECT_TRUE(converter);
    const vantrel::capture::GstHandle<GstBuffer> memory = vantrel::capture::take(
        gst_buffer_new_wrapped_full(GstMemoryFlags(0), rows.bytes.data(), rows.bytes.size(), 0,
                                    rows.bytes.size(), nullptr, nullptr));
    GstVideoFrame to;
    EXPECT_TRUE(gst_video_frame_map(&to, &rows.info, memory.get(), GST_MAP_WRITE));
    gst_video_converter_frame(converter.get(), &from.frame, &to);
    gst_video_frame_unmap(&to);
    return rows;
}

Rows converted(Frame& from, const QRect& source, qsizetype padding) {
    return converted(from, source, Rows(source.width(), source.height(), padding));
}

// The same by a YuvToBgr, which must take the frame on.
Rows ours(YuvToBgr& conversion, Frame& from, const QRect& source, Rows rows) {
    EXPECT_TRUE(conversion.prepare(from.info, rows.info));
    conversion.convert(from.frame, source, rows.bytes.data(), rows.stride);
    return rows;
}

Rows ours(Frame& from, const QRect& source, qsizetype padding, unsigned threads,
          YuvToBgr::Kernels kernels) {
    YuvToBgr conversion(threads, kernels);
    return ours(conversion, from, source, Rows(source.width(), source.height(), padding));
}

// Where two conversions first differ, or "" when they give the same bytes.
std::string firstDifference(const Rows& a, const Rows& b) {
    if (std::memcmp(a.bytes.data(), b.bytes.data(), a.bytes.size()) == 0) return {};
    const auto [i, j] = std::mismatch(a.bytes.begin(), a.bytes.end(), b.bytes.begin());
    const qsizetype at = i - a.bytes.begin();
    return "row " + std::to_string(at / a.stride) + " byte " + std::to_string(at % a.stride) +
           ": " + std::to_string(*i) + " against " + std::to_string(*j);
}

// Every (Y', Cb, Cr) of 8 bits occurs in a 4096 x 4096 frame: each chroma sample has one (Cb,
// Cr) and its luma pixels a run of Y' values; the chroma samples go through all 65536 pairs.
void fillWithEveryTriple(Frame& frame) {
    const GstVideoFormatInfo* f = frame.info.finfo;
    const int wide = 1 << GST_VIDEO_FORMAT_INFO_W_SUB(f, 1);
    const int high = 1 << GST_VIDEO_FORMAT_INFO_H_SUB(f, 1);
    const int perSample = wide * high;
    const int chromaWidth = int(frame.info.width) / wide;
    const int chromaHeight = int(frame.info.height) / high;
    ASSERT_EQ(qint64(chromaWidth) * chromaHeight * perSample, qint64(1) << 24);
    for (int cy = 0; cy < chromaHeight; ++cy)
        for (int cx = 0; cx < chromaWidth; ++cx) {
            const qint64 k = qint64(cy) * chromaWidth + cx;
            const qint64 pair = k / (256 / perSample);
            const int run = int(k % (256 / perSample)) * perSample;
            *frame.at(1, cx * wide, cy * high) = uchar(pair >> 8);
            *frame.at(2, cx * wide, cy * high) = uchar(pair);
            for (int dy = 0; dy < high; ++dy)
                for (int dx = 0; dx < wide; ++dx)
                    *frame.at(0, cx * wide + dx, cy * high + dy) = uchar(run + dy * wide + dx);
        }
}

// Colorimetries as test sources, cameras and JPEG decoders announce them: limited and full
// range, BT.601, BT.709 and the rarer matrices. The frame's bytes stay; its colorimetry changes.
TEST_P(YuvToBgrTest, EveryTripleGivesTheConvertersBytes) {
    const struct Case {
        GstVideoFormat format;
        std::vector<const char*> colorimetries;
    } cases[] = {
        {GST_VIDEO_FORMAT_YUY2,
         {"bt601", "bt709", "1:4:0:0", "1:3:5:1", "2:4:5:4", "bt2020", "smpte240m", "2:2:0:0"}},
        {GST_VIDEO_FORMAT_I420, {"bt601", "1:4:0:0", "bt709"}},
        {GST_VIDEO_FORMAT_NV12, {"bt709"}},
        {GST_VIDEO_FORMAT_UYVY, {"1:4:0:0"}},
    };
    const QRect whole(0, 0, 4096, 4096);
    for (const Case& c : cases) {
        Frame frame(c.format, whole.width(), whole.height(), "bt601");
        fillWithEveryTriple(frame);
        for (const char* colorimetry : c.colorimetries) {
            SCOPED_TRACE(std::string(gst_video_format_to_string(c.format)) + " " + colorimetry);
            ASSERT_TRUE(gst_video_colorimetry_from_string(&frame.info.colorimetry, colorimetry));
            EXPECT_EQ(
                firstDifference(ours(frame, whole, 0, 8, GetParam()), converted(frame, whole, 0)),
                "");
        }
    }
}

// Rectangles of the program's cuts and beyond: odd start columns (moved down to the chroma
// sample), odd widths and heights, a start row inside a 4:2:0 chroma row, padded rows.
TEST_P(YuvToBgrTest, RectanglesGiveTheConvertersBytes) {
    const struct Case {
        QRect source;
        qsizetype padding;
    } cases[] = {
        {QRect(0, 0, 91, 61), 0}, {QRect(1, 0, 90, 61), 5}, {QRect(3, 2, 37, 40), 1},
        {QRect(2, 1, 51, 59), 9}, {QRect(89, 0, 2, 61), 3}, {QRect(0, 60, 91, 1), 0},
        {QRect(40, 17, 1, 1), 2}, {QRect(5, 3, 86, 58), 6},
    };
    std::mt19937 random(7);
    for (const GstVideoFormat format : {GST_VIDEO_FORMAT_YUY2, GST_VIDEO_FORMAT_UYVY,
                                        GST_VIDEO_FORMAT_I420, GST_VIDEO_FORMAT_NV12}) {
        Frame frame(format, 91, 61, "bt601");
        for (gsize i = 0; i < frame.info.size; ++i)
            static_cast<uchar*>(frame.frame.map[0].data)[i] = uchar(random());
        for (const Case& c : cases) {
            SCOPED_TRACE(std::string(gst_video_format_to_string(format)) + " from " +
                         std::to_string(c.source.x()) + "," + std::to_string(c.source.y()) + " " +
                         std::to_string(c.source.width()) + "x" +
                         std::to_string(c.source.height()) + " padding " +
                         std::to_string(c.padding));
            EXPECT_EQ(firstDifference(ours(frame, c.source, c.padding, 1, GetParam()),
                                      converted(frame, c.source, c.padding)),
                      "");
        }
    }
}

// Shared rows: a cut of a 4K frame on several threads, twice through the same threads.
TEST_P(YuvToBgrTest, SharedRowsGiveTheConvertersBytes) {
    Frame frame(GST_VIDEO_FORMAT_YUY2, 3840, 2160, "bt709");
    std::mt19937 random(11);
    for (gsize i = 0; i < frame.info.size; ++i)
        static_cast<uchar*>(frame.frame.map[0].data)[i] = uchar(random());
    const QRect cut(1106, 0, 1625, 1979);
    const Rows expected = converted(frame, cut, 5);
    Rows rows(cut.width(), cut.height(), 5);
    YuvToBgr conversion(8, GetParam());
    ASSERT_TRUE(conversion.prepare(frame.info, rows.info));
    for (int round = 0; round < 2; ++round) {
        rows.bytes = Rows(cut.width(), cut.height(), 5).bytes;
        conversion.convert(frame.frame, cut, rows.bytes.data(), rows.stride);
        EXPECT_EQ(firstDifference(rows, expected), "") << "round " << round;
    }
}

void fillAtRandom(Frame& frame, unsigned seed) {
    std::mt19937 random(seed);
    for (gsize i = 0; i < frame.info.size; ++i)
        static_cast<uchar*>(frame.frame.map[0].data)[i] = uchar(random());
}

// The preview's scaling of the part of a frame that shows to the video window's visible part:
// camera sizes into the window (the cut's odd and even start columns), a visible part smaller
// than the window, upscaling from small frames, one direction alone, down to a single pixel.
// One conversion object per format goes through all cases, as the display's does when the
// window or the source changes.
TEST_P(YuvToBgrTest, ScaledRectanglesGiveTheConvertersBytes) {
    const struct Case {
        QSize frame;
        QRect source;
        QSize target;
        qsizetype padding;
        unsigned threads;
    } cases[] = {
        {{640, 480}, QRect(139, 0, 361, 480), {228, 303}, 0, 1},
        {{640, 480}, QRect(140, 0, 361, 480), {228, 303}, 0, 1},
        {{1280, 720}, QRect(369, 0, 542, 720), {228, 303}, 0, 1},
        {{1920, 1080}, QRect(553, 0, 813, 1080), {228, 303}, 0, 1},
        {{1920, 1080}, QRect(554, 0, 813, 1080), {228, 303}, 0, 1},
        {{1920, 1080}, QRect(553, 9, 813, 533), {228, 150}, 4, 1},
        {{1920, 1080}, QRect(0, 0, 1920, 1080), {1203, 677}, 8, 8},
        {{3840, 2160}, QRect(1107, 0, 1626, 2160), {228, 303}, 0, 1},
        {{160, 120}, QRect(35, 0, 91, 120), {228, 303}, 0, 1},
        {{160, 120}, QRect(35, 1, 91, 119), {228, 303}, 0, 4},
        {{91, 61}, QRect(3, 2, 37, 40), {37, 97}, 4, 1},
        {{91, 61}, QRect(3, 2, 37, 40), {80, 40}, 8, 1},
        {{91, 61}, QRect(5, 3, 86, 58), {1, 1}, 4, 1},
        {{91, 61}, QRect(40, 17, 1, 1), {5, 3}, 0, 1},
    };
    for (const GstVideoFormat format : {GST_VIDEO_FORMAT_YUY2, GST_VIDEO_FORMAT_UYVY,
                                        GST_VIDEO_FORMAT_I420, GST_VIDEO_FORMAT_NV12})
        for (const GstVideoFormat to : {GST_VIDEO_FORMAT_BGRx, GST_VIDEO_FORMAT_BGR}) {
            YuvToBgr conversion(1, GetParam());
            YuvToBgr shared(8, GetParam());
            std::unique_ptr<Frame> frame;
            for (const Case& c : cases) {
                if (!frame || QSize(int(frame->info.width), int(frame->info.height)) != c.frame) {
                    frame.reset();
                    frame =
                        std::make_unique<Frame>(format, c.frame.width(), c.frame.height(), "bt709");
                    fillAtRandom(*frame, unsigned(c.frame.width()));
                }
                SCOPED_TRACE(
                    std::string(gst_video_format_to_string(format)) + " to " +
                    gst_video_format_to_string(to) + " from " + std::to_string(c.source.x()) + "," +
                    std::to_string(c.source.y()) + " " + std::to_string(c.source.width()) + "x" +
                    std::to_string(c.source.height()) + " into " +
                    std::to_string(c.target.width()) + "x" + std::to_string(c.target.height()));
                const Rows rows(c.target.width(), c.target.height(), c.padding, to);
                EXPECT_EQ(firstDifference(
                              ours(c.threads == 1 ? conversion : shared, *frame, c.source, rows),
                              converted(*frame, c.source, rows)),
                          "");
            }
        }
}

// The colorimetries of cameras and decoders in the preview's 32-bit pixels: every pixel of a
// frame, and a frame scaled down to the window.
TEST_P(YuvToBgrTest, EveryColorimetryGivesTheConvertersBytesIn32Bits) {
    const char* const colorimetries[] = {"bt601",   "bt709",  "1:4:0:0",   "1:3:5:1",
                                         "2:4:5:4", "bt2020", "smpte240m", "2:2:0:0"};
    for (const GstVideoFormat format : {GST_VIDEO_FORMAT_YUY2, GST_VIDEO_FORMAT_UYVY,
                                        GST_VIDEO_FORMAT_I420, GST_VIDEO_FORMAT_NV12}) {
        Frame frame(format, 1024, 768, "bt601");
        fillAtRandom(frame, 3);
        for (const char* colorimetry : colorimetries) {
            ASSERT_TRUE(gst_video_colorimetry_from_string(&frame.info.colorimetry, colorimetry));
            for (const QRect& source : {QRect(0, 0, 1024, 768), QRect(301, 0, 578, 768)}) {
                SCOPED_TRACE(std::string(gst_video_format_to_string(format)) + " " + colorimetry +
                             " from " + std::to_string(source.width()));
                const Rows rows(source.width() == 1024 ? 1024 : 228,
                                source.width() == 1024 ? 768 : 303, 0, GST_VIDEO_FORMAT_BGRx);
                YuvToBgr conversion(1, GetParam());
                EXPECT_EQ(firstDifference(ours(conversion, frame, source, rows),
                                          converted(frame, source, rows)),
                          "");
            }
        }
    }
}

// Frames the converter converts another way are left to it.
TEST_P(YuvToBgrTest, OtherFormatsAreLeftToTheConverter) {
    const struct Case {
        GstVideoFormat format;
        const char* colorimetry;
        GstVideoInterlaceMode interlace;
        GstVideoFormat to;
    } cases[] = {
        {GST_VIDEO_FORMAT_I420, "bt601", GST_VIDEO_INTERLACE_MODE_INTERLEAVED,
         GST_VIDEO_FORMAT_BGR},
        {GST_VIDEO_FORMAT_YUY2, "bt601", GST_VIDEO_INTERLACE_MODE_PROGRESSIVE,
         GST_VIDEO_FORMAT_RGBx},
        {GST_VIDEO_FORMAT_Y444, "bt601", GST_VIDEO_INTERLACE_MODE_PROGRESSIVE,
         GST_VIDEO_FORMAT_BGR},
        {GST_VIDEO_FORMAT_BGRx, "sRGB", GST_VIDEO_INTERLACE_MODE_PROGRESSIVE, GST_VIDEO_FORMAT_BGR},
        {GST_VIDEO_FORMAT_YUY2, "2:0:0:0", GST_VIDEO_INTERLACE_MODE_PROGRESSIVE,
         GST_VIDEO_FORMAT_BGR},
    };
    for (const Case& c : cases) {
        Frame frame(c.format, 16, 8, c.colorimetry, c.interlace);
        GstVideoInfo out;
        gst_video_info_set_format(&out, c.to, 16, 8);
        YuvToBgr conversion(1, GetParam());
        EXPECT_FALSE(conversion.prepare(frame.info, out))
            << gst_video_format_to_string(c.format) << " " << c.colorimetry;
    }
}

// The scalar table is the one asked for; the fastest is SSSE3's where the processor has it.
TEST_P(YuvToBgrTest, RunsTheKernelsAskedFor) {
    const YuvToBgr conversion(1, GetParam());
    const bool ssse3 =
#if defined(__x86_64__)
        __builtin_cpu_supports("ssse3");
#else
        false;
#endif
    EXPECT_STREQ(conversion.kernelsName(),
                 GetParam() == YuvToBgr::Kernels::Scalar || !ssse3 ? "scalar" : "ssse3");
}

INSTANTIATE_TEST_SUITE_P(Kernels, YuvToBgrTest,
                         testing::Values(YuvToBgr::Kernels::Fastest, YuvToBgr::Kernels::Scalar),
                         [](const testing::TestParamInfo<YuvToBgr::Kernels>& info) {
                             return info.param == YuvToBgr::Kernels::Scalar ? "Scalar" : "Fastest";
                         });

}  // namespace
