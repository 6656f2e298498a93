// SPDX-License-Identifier: MIT
#pragma once

// Answers the message boxes a test's program opens, as an operator reads and closes them:
// records each text, runs whileOpen once (for something to do while a box is up), then clicks
// "&Yes" or "&No" on a question as overwrite says, the only button otherwise.
#include <QAbstractButton>
#include <QApplication>
#include <QMessageBox>
#include <QPointer>
#include <QStringList>
#include <QTimer>
#include <QtTest>
#include <functional>
#include <utility>

class BoxAnswers : public QObject {
public:
    QStringList seen;
    bool overwrite = true;
    std::function<void()> whileOpen;

    BoxAnswers() {
        connect(&timer_, &QTimer::timeout, this, [this] {
            auto* box = qobject_cast<QMessageBox*>(QApplication::activeModalWidget());
            if (!box || !box->isVisible() || box == last_) return;
            last_ = box;
            seen << box->text();
            if (whileOpen) std::exchange(whileOpen, nullptr)();
            QAbstractButton* answer = box->buttons().value(0);
            const QLatin1String wanted = overwrite ? QLatin1String("&Yes") : QLatin1String("&No");
            for (QAbstractButton* b : box->buttons())
                if (b->text() == wanted) answer = b;
            QTest::mouseClick(answer, Qt::LeftButton);
        });
        timer_.start(20);
    }

private:
    QTimer timer_;
    QPointer<QMessageBox> last_;
};
