// SPDX-License-Identifier: MIT
#pragma once

#include <xcb/xcb.h>

#include <QImage>
#include <QRect>
#include <QRegion>
#include <QString>
#include <atomic>
#include <chrono>
#include <mutex>
#include <vector>

#include "capture/display_target.h"

namespace vantrel::app {

// The video window's pictures put into its part of the main window by the display streaming
// thread, through X shared memory on Qt's own X connection, as a video sink would: the GUI
// thread then only keeps each picture for the window's own painting (an expose, a grab). It
// shows nothing until it is placed, and nothing anywhere but X11 servers with shared memory
// (version 1.2) and windows of 24-bit depth in blue-green-red-x pixels; the GUI thread paints
// the frames there.
class VideoOutput : public capture::DisplayTarget {
public:
    VideoOutput();
    ~VideoOutput() override;
    VideoOutput(const VideoOutput&) = delete;
    VideoOutput& operator=(const VideoOutput&) = delete;

    // GUI thread. Frames of rect's size go to rect of the native window, drawn only inside
    // clip (the window's coordinates); an empty rect or window shows nothing. Waits for a put
    // under way.
    void place(xcb_window_t window, const QRect& rect, const QRegion& clip);
    // GUI thread, before Qt's X connection goes: frees what the server holds for the output,
    // which shows nothing from then on.
    void close();
    // Whether frame is the picture last put on the screen.
    bool showed(const QImage& frame) const { return frame.cacheKey() == shown_; }

    quint64 renew() override;
    bool show(const QImage& frame, quint64 ticket) override;

    // For measurements: how many frames were put, and when the X server had drawn the last.
    quint64 framesShown() const { return framesShown_; }
    std::chrono::steady_clock::time_point lastShownAt() const {
        return std::chrono::steady_clock::time_point(
            std::chrono::steady_clock::duration(lastShownAt_.load()));
    }

private:
    // With mutex_ held: the GC for window_ and room for bytes in the shared segment.
    bool ready(qsizetype bytes);
    void releaseSegment();
    // Gives the path up for good, with the reason in the log.
    bool refuse(const char* reason);

    // Held by show() through its round trip, so that place() and renew() wait for a put under
    // way and none starts with what they changed.
    std::mutex mutex_;
    xcb_connection_t* connection_ = nullptr;  // Qt's; null where there is none
    bool refused_ = false;
    quint64 ticket_ = 0;
    xcb_window_t window_ = 0;
    QRect rect_;
    std::vector<xcb_rectangle_t> clip_;
    bool clipChanged_ = false;
    xcb_window_t gcWindow_ = 0;  // the window gc_ was made for
    std::uint32_t gc_ = 0;
    std::uint32_t segment_ = 0;
    uchar* memory_ = nullptr;
    size_t size_ = 0;
    std::atomic<qint64> shown_{0};  // cacheKey of the picture last put
    std::atomic<quint64> framesShown_{0};
    std::atomic<std::chrono::steady_clock::rep> lastShownAt_{0};
};

}  // namespace vantrel::app
