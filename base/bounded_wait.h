// SPDX-License-Identifier: MIT
#pragma once

#include <chrono>
#include <functional>

namespace vantrel {

// The one way the GUI thread waits: it runs the event loop without user input, so every window
// stays painted and no click reaches a handler that is still under way, until done() holds or
// the limit has passed. Returns done()'s last value.
//
// A wait checks done() again when it is woken: call wakeBoundedWaits() (on the GUI thread, from
// the queued call that changed the state) after anything that may satisfy a waiting condition.
bool waitBounded(std::chrono::milliseconds limit, const std::function<bool()>& done);
void wakeBoundedWaits();

// True while a bounded wait runs on this thread. A window refuses to close meanwhile: closing
// would tear the work out from under the handler that waits.
bool boundedWaitActive();

}  // namespace vantrel
