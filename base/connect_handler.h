// SPDX-License-Identifier: MIT
#pragma once

#include <QObject>
#include <concepts>
#include <functional>

#include "base/error.h"

namespace vantrel {

namespace detail {

// Calls a handler inside the event-handler boundary: a member function of the receiver, or a
// callable of its own. The call operator is constrained, so Qt's connect passes exactly the
// leading signal arguments the handler takes (none for a click handler on clicked(bool)).
template <typename Receiver, typename Handler>
struct BoundaryCall {
    Receiver* receiver;
    Handler handler;

    template <typename... Args>
    requires std::invocable<Handler&, Receiver*, Args...> || std::invocable<Handler&, Args...>
    void operator()(Args... args) {
        handlerBoundary([&] {
            if constexpr (std::invocable<Handler&, Receiver*, Args...>)
                std::invoke(handler, receiver, args...);
            else
                std::invoke(handler, args...);
        });
    }
};

}  // namespace detail

// Connects a signal to a handler of receiver through the event-handler boundary, so an error
// the handler raises reaches the standard error box, never Qt's event loop. The connection
// ends with the receiver.
template <typename Sender, typename Signal, typename Receiver, typename Handler>
QMetaObject::Connection connectHandler(Sender* sender, Signal signal, Receiver* receiver,
                                       Handler handler) {
    return QObject::connect(sender, signal, receiver,
                            detail::BoundaryCall<Receiver, Handler>{receiver, std::move(handler)});
}

}  // namespace vantrel
