// SPDX-License-Identifier: MIT
// The real start-up (app::run) under Xvfb: what it sets up for the whole process before the
// main window is shown, seen from inside the running program.
#include <gtest/gtest.h>
#include <sys/prctl.h>

#include <QApplication>
#include <QPushButton>
#include <QTest>

#include "app/main_window.h"
#include "app/startup.h"

namespace {

TEST(Run, SetsTheProcessUpAndEnterOnTheFocusedExitButtonEndsIt) {
    char name[] = "vantrel";
    char* argv[] = {name, nullptr};
    int argc = 1;
    QString version, desktopFile;
    int dumpable = -1;
    bool closedByEnter = false;
    const int status = vantrel::app::run(argc, argv, [&](vantrel::app::MainWindow& main) {
        version = QApplication::applicationVersion();
        desktopFile = QApplication::desktopFileName();
        dumpable = prctl(PR_GET_DUMPABLE);
        main.activateWindow();
        if (QTest::qWaitForWindowActive(&main)) {
            main.exitButton()->setFocus();
            QTest::keyClick(QApplication::focusWidget(), Qt::Key_Return);
            closedByEnter = !main.isVisible();
        }
        if (main.isVisible()) main.close();
    });
    EXPECT_EQ(status, 0);
    EXPECT_EQ(version, QStringLiteral(VANTREL_PROJECT_VERSION));
    EXPECT_EQ(desktopFile, QStringLiteral("io.github.vantrel.Vantrel"));
    EXPECT_EQ(dumpable, 0);  // no core dump holds the password
    EXPECT_TRUE(closedByEnter);
}

}  // namespace
