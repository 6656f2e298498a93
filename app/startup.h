// SPDX-License-Identifier: MIT
#pragma once

#include <functional>

namespace vantrel::app {

class MainWindow;

// The program from start to exit: the objects in their order, the message loop, shutdown.
// Returns the exit code: 0, or 1 when start-up fails before the main window exists.
// afterShow, for test builds of the program, runs once the main window is on the screen.
int run(int argc, char** argv, const std::function<void(MainWindow&)>& afterShow = {});

}  // namespace vantrel::app
