// SPDX-License-Identifier: MIT
#pragma once

#include <QString>
#include <chrono>
#include <functional>
#include <thread>

namespace vantrel::clipboard {

// Reads the text of the X11 CLIPBOARD selection (not PRIMARY) when it starts and after every
// change of the selection's owner, on a thread of its own over an X connection of its own: an
// owner that answers slowly or never holds up no window. A read is bounded by kReadLimit in all
// (the owner's list of formats, then the text, however many transfers it takes); a newer change
// ends a read still under way, whose late answer is then ignored. Without an X display (or
// without the XFixes extension) it logs so and reads nothing.
class SelectionReader {
public:
    static constexpr std::chrono::seconds kReadLimit{5};

    // textRead runs on the reader's thread, once for each text read.
    explicit SelectionReader(std::function<void(const QString& text)> textRead);
    // Ends the thread: its X requests are answered by the server itself, never by an owner.
    ~SelectionReader();

    SelectionReader(const SelectionReader&) = delete;
    SelectionReader& operator=(const SelectionReader&) = delete;

private:
    const std::function<void(const QString&)> textRead_;
    const int wake_;  // an eventfd the destructor signals
    std::thread thread_;
};

}  // namespace vantrel::clipboard
