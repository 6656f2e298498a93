// SPDX-License-Identifier: MIT
#include "capture/state_thread.h"

#include <condition_variable>
#include <mutex>

namespace vantrel::capture {

// Makes a pipeline's state changes on a worker thread that shares this block with its owner
// through a shared_ptr, so a detached worker still has it once the owner is gone. request()
// overwrites the target and raises requested; run() wakes when reached differs, makes the change
// unlocked, records the result and calls the changed hook. Just one target is kept, so a newer
// request replaces one still waiting.
struct StateThread::Shared {
    mutable std::mutex mutex;
    std::condition_variable wakeup;
    GstState target = GST_STATE_NULL;
    std::uint64_t requested = 0;  // the number of the last request
    std::uint64_t reached = 0;    // the last request carried out
    bool succeeded = false;       // ... and whether it succeeded
    bool released = false;
    bool ended = false;
    GstHandle<GstElement> pipeline;
    Hooks hooks;
};

StateThread::StateThread(GstHandle<GstElement> pipeline, Hooks hooks)
    : shared_(std::make_shared<Shared>()) {
    shared_->pipeline = std::move(pipeline);
    shared_->hooks = std::move(hooks);
    // Started last, because the worker reads pipeline and hooks without taking the mutex.
    thread_ = std::thread(run, shared_);
}

StateThread::~StateThread() {
    release();
    // Joining a worker stuck in a change would block as long as the change does; one that has set
    // ended has at most its last hook left to run.
    if (ended())
        thread_.join();
    else
        thread_.detach();
}

std::uint64_t StateThread::request(GstState target) {
    std::lock_guard lock(shared_->mutex);
    shared_->target = target;
    shared_->wakeup.notify_one();
    return ++shared_->requested;
}

std::optional<bool> StateThread::outcome(std::uint64_t n) const {
    std::lock_guard lock(shared_->mutex);
    // With requests 1 and 2 both made before the worker wakes, reached goes from 0 straight to 2,
    // and outcome(1) then gives the result of 2.
    if (shared_->reached < n) return std::nullopt;
    return shared_->succeeded;
}

void StateThread::release() {
    std::lock_guard lock(shared_->mutex);
    shared_->released = true;
    shared_->wakeup.notify_one();
}

bool StateThread::ended() const {
    std::lock_guard lock(shared_->mutex);
    return shared_->ended;
}

void StateThread::run(const std::shared_ptr<Shared>& shared) {
    Shared& s = *shared;
    std::unique_lock lock(s.mutex);
    for (;;) {
        s.wakeup.wait(lock, [&] { return s.released || s.reached != s.requested; });
        if (s.released) break;
        // Copied under the lock, since a request may alter both during the change; recording n,
        // not requested, lets the loop see that newer request.
        const std::uint64_t n = s.requested;
        const GstState target = s.target;
        lock.unlock();
        const bool succeeded = change(s, target);
        lock.lock();
        s.reached = n;
        s.succeeded = succeeded;
        lock.unlock();
        // Called unlocked: the mutex is not recursive, so a hook that called outcome() would
        // deadlock.
        s.hooks.changed();
        lock.lock();
    }
    lock.unlock();
    gst_element_set_state(s.pipeline.get(), GST_STATE_NULL);
    s.pipeline.reset();
    lock.lock();
    // Set after the reset, so ended also means that the worker's pipeline reference is dropped.
    s.ended = true;
    lock.unlock();
    s.hooks.changed();
}

bool StateThread::change(Shared& s, GstState target) {
    GstElement* pipeline = s.pipeline.get();
    if (target != GST_STATE_PLAYING)
        return gst_element_set_state(pipeline, target) != GST_STATE_CHANGE_FAILURE;
    GstState now = GST_STATE_NULL;
    gst_element_get_state(pipeline, &now, nullptr, 0);
    if (now == GST_STATE_NULL && s.hooks.opened) {
        if (gst_element_set_state(pipeline, GST_STATE_READY) == GST_STATE_CHANGE_FAILURE)
            return false;
        s.hooks.opened();
    }
    const GstStateChangeReturn paused = gst_element_set_state(pipeline, GST_STATE_PAUSED);
    if (paused == GST_STATE_CHANGE_FAILURE) return false;
    if (paused == GST_STATE_CHANGE_NO_PREROLL) s.hooks.live();
    {
        // A teardown asked for meanwhile goes next; playing first would only delay it.
        std::lock_guard lock(s.mutex);
        if (s.released || s.target != GST_STATE_PLAYING) return true;
    }
    // An asynchronous change counts as success too, so true does not mean that a frame has
    // arrived.
    return gst_element_set_state(pipeline, GST_STATE_PLAYING) != GST_STATE_CHANGE_FAILURE;
}

}  // namespace vantrel::capture
