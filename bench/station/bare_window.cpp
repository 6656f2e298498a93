// SPDX-License-Identifier: MIT
// The start-up peers: a bare Qt Widgets window of the main window's size, nothing in it; with
// --text, the same window showing one line of Chinese text in the program's face, which is what
// any window with such text pays for its fonts.
#include <QApplication>
#include <QLabel>
#include <QWidget>
#include <cstring>

int main(int argc, char** argv) {
    QApplication app(argc, argv);
    QWidget window;
    window.resize(493, 406);
    if (argc > 1 && std::strcmp(argv[1], "--text") == 0) {
        QFont::insertSubstitutions(QStringLiteral("宋体"), {QStringLiteral("SimSun"),
                                                            QStringLiteral("WenQuanYi Micro Hei")});
        QFont face(QStringLiteral("宋体"));
        face.setPixelSize(14);
        auto* label = new QLabel(QStringLiteral("文件名称"), &window);
        label->setFont(face);
        label->move(10, 10);
    }
    window.show();
    return app.exec();
}
