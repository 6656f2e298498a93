// SPDX-License-Identifier: MIT
#pragma once

#include <QString>
#include <chrono>
#include <functional>
#include <optional>
#include <thread>

namespace vantrel::clipboard {

enum class Selection { Clipboard, Primary };

// Reads the text of an X11 selection on a thread of its own over an X connection of its own:
// an owner that answers slowly or never holds up no window. A read is bounded by kReadLimit in
// all (the owner's list of formats, then the text, however many transfers it takes); a newer
// change of the owner ends a read still under way, whose late answer is then ignored. Without
// an X display (or without the XFixes extension) it logs so and reads nothing.
class SelectionReader {
public:
    static constexpr std::chrono::seconds kReadLimit{5};

    // Watches CLIPBOARD (not PRIMARY): reads its text when it starts and after every change of
    // its owner. textRead runs on the reader's thread, once for each text read.
    explicit SelectionReader(std::function<void(const QString& text)> textRead);

    // Reads the selection's text once, as a paste does. finished runs on the reader's thread,
    // exactly once: with the text, or with nothing when there is none, the owner does not
    // answer in time, the owner changes or goes away first, or the reader is destroyed first.
    SelectionReader(Selection selection,
                    std::function<void(const std::optional<QString>& text)> finished);

    // Ends the thread: its X requests are answered by the server itself, never by an owner.
    ~SelectionReader();

    SelectionReader(const SelectionReader&) = delete;
    SelectionReader& operator=(const SelectionReader&) = delete;

private:
    const int wake_;  // an eventfd the destructor signals
    std::thread thread_;
};

}  // namespace vantrel::clipboard
