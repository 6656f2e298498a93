// SPDX-License-Identifier: MIT
#include "app/command_line.h"

#include <xcb/xcb.h>

#include <cstdlib>
#include <string_view>

#include "app/application.h"

namespace vantrel::app {
namespace {

// The value of one of Qt's own options ("-platform xcb", also written "--platform xcb").
const char* qtOption(int argc, char** argv, std::string_view name) {
    // Stops one short of the end, so argv[i + 1] is always an argument; an option given last,
    // without a value, is not found. The first match wins.
    for (int i = 1; i + 1 < argc; ++i) {
        std::string_view arg = argv[i];
        // Drops one dash of two: "--platform" becomes "-platform", 9 characters against the name's
        // 8 plus 1.
        if (arg.starts_with("--")) arg.remove_prefix(1);
        if (arg.size() == name.size() + 1 && arg.front() == '-' && arg.substr(1) == name)
            return argv[i + 1];
    }
    return nullptr;
}

std::string noDisplay(const std::string& why) {
    return std::string(kProgramName) + ": no X display (" + why +
           "); run it in a desktop session, or over ssh -X\n";
}

}  // namespace

std::optional<std::string> commandLineAnswer(int argc, char** argv) {
    for (int i = 1; i < argc; ++i) {
        const std::string_view arg = argv[i];
        if (arg == "--version") return std::string(kProgramName) + " " + kVersion + "\n";
        if (arg == "--help")
            return std::string("Usage: ") + kProgramName +
                   " [--help | --version]\n"
                   "\n"
                   "Vantrel, a photo station: choose a camera, take a 228 x 303 portrait with the\n"
                   "name in a white strip along its bottom, save it as a JPEG file and upload it\n"
                   "by FTP. The program takes no arguments for its work: it is set up in its\n"
                   "window (设置) and in the installation's vantrel.ini.\n"
                   "\n"
                   "  --help     show this help and exit\n"
                   "  --version  show the version and exit\n";
    }
    return std::nullopt;
}

// The command line goes before the environment, for the platform and for the display. With neither
// naming a platform, chosen is empty and the display is not tried.
std::optional<std::string> missingDisplay(int argc, char** argv) {
    const char* platform = qtOption(argc, argv, "platform");
    if (!platform) platform = std::getenv("QT_QPA_PLATFORM");
    // A string_view must not be built from null. Below, "xcb:option" is cut to "xcb", while
    // "xcb;wayland" has no colon, stays whole and does not match.
    const std::string_view chosen = platform ? platform : "";
    // Another platform, or a list of them for Qt to try: Qt's to answer.
    if (chosen.substr(0, chosen.find(':')) != "xcb") return std::nullopt;
    const char* display = qtOption(argc, argv, "display");
    if (!display) display = std::getenv("DISPLAY");
    // An empty DISPLAY counts as unset.
    if (!display || !*display) return noDisplay("DISPLAY is not set");
    // xcb_connect does not return null on failure: the error is read from the connection, which
    // must be released even then, and only after the reading.
    xcb_connection_t* connection = xcb_connect(display, nullptr);
    const bool failed = xcb_connection_has_error(connection) != 0;
    xcb_disconnect(connection);
    if (failed) return noDisplay(std::string("cannot connect to \"") + display + "\"");
    return std::nullopt;
}

}  // namespace vantrel::app
