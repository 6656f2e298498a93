// SPDX-License-Identifier: MIT
#pragma once

#include <QObject>

// Enter on a focused push button presses it, in every window of the program, as on the original
// platform (Qt presses a focused button on Space only, and on Enter only in a dialog that makes
// it the default). Installed on the application object: no window needs to know.
namespace vantrel::app {

class ButtonKeys : public QObject {
public:
    using QObject::QObject;

protected:
    bool eventFilter(QObject* watched, QEvent* event) override;
};

}  // namespace vantrel::app
