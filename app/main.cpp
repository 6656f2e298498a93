// SPDX-License-Identifier: MIT
#include "app/startup.h"

// Leaves everything to run, whose result becomes the process exit status.
int main(int argc, char** argv) { return vantrel::app::run(argc, argv); }
