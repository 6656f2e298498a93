// SPDX-License-Identifier: MIT
#include "capture/frame_converter.h"

namespace vantrel::capture {
namespace {

GstVideoFormat formatOf(QImage::Format format) {
    if (format == QImage::Format_BGR888) return GST_VIDEO_FORMAT_BGR;
    if (format == QImage::Format_RGB32)
        return Q_BYTE_ORDER == Q_LITTLE_ENDIAN ? GST_VIDEO_FORMAT_BGRx : GST_VIDEO_FORMAT_xRGB;
    return GST_VIDEO_FORMAT_UNKNOWN;
}

// A mapped video frame, unmapped however the conversion ends.
class MappedFrame {
public:
    MappedFrame(const GstVideoInfo& info, GstBuffer* buffer, GstMapFlags flags)
        : mapped_(gst_video_frame_map(&frame_, &info, buffer, flags)) {}
    ~MappedFrame() {
        if (mapped_) gst_video_frame_unmap(&frame_);
    }
    MappedFrame(const MappedFrame&) = delete;
    MappedFrame& operator=(const MappedFrame&) = delete;
    explicit operator bool() const { return mapped_; }
    GstVideoFrame* get() { return &frame_; }

private:
    GstVideoFrame frame_;
    bool mapped_;
};

}  // namespace

bool FrameConverter::convert(GstSample* sample, const QRect& source, const Target& target) {
    GstVideoInfo in;
    GstVideoInfo out;
    const GstVideoFormat format = formatOf(target.format);
    if (format == GST_VIDEO_FORMAT_UNKNOWN ||
        !gst_video_info_from_caps(&in, gst_sample_get_caps(sample)) ||
        !gst_video_info_set_format(&out, format, guint(target.size.width()),
                                   guint(target.size.height())))
        return false;
    out.stride[0] = int(target.stride);
    out.size = gsize(target.stride * (target.size.height() - 1) +
                     qsizetype(target.size.width()) * GST_VIDEO_INFO_COMP_PSTRIDE(&out, 0));
    // The converter changes neither the rate nor the interlacing.
    out.fps_n = in.fps_n;
    out.fps_d = in.fps_d;
    out.interlace_mode = in.interlace_mode;
    if (yuvToBgr_.prepare(in, out)) {
        MappedFrame from(in, gst_sample_get_buffer(sample), GST_MAP_READ);
        if (!from) return false;
        yuvToBgr_.convert(*from.get(), source, target.data, target.stride);
        return true;
    }
    if (!prepare(in, out, source)) return false;

    MappedFrame from(in, gst_sample_get_buffer(sample), GST_MAP_READ);
    // The target's own memory: nothing is copied afterwards.
    const GstHandle<GstBuffer> memory = take(gst_buffer_new_wrapped_full(
        GstMemoryFlags(0), target.data, out.size, 0, out.size, nullptr, nullptr));
    MappedFrame to(out, memory.get(), GST_MAP_WRITE);
    if (!from || !to) return false;
    gst_video_converter_frame(converter_.get(), from.get(), to.get());
    return true;
}

bool FrameConverter::prepare(const GstVideoInfo& in, const GstVideoInfo& out, const QRect& source) {
    if (converter_ && gst_video_info_is_equal(&in_, &in) && gst_video_info_is_equal(&out_, &out) &&
        source_ == source)
        return true;
    converter_.reset();
    converter_ = take(newVideoConverter(in, out, source, threads_));
    if (!converter_) return false;
    in_ = in;
    out_ = out;
    source_ = source;
    return true;
}

int columnsBefore(const GstVideoInfo& info, int column) {
    return column % (1 << GST_VIDEO_FORMAT_INFO_W_SUB(info.finfo, 1));
}

GstVideoConverter* newVideoConverter(const GstVideoInfo& in, const GstVideoInfo& out,
                                     const QRect& source, unsigned threads) {
    // Each pixel takes the chroma sample it lies in, as the converter's own whole-frame fast
    // paths do, so a block converts exactly as that part of the whole frame would. Scaling
    // (the preview's) takes the nearest pixel, like a plain video renderer's blit: cheap on
    // full-size frames.
    GstStructure* config = gst_structure_new(
        "config", GST_VIDEO_CONVERTER_OPT_SRC_X, G_TYPE_INT, source.x(),
        GST_VIDEO_CONVERTER_OPT_SRC_Y, G_TYPE_INT, source.y(), GST_VIDEO_CONVERTER_OPT_SRC_WIDTH,
        G_TYPE_INT, source.width(), GST_VIDEO_CONVERTER_OPT_SRC_HEIGHT, G_TYPE_INT, source.height(),
        GST_VIDEO_CONVERTER_OPT_CHROMA_MODE, GST_TYPE_VIDEO_CHROMA_MODE, GST_VIDEO_CHROMA_MODE_NONE,
        GST_VIDEO_CONVERTER_OPT_RESAMPLER_METHOD, GST_TYPE_VIDEO_RESAMPLER_METHOD,
        GST_VIDEO_RESAMPLER_METHOD_NEAREST, GST_VIDEO_CONVERTER_OPT_CHROMA_RESAMPLER_METHOD,
        GST_TYPE_VIDEO_RESAMPLER_METHOD, GST_VIDEO_RESAMPLER_METHOD_NEAREST,
        GST_VIDEO_CONVERTER_OPT_DITHER_METHOD, GST_TYPE_VIDEO_DITHER_METHOD, GST_VIDEO_DITHER_NONE,
        GST_VIDEO_CONVERTER_OPT_THREADS, G_TYPE_UINT, threads, nullptr);
    // The converter takes over the configuration.
    return gst_video_converter_new(&in, &out, config);
}

}  // namespace vantrel::capture
