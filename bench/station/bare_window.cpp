// SPDX-License-Identifier: MIT
// The start-up peer: a bare Qt Widgets window of the main window's size, nothing in it.
#include <QApplication>
#include <QWidget>

int main(int argc, char** argv) {
    QApplication app(argc, argv);
    QWidget window;
    window.resize(493, 406);
    window.show();
    return app.exec();
}
