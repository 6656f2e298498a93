// SPDX-License-Identifier: MIT
#pragma once

#include <gst/app/gstappsink.h>

#include <QImage>
#include <QObject>
#include <QRect>
#include <QSize>
#include <atomic>
#include <functional>
#include <memory>
#include <mutex>

#include "capture/display_target.h"
#include "capture/frame_converter.h"
#include "capture/frame_observer.h"
#include "capture/gsthandle.h"

namespace vantrel::capture {

// What the streaming threads and the state thread share with the GUI thread: the latest grab
// sample, the display frame not yet shown and the area it is made for, the first error of the
// bus. Queued calls hold it, so a call arriving after the pipeline has gone finds its own stale
// tap and does nothing. Once detached it posts nothing more: a pipeline let go of while its
// state thread was stuck may come alive later, when its owner is long gone.
struct FrameTap {
    using Call = std::function<void(const std::shared_ptr<FrameTap>&)>;
    // Run on the owner's thread, with the tap that posted them.
    struct Calls {
        Call wake;          // a first frame, the first error, a state change
        Call displayFrame;  // a display frame waits in `display`
    };

    static std::shared_ptr<FrameTap> create(QObject* owner, Calls calls);

    QObject* owner = nullptr;  // under the mutex
    Calls calls;
    std::mutex mutex;
    GstHandle<GstSample> latest;
    QImage display;
    QSize displaySize;
    QRect visible;
    std::shared_ptr<DisplayTarget> target;
    quint64 ticket = 0;                       // the target's for this pipeline's frames
    std::shared_ptr<FrameObserver> observer;  // set before the pipeline runs
    std::atomic<bool> observerSkipLogged{false};
    GstHandle<GError> error;
    FrameConverter displayConverter;  // the display streaming thread's
    std::atomic<bool> displayQueued{false};
    std::atomic<bool> firstFrame{false};
    std::weak_ptr<FrameTap> self;

    // Queues call on the owner's thread; with the mutex held. Nothing once detached.
    void post(const Call& call);
    void wake();
    void detach();
    // Forgets the frames and the error of the pipeline's last run: its branches are unlinked.
    void clear();

    // The sinks' and the bus's callbacks, on the thread GStreamer calls them on; data is the
    // tap, which outlives the pipeline.
    static GstFlowReturn onGrabSample(GstAppSink* sink, gpointer data);
    static GstFlowReturn onDisplaySample(GstAppSink* sink, gpointer data);
    static GstBusSyncReply onBusMessage(GstBus* bus, GstMessage* message, gpointer data);
};

}  // namespace vantrel::capture
