#pragma once

#include <QString>
#include <exception>

namespace vantrel {

// The one exception type of the program: library code raises it with the text the operator
// sees, and app/ shows it in the standard error box at the handler boundary.
class Error : public std::exception {
public:
    explicit Error(QString text) : text_(std::move(text)), utf8_(text_.toUtf8()) {}

    const QString& text() const noexcept { return text_; }
    const char* what() const noexcept override { return utf8_.constData(); }

private:
    QString text_;
    QByteArray utf8_;
};

}  // namespace vantrel
