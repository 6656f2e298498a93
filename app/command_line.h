// SPDX-License-Identifier: MIT
#pragma once

#include <optional>
#include <string>

// What the program answers before it touches a window or a device. It reads no command line for
// its work: other arguments are left to Qt, which takes its own (-platform, -display, ...).
namespace vantrel::app {

// The text for stdout when the command line asks for --help or --version (the first of them),
// else nothing: the program starts.
std::optional<std::string> commandLineAnswer(int argc, char** argv);

// When Qt is to use X11 (the program's platform, unless QT_QPA_PLATFORM or -platform names
// another) and no X display can be reached: the one line for stderr that says so. Else nothing.
std::optional<std::string> missingDisplay(int argc, char** argv);

}  // namespace vantrel::app
