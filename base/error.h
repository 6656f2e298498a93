// SPDX-License-Identifier: MIT
#pragma once

#include <QString>
#include <exception>
#include <functional>

namespace vantrel {

// The one exception type of the program: library code raises it with the text the operator
// sees, and the handler boundary below shows it in the standard error box.
class Error : public std::exception {
public:
    explicit Error(QString text);

    const QString& text() const noexcept { return text_; }
    // Where the error was raised: the code that constructed it.
    const void* address() const noexcept { return address_; }
    const char* what() const noexcept override { return utf8_.constData(); }

private:
    QString text_;
    QByteArray utf8_;
    const void* address_;
};

// The system's own text for an errno value, as the operator reads it.
QString systemError(int error);

// What happens to an error that escapes an event handler. app/ installs the standard error box;
// without one the text goes to the log, so library code never shows UI itself.
using ErrorReporter = std::function<void(const QString& text)>;
void setErrorReporter(ErrorReporter reporter);
void reportError(const QString& text);

// The event-handler boundary: runs a handler and reports whatever error escapes it. Qt's event
// loop must never see an exception, so every signal connected to a handler goes through this.
template <typename Handler>
void handlerBoundary(Handler&& handler) {
    try {
        handler();
    } catch (const Error& e) {
        reportError(e.text());
    } catch (const std::exception& e) {
        reportError(QString::fromLocal8Bit(e.what()));
    }
}

}  // namespace vantrel
