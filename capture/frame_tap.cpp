// SPDX-License-Identifier: MIT
#include "capture/frame_tap.h"

#include <gst/video/video.h>

#include <cmath>

#include "capture/log.h"

namespace vantrel::capture {
namespace {

// The part of a frame that shows in visible, a rectangle of the frame scaled to display.
QRect frameRectShownIn(const QSize& frame, const QSize& display, const QRect& visible) {
    if (display.isEmpty()) return {};
    const double sx = double(frame.width()) / display.width();
    const double sy = double(frame.height()) / display.height();
    const QRect shown(
        QPoint(int(std::lround(visible.left() * sx)), int(std::lround(visible.top() * sy))),
        QPoint(int(std::lround((visible.right() + 1) * sx)) - 1,
               int(std::lround((visible.bottom() + 1) * sy)) - 1));
    return shown & QRect(QPoint(0, 0), frame);
}

// A display frame (Format_RGB32) whose rows have `before` pixels of room in front of them.
QImage displayImage(const QSize& size, int before) {
    if (before == 0) return QImage(size, QImage::Format_RGB32);
    auto* wide = new QImage(size.width() + before, size.height(), QImage::Format_RGB32);
    if (wide->isNull()) {
        delete wide;
        return {};
    }
    return QImage(
        wide->bits() + qsizetype(before) * 4, size.width(), size.height(), wide->bytesPerLine(),
        QImage::Format_RGB32, [](void* image) { delete static_cast<QImage*>(image); }, wide);
}

// Offers the observer the frame's luma where it has its own, else the RGB frame as an image;
// false for a format neither reads (the alpha-first and padding-first orders).
bool offerFrame(FrameObserver& observer, GstSample* sample) {
    GstVideoInfo info;
    if (!gst_video_info_from_caps(&info, gst_sample_get_caps(sample))) return false;
    GstVideoFrame frame;
    if (!gst_video_frame_map(&frame, &info, gst_sample_get_buffer(sample), GST_MAP_READ))
        return false;
    const auto* data = static_cast<const uchar*>(GST_VIDEO_FRAME_PLANE_DATA(&frame, 0));
    const int stride = GST_VIDEO_FRAME_PLANE_STRIDE(&frame, 0);
    const QSize size(info.width, info.height);
    const auto image = [&](QImage::Format format) {
        observer.offerImage(QImage(data, size.width(), size.height(), stride, format));
    };
    bool offered = true;
    switch (GST_VIDEO_INFO_FORMAT(&info)) {
        case GST_VIDEO_FORMAT_I420:
        case GST_VIDEO_FORMAT_YV12:
        case GST_VIDEO_FORMAT_NV12:
        case GST_VIDEO_FORMAT_NV21:
        case GST_VIDEO_FORMAT_Y42B:
        case GST_VIDEO_FORMAT_Y444:
        case GST_VIDEO_FORMAT_GRAY8:
            observer.offerLuma(data, stride, 1, size);
            break;
        case GST_VIDEO_FORMAT_YUY2:
        case GST_VIDEO_FORMAT_YVYU:
            observer.offerLuma(data, stride, 2, size);
            break;
        case GST_VIDEO_FORMAT_UYVY:
            observer.offerLuma(data + 1, stride, 2, size);
            break;
        case GST_VIDEO_FORMAT_AYUV:
            observer.offerLuma(data + 1, stride, 4, size);
            break;
        // Qt's 32-bit formats are words: B G R x in a little-endian machine's memory.
        case GST_VIDEO_FORMAT_BGRx:
            offered = Q_BYTE_ORDER == Q_LITTLE_ENDIAN;
            if (offered) image(QImage::Format_RGB32);
            break;
        case GST_VIDEO_FORMAT_BGRA:
            offered = Q_BYTE_ORDER == Q_LITTLE_ENDIAN;
            if (offered) image(QImage::Format_ARGB32);
            break;
        case GST_VIDEO_FORMAT_RGBx:
            image(QImage::Format_RGBX8888);
            break;
        case GST_VIDEO_FORMAT_RGBA:
            image(QImage::Format_RGBA8888);
            break;
        case GST_VIDEO_FORMAT_RGB:
            image(QImage::Format_RGB888);
            break;
        case GST_VIDEO_FORMAT_BGR:
            image(QImage::Format_BGR888);
            break;
        default:
            offered = false;
            break;
    }
    gst_video_frame_unmap(&frame);
    return offered;
}

}  // namespace

std::shared_ptr<FrameTap> FrameTap::create(QObject* owner, Calls calls) {
    auto tap = std::make_shared<FrameTap>();
    tap->owner = owner;
    tap->calls = std::move(calls);
    tap->self = tap;
    return tap;
}

void FrameTap::post(const Call& call) {
    if (!owner) return;
    QMetaObject::invokeMethod(
        owner, [call, tap = self.lock()] { call(tap); }, Qt::QueuedConnection);
}

void FrameTap::wake() {
    std::lock_guard lock(mutex);
    post(calls.wake);
}

void FrameTap::detach() {
    std::lock_guard lock(mutex);
    owner = nullptr;
}

void FrameTap::clear() {
    std::lock_guard lock(mutex);
    latest.reset();
    display = QImage();
    error.reset();
    firstFrame = false;
}

// Runs in the thread that posts the message. The first error is kept for the pipeline's start,
// which it wakes; the rest and the warnings only go to the log. A detached pipeline's messages
// concern no one.
GstBusSyncReply FrameTap::onBusMessage(GstBus*, GstMessage* message, gpointer data) {
    auto* tap = static_cast<FrameTap*>(data);
    const bool error = GST_MESSAGE_TYPE(message) == GST_MESSAGE_ERROR;
    if (!error && GST_MESSAGE_TYPE(message) != GST_MESSAGE_WARNING) return GST_BUS_DROP;
    GstHandle<GError> parsed;
    GstHandle<gchar> debug;
    if (error)
        gst_message_parse_error(message, parsed.out(), debug.out());
    else
        gst_message_parse_warning(message, parsed.out(), debug.out());
    std::lock_guard lock(tap->mutex);
    if (!tap->owner) return GST_BUS_DROP;
    qCWarning(lcCapture) << (error ? "pipeline error:" : "pipeline warning:")
                         << parsed.get()->message << debug.get();
    if (error && !tap->error) {
        tap->error = std::move(parsed);
        tap->post(tap->calls.wake);
    }
    return GST_BUS_DROP;
}

// The streaming thread only swaps a reference to the sample and, when no call is pending yet,
// posts one to the GUI thread.
GstFlowReturn FrameTap::onGrabSample(GstAppSink* sink, gpointer data) {
    auto* tap = static_cast<FrameTap*>(data);
    GstHandle<GstSample> sample = take(gst_app_sink_pull_sample(sink));
    if (!sample) return GST_FLOW_EOS;
    // The observer copies what it wants before the sample is shared: the GUI thread's grab
    // then never waits for it.
    if (tap->observer && tap->observer->wantsFrame() && !offerFrame(*tap->observer, sample.get()) &&
        !tap->observerSkipLogged.exchange(true))
        qCInfo(lcCapture) << "the face watch does not read this frame format; it sees no face";
    std::lock_guard lock(tap->mutex);
    tap->latest = std::move(sample);
    if (!tap->firstFrame.exchange(true)) tap->post(tap->calls.wake);
    return GST_FLOW_OK;
}

// The streaming thread converts the part of the frame that shows, scaled to its place, and
// hands it to the GUI thread the same way.
GstFlowReturn FrameTap::onDisplaySample(GstAppSink* sink, gpointer data) {
    auto* tap = static_cast<FrameTap*>(data);
    const GstHandle<GstSample> sample = take(gst_app_sink_pull_sample(sink));
    if (!sample) return GST_FLOW_EOS;
    QSize size;
    QRect visible;
    std::shared_ptr<DisplayTarget> target;
    quint64 ticket = 0;
    {
        std::lock_guard lock(tap->mutex);
        if (!tap->owner) return GST_FLOW_OK;  // no one to show it to
        size = tap->displaySize;
        visible = tap->visible;
        target = tap->target;
        ticket = tap->ticket;
    }
    GstVideoInfo info;
    if (visible.isEmpty() || !gst_video_info_from_caps(&info, gst_sample_get_caps(sample.get())))
        return GST_FLOW_OK;
    const QRect shown = frameRectShownIn(QSize(info.width, info.height), size, visible);
    // Unscaled, a start between two chroma samples would show every column one left of the
    // one a take cuts: the converter starts at the sample, into room before each row.
    const int before = shown.size() == visible.size() ? columnsBefore(info, shown.x()) : 0;
    QImage frame = displayImage(visible.size(), before);
    if (shown.isEmpty() || frame.isNull() ||
        !tap->displayConverter.convert(sample.get(), shown.adjusted(-before, 0, 0, 0),
                                       {frame.bits() - qsizetype(before) * 4, frame.bytesPerLine(),
                                        frame.size() + QSize(before, 0), QImage::Format_RGB32}))
        return GST_FLOW_OK;
    // On the screen from here where the target can; the GUI thread then only keeps it.
    if (target) target->show(frame, ticket);
    std::lock_guard lock(tap->mutex);
    tap->display = std::move(frame);
    if (!tap->displayQueued.exchange(true)) tap->post(tap->calls.displayFrame);
    return GST_FLOW_OK;
}

}  // namespace vantrel::capture
