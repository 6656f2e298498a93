// SPDX-License-Identifier: MIT
#include "app/video_output.h"

#include <sys/mman.h>
#include <unistd.h>
#include <xcb/shm.h>

#include <QGuiApplication>
#include <cstdlib>
#include <cstring>
#include <memory>

#include "app/log.h"

namespace vantrel::app {
namespace {

// Copies video frames into an X shared memory segment and has the server put them straight into a
// window. place() sets the window, rectangle and clip; show() checks a frame against them and the
// current ticket, gets a graphics context and memory from ready(), copies the pixels and waits for
// the server's answer. The mutex makes the calls that change this state take turns. Once refused_
// is set, it stays set and show() turns every frame down.
struct FreeReply {
    void operator()(void* reply) const { std::free(reply); }
};
// xcb allocates replies with malloc, so they are released with free(), not delete. A null reply
// never reaches the deleter.
template <typename T>
using Reply = std::unique_ptr<T, FreeReply>;

bool sharedMemoryWithFds(xcb_connection_t* c) {
    const xcb_query_extension_reply_t* extension = xcb_get_extension_data(c, &xcb_shm_id);
    if (!extension || !extension->present) return false;
    const Reply<xcb_shm_query_version_reply_t> version(
        xcb_shm_query_version_reply(c, xcb_shm_query_version(c), nullptr));
    return version && (version->major_version > 1 ||
                       (version->major_version == 1 && version->minor_version >= 2));
}

// Whether the window's pixels are 32-bit words of blue, green and red in the low three bytes
// in this processor's byte order: a Format_RGB32 picture as it is.
bool takesRgb32(xcb_connection_t* c, xcb_window_t window) {
    const Reply<xcb_get_geometry_reply_t> geometry(
        xcb_get_geometry_reply(c, xcb_get_geometry(c, window), nullptr));
    const Reply<xcb_get_window_attributes_reply_t> attributes(
        xcb_get_window_attributes_reply(c, xcb_get_window_attributes(c, window), nullptr));
    // A missing reply, as for a window already destroyed, counts as unsuitable.
    if (!geometry || !attributes || geometry->depth != 24) return false;
    const xcb_setup_t* setup = xcb_get_setup(c);
    if (setup->image_byte_order !=
        (Q_BYTE_ORDER == Q_LITTLE_ENDIAN ? XCB_IMAGE_ORDER_LSB_FIRST : XCB_IMAGE_ORDER_MSB_FIRST))
        return false;
    // Depth alone does not settle the storage: a server may pack 24-bit pixels into three bytes,
    // while the frames use four.
    bool thirtyTwoBits = false;
    const xcb_format_t* formats = xcb_setup_pixmap_formats(setup);
    for (int i = 0; i < xcb_setup_pixmap_formats_length(setup); ++i) {
        if (formats[i].depth == 24) thirtyTwoBits = formats[i].bits_per_pixel == 32;
    }
    if (!thirtyTwoBits) return false;
    for (auto screen = xcb_setup_roots_iterator(setup); screen.rem; xcb_screen_next(&screen)) {
        for (auto depth = xcb_screen_allowed_depths_iterator(screen.data); depth.rem;
             xcb_depth_next(&depth)) {
            for (auto visual = xcb_depth_visuals_iterator(depth.data); visual.rem;
                 xcb_visualtype_next(&visual)) {
                // The window names its visual only by id; the masks are in the connection's setup
                // data. They must match Qt's layout, where 0x00ff8000 has red ff, green 80 and
                // blue 00.
                if (visual.data->visual_id != attributes->visual) continue;
                return visual.data->red_mask == 0xff0000 && visual.data->green_mask == 0xff00 &&
                       visual.data->blue_mask == 0xff;
            }
        }
    }
    return false;
}

// Whether the request went through; its error, if any, goes to the log.
bool succeeded(xcb_connection_t* c, xcb_void_cookie_t cookie, const char* what) {
    // Needs a cookie from a _checked request; other requests report their errors as events. The
    // call blocks until the server has dealt with the request.
    const Reply<xcb_generic_error_t> error(xcb_request_check(c, cookie));
    if (error) qCWarning(lcApp) << what << "failed with X error" << error->error_code;
    return !error;
}

}  // namespace

VideoOutput::VideoOutput() {
    // Without a Qt application, or on a platform other than X11, there is no connection, and every
    // frame is refused from the start.
    if (auto* x11 =
            qGuiApp ? qGuiApp->nativeInterface<QNativeInterface::QX11Application>() : nullptr)
        connection_ = x11->connection();
    if (!connection_) refused_ = true;
}

// A streaming thread let go of may hold the last reference after Qt's connection is gone: only
// the mapping is left to free here.
VideoOutput::~VideoOutput() {
    if (memory_) munmap(memory_, size_);
}

void VideoOutput::close() {
    const std::lock_guard lock(mutex_);
    // A second call ends here.
    if (!connection_) return;
    if (segment_) xcb_shm_detach(connection_, segment_);
    if (gc_) xcb_free_gc(connection_, gc_);
    xcb_flush(connection_);
    segment_ = 0;
    gc_ = 0;
    connection_ = nullptr;
    refused_ = true;
}

void VideoOutput::place(xcb_window_t window, const QRect& rect, const QRegion& clip) {
    std::vector<xcb_rectangle_t> rectangles;
    for (const QRect& r : clip) {
        rectangles.push_back({std::int16_t(r.x()), std::int16_t(r.y()), std::uint16_t(r.width()),
                              std::uint16_t(r.height())});
    }
    const std::lock_guard lock(mutex_);
    // Zero makes show() turn frames down until a later place() names a window.
    window_ = rect.isEmpty() ? 0 : window;
    rect_ = rect;
    clip_ = std::move(rectangles);
    clipChanged_ = true;
}

quint64 VideoOutput::renew() {
    const std::lock_guard lock(mutex_);
    // Outdates the earlier tickets: once this returns 5, a frame still carrying 4 is dropped by
    // show().
    return ++ticket_;
}

bool VideoOutput::refuse(const char* reason) {
    if (!refused_) qCInfo(lcApp) << "video frames go through the window's painting:" << reason;
    refused_ = true;
    return false;
}

// Frees only what exists, so it serves before the first segment as well as after a failed attach.
void VideoOutput::releaseSegment() {
    if (segment_ && connection_) xcb_shm_detach(connection_, segment_);
    if (memory_) munmap(memory_, size_);
    segment_ = 0;
    memory_ = nullptr;
    size_ = 0;
}

bool VideoOutput::ready(qsizetype bytes) {
    xcb_connection_t* c = connection_;
    // The context is kept while the window stays the same. For another window the pixel layout is
    // checked again before a new context replaces the old one.
    if (gcWindow_ != window_) {
        if (gc_ == 0 && !sharedMemoryWithFds(c)) return refuse("no X shared memory with files");
        if (!takesRgb32(c, window_)) return refuse("the window's pixels are not 32-bit RGB");
        if (gc_) xcb_free_gc(c, gc_);
        gc_ = xcb_generate_id(c);
        const std::uint32_t noExposures = 0;
        if (!succeeded(
                c, xcb_create_gc_checked(c, gc_, window_, XCB_GC_GRAPHICS_EXPOSURES, &noExposures),
                "creating the video's graphics context")) {
            gc_ = 0;
            return refuse("no graphics context");
        }
        gcWindow_ = window_;
        // A new context starts without a clip, so the current one must be sent even if place() has
        // not changed it.
        clipChanged_ = true;
    }
    // The segment only grows: 640x480 needs 1,228,800 bytes, and a later 320x240 frame, at
    // 307,200, reuses it.
    if (size_t(bytes) <= size_) return true;
    releaseSegment();
    const int fd = memfd_create("vantrel-video", MFD_CLOEXEC);
    if (fd < 0) return refuse("no memory file");
    void* memory = MAP_FAILED;
    // A new memory file is empty; it needs its length before the mapping can be written to.
    if (ftruncate(fd, off_t(bytes)) == 0)
        memory = mmap(nullptr, size_t(bytes), PROT_READ | PROT_WRITE, MAP_SHARED, fd, 0);
    if (memory == MAP_FAILED) {
        ::close(fd);
        return refuse("no shared memory");
    }
    memory_ = static_cast<uchar*>(memory);
    size_ = size_t(bytes);
    segment_ = xcb_generate_id(c);
    // The server reads the segment only; xcb closes fd once it is sent.
    if (!succeeded(c, xcb_shm_attach_fd_checked(c, segment_, fd, 1),
                   "attaching the video's shared memory")) {
        // The server holds no such segment, so the id is cleared first to keep releaseSegment()
        // from detaching it.
        segment_ = 0;
        releaseSegment();
        return refuse("the X server did not take the shared memory");
    }
    return true;
}

bool VideoOutput::show(const QImage& frame, quint64 ticket) {
    const std::lock_guard lock(mutex_);
    if (refused_ || ticket != ticket_ || !window_ || frame.size() != rect_.size() ||
        frame.format() != QImage::Format_RGB32)
        return false;
    // Rows lie in the segment without gaps, while a QImage's lines may be longer than their
    // pixels, hence the copy row by row.
    const qsizetype row = qsizetype(frame.width()) * 4;
    if (!ready(row * frame.height())) return false;
    xcb_connection_t* c = connection_;
    for (int y = 0; y < frame.height(); ++y)
        std::memcpy(memory_ + y * row, frame.constScanLine(y), size_t(row));
    xcb_void_cookie_t clipped{};
    const bool clipping = clipChanged_;
    if (clipping)
        clipped = xcb_set_clip_rectangles_checked(c, XCB_CLIP_ORDERING_UNSORTED, gc_, 0, 0,
                                                  std::uint32_t(clip_.size()), clip_.data());
    // Cleared before the answer is known: an error sets window_ to 0, and the place() that names a
    // window again also marks the clip as changed.
    clipChanged_ = false;
    const xcb_void_cookie_t put = xcb_shm_put_image_checked(
        c, window_, gc_, std::uint16_t(frame.width()), std::uint16_t(frame.height()), 0, 0,
        std::uint16_t(frame.width()), std::uint16_t(frame.height()), std::int16_t(rect_.x()),
        std::int16_t(rect_.y()), 24, XCB_IMAGE_FORMAT_Z_PIXMAP, 0, segment_, 0);
    // The check waits for the server to answer: the picture is drawn, and the segment free
    // for the next one. A window gone meanwhile (the program ending) is an error here.
    if ((clipping && !succeeded(c, clipped, "clipping the video")) ||
        !succeeded(c, put, "putting a video frame")) {
        // Unlike refuse(), this gives up only until the next place().
        window_ = 0;
        return false;
    }
    // Copies of a QImage share this key, so showed() recognises the picture when it is handed a
    // copy.
    shown_ = frame.cacheKey();
    lastShownAt_ = std::chrono::steady_clock::now().time_since_epoch().count();
    ++framesShown_;
    return true;
}

}  // namespace vantrel::app
