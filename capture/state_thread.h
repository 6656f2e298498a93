// SPDX-License-Identifier: MIT
#pragma once

#include <cstdint>
#include <functional>
#include <memory>
#include <optional>
#include <thread>

#include "capture/gsthandle.h"

namespace vantrel::capture {

// Takes a pipeline to the state last asked for, on a thread of its own. A source may block
// inside a state change (opening a pipe that no one writes to, connecting to a camera that
// never answers) for as long as it likes: only this thread is held up, and the GUI thread waits
// for the outcome with a bound.
//
// Once released, the thread takes the pipeline to NULL after the change under way, drops it and
// ends by itself. The hooks are all it reaches besides the pipeline, so a thread left to end
// alone can touch nothing its owner has freed.
class StateThread {
public:
    struct Hooks {
        // On the way to PLAYING from NULL, once READY is reached: the source is open and has
        // made no frame yet. May be empty.
        std::function<void()> opened;
        // On the way to PLAYING, when PAUSED showed the pipeline is live (no preroll).
        std::function<void()> live;
        // After each change the thread carried out, and once more when it has ended.
        std::function<void()> changed;
    };

    StateThread(GstHandle<GstElement> pipeline, Hooks hooks);
    // Releases; joins a thread that has ended and leaves any other to end alone.
    ~StateThread();
    StateThread(const StateThread&) = delete;
    StateThread& operator=(const StateThread&) = delete;

    // Asks for GST_STATE_PLAYING or GST_STATE_NULL; returns the request's number.
    std::uint64_t request(GstState target);
    // Whether the change asked for by request n (or by a later one that overtook it) succeeded;
    // none while the thread is still on its way.
    std::optional<bool> outcome(std::uint64_t n) const;
    void release();
    bool ended() const;

private:
    struct Shared;
    static void run(const std::shared_ptr<Shared>& shared);
    static bool change(Shared& shared, GstState target);

    std::shared_ptr<Shared> shared_;
    std::thread thread_;
};

}  // namespace vantrel::capture
