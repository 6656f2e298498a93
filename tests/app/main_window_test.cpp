// SPDX-License-Identifier: MIT
// The main window's layout, start state, enabling rules, aiming guides and focus.
#include "app/main_window.h"

#include <QAction>
#include <QLabel>
#include <QLineEdit>
#include <QMenu>
#include <QMenuBar>
#include <QPushButton>
#include <QScrollArea>
#include <QScrollBar>
#include <QtTest>

#include "app/controls.h"
#include "app/video_window.h"
#include "capture/initialise.h"
#include "settings/user_settings.h"

using vantrel::app::MainWindow;

// Builds a fresh main window for each test, shows it, and checks it from outside through its
// accessors or, where it has none, by object name. QtTest calls init() before a test function and
// cleanup() after it, so enabling a button or resizing in one test does not reach the next, while
// the settings object is shared by them all. No source is started here, and tests that need the
// take button enable it by hand.
class MainWindowTest : public QObject {
    Q_OBJECT

    vantrel::settings::UserSettings settings_;
    // Declared after settings_, so it would be destroyed before the settings it was built with;
    // cleanup() normally empties it earlier.
    std::unique_ptr<MainWindow> main_;

    // Treats the guides as one group and returns true when all of them are visible. A mix, say six
    // shown and one hidden, returns false just as a fully hidden group does, and the warning tells
    // the two apart. An empty list would return true.
    bool guidesVisible() const {
        bool all = true, none = true;
        for (QWidget* g : main_->guides()) {
            all = all && g->isVisible();
            none = none && !g->isVisible();
        }
        if (!all && !none) qWarning("guides partly visible");
        return all;
    }

    // A control the window gives out no accessor for, by its object name.
    template <typename Control = QWidget>
    Control* control(const char* objectName) const {
        // Searches nested children too and must match both type and name; the result is null when
        // nothing fits, so renaming a control in the window means renaming it in these tests.
        return main_->findChild<Control*>(QString::fromLatin1(objectName));
    }

private slots:
    void init() {
        main_ = std::make_unique<MainWindow>(vantrel::settings::Deployment{}, settings_);
        main_->show();
        // The checks on frame size, position and focus need a window that is really on screen. If
        // this fails, QtTest skips the test function.
        QVERIFY(QTest::qWaitForWindowExposed(main_.get()));
    }
    void cleanup() { main_.reset(); }

    void controlsHaveTheirDesignedGeometry() {
        struct Row {
            const char* name;
            QRect rect;
        };
        // Rectangles are in the parent's coordinates, so a negative x is possible. The one-pixel
        // lines meet at their corners: VideoL stands at x 6, VideoT covers 7 to 236 (7 + 230 - 1)
        // and VideoR stands at 237. VideoL covers y 5 to 312, the row of VideoB.
        const Row rows[] = {
            {"Label1", {6, 325, 59, 14}},      {"PhotoPanel", {248, 0, 228, 315}},
            {"Image1", {0, 8, 228, 303}},      {"Panel1", {24, 40, 185, 113}},
            {"Image2", {80, 8, 105, 105}},     {"VideoPanel", {8, 0, 228, 316}},
            {"AVCapture1", {-8, 8, 404, 303}}, {"PL", {114, 90, 1, 95}},
            {"PR", {6, 230, 215, 1}},          {"PT", {31, 23, 166, 1}},
            {"PB", {50, 120, 129, 1}},         {"Pb1", {50, 160, 129, 1}},
            {"Pl1", {85, 110, 1, 25}},         {"Pl2", {143, 110, 1, 25}},
            {"BitBtn1", {248, 320, 67, 25}},   {"BitBtn2", {320, 320, 70, 25}},
            {"BitBtn3", {400, 320, 70, 25}},   {"Edit1", {72, 320, 166, 24}},
            {"VideoL", {6, 5, 1, 308}},        {"VideoB", {7, 312, 230, 1}},
            {"VideoR", {237, 5, 1, 308}},      {"VideoT", {7, 5, 230, 1}},
            {"PhotoT", {247, 5, 230, 1}},      {"PhotoR", {477, 5, 1, 308}},
            {"PhotoL", {246, 5, 1, 308}},      {"PhotoB", {247, 312, 230, 1}},
        };
        // A failed comparison leaves the whole function, so the first wrong control hides any
        // later ones.
        for (const Row& r : rows) {
            auto* w = main_->findChild<QWidget*>(QString::fromLatin1(r.name));
            QVERIFY2(w, r.name);
            QCOMPARE(w->geometry(), r.rect);
        }
        QCOMPARE(main_->windowTitle(), QStringLiteral("Vantrel V11年6月15日  "));
        // The frame geometry includes what the window manager draws around the window, unlike the
        // client size.
        QCOMPARE(main_->frameGeometry().size(), vantrel::app::kOuterSize);
        QVERIFY(!main_->windowFlags().testFlag(Qt::WindowCloseButtonHint));
        QVERIFY(!main_->windowFlags().testFlag(Qt::WindowMinimizeButtonHint));
        QVERIFY(!main_->windowFlags().testFlag(Qt::WindowMaximizeButtonHint));
        QCOMPARE(main_->nameLabel()->text(), QStringLiteral("文件名称"));
        QCOMPARE(main_->nameBox()->palette().color(QPalette::Text), QColor(Qt::blue));
        QCOMPARE(main_->nameBox()->font().pixelSize(), 16);
        QCOMPARE(main_->takeButton()->font().pixelSize(), 14);
        QCOMPARE(main_->takeButton()->iconSize(), QSize(16, 16));
        // value(0) yields an invalid size when the icon is empty, so a missing icon fails the
        // comparison instead of reading past the list.
        QCOMPARE(main_->windowIcon().availableSizes().value(0), QSize(72, 72));
    }

    void startStateAndFirstShow() {
        QVERIFY(!main_->takeButton()->isEnabled());
        QVERIFY(!main_->saveButton()->isEnabled());
        QVERIFY(main_->exitButton()->isEnabled());
        QVERIFY(main_->nameBox()->text().isEmpty());
        QVERIFY(!control("Panel1")->isVisible());
        QVERIFY(main_->photoPicture()->picture().isNull());
        QVERIFY(!guidesVisible());
        for (const char* line : {"PhotoL", "PhotoR", "PhotoT", "PhotoB"})
            QCOMPARE(control<vantrel::app::Panel>(line)->colour(), QColor(150, 150, 150));
        QCOMPARE(control<vantrel::app::Panel>("VideoL")->colour(), QColor(200, 200, 200));
        QVERIFY(main_->nameStripItem()->isChecked());
        // The video frame is blue before any source runs.
        const QImage shot = main_->videoWindow()->grab().toImage();
        QCOMPARE(shot.pixelColor(shot.width() / 2, shot.height() / 2), QColor(Qt::blue));
        // Centred on the virtual desktop.
        const QRect desktop = main_->screen()->virtualGeometry();
        // The outer size is written out as 493 by 406, and integer division rounds down: a desktop
        // of 1280 by 1024 gives (393, 309).
        QCOMPARE(main_->frameGeometry().topLeft(),
                 QPoint((desktop.width() - 493) / 2, (desktop.height() - 406) / 2));
    }

    void menuTree() {
        const QList<QAction*> top = main_->menuBar()->actions();
        QCOMPARE(top.size(), 2);
        QCOMPARE(top[0]->text(), QStringLiteral("视频来源"));
        QCOMPARE(top[1]->text(), QStringLiteral("设置"));
        const QList<QAction*> items = main_->settingsMenu()->actions();
        QCOMPARE(items.size(), 4);
        QCOMPARE(items[0]->text(), QStringLiteral("文件保存路径"));
        QCOMPARE(items[1]->text(), QStringLiteral("照片标记"));
        QVERIFY(items[2]->isSeparator());
        QCOMPARE(items[3]->text(), QStringLiteral("网络参数设置"));
        // With no camera and no configured source the source menu is empty.
        QVERIFY(main_->sourceMenu()->actions().isEmpty());
        // Clicking the photo mark never clears it.
        main_->nameStripItem()->trigger();
        main_->nameStripItem()->trigger();
        QVERIFY(main_->nameStripItem()->isChecked());
    }

    void guidesFollowThePointer() {
        QWidget* surface = main_->surface();
        auto moveTo = [&](QWidget* w, QPoint p) {
            // The events are processed before returning, so a check that follows sees the effect
            // of the move.
            QTest::mouseMove(w, p);
            QCoreApplication::processEvents();
        };
        const QPoint bare(2, 200);
        // Proves that no child covers the point, so a move there reaches the surface itself.
        QVERIFY(!surface->childAt(bare));
        // A disabled take button shows nothing.
        moveTo(main_->takeButton(), {30, 12});
        QVERIFY(!guidesVisible());
        main_->takeButton()->setEnabled(true);
        // A different point from the one above, so the pointer really moves again now that the
        // button is enabled.
        moveTo(main_->takeButton(), {34, 14});
        QVERIFY(guidesVisible());
        // Other controls neither show nor hide them.
        moveTo(main_->nameBox(), {10, 10});
        moveTo(main_->saveButton(), {10, 10});
        moveTo(main_->nameLabel(), {5, 5});
        moveTo(main_->videoWindow(), {100, 100});
        // One check covers all four moves: had any of them hidden the guides, nothing since would
        // have shown them again.
        QVERIFY(guidesVisible());
        moveTo(surface, bare);
        QVERIFY(!guidesVisible());
        moveTo(main_->exitButton(), {10, 10});
        QVERIFY(!guidesVisible());
    }

    void guidesAreShownAndHiddenInTheirOrder() {
        QStringList shown;
        for (QWidget* g : main_->guides()) shown << g->objectName();
        // The list comparison is sensitive to order. The extra parentheses keep the macro from
        // splitting the braced list at its commas.
        QCOMPARE(shown, (QStringList{"PB", "Pb1", "PL", "Pl1", "Pl2", "PR", "PT"}));
    }

    void focusOrder() {
        // Focus arrives with window activation, some time after the window is exposed, hence the
        // polling. The cast gives both sides the same type, which QCOMPARE needs.
        QTRY_COMPARE(QApplication::focusWidget(), static_cast<QWidget*>(main_->videoWindow()));
        main_->takeButton()->setEnabled(true);
        // Starting from the video window, four Tab presses go once round the chain and end where
        // they began.
        const QList<QWidget*> expected = {main_->takeButton(), main_->exitButton(),
                                          main_->nameBox(), main_->videoWindow()};
        for (QWidget* w : expected) {
            QTest::keyClick(QApplication::focusWidget(), Qt::Key_Tab);
            QCOMPARE(QApplication::focusWidget(), w);  // the disabled save button is passed over
        }
        // Sweeps every child, so a new widget that accepts focus, even one Qt creates inside
        // another, fails here by name unless it is added to the list.
        for (QWidget* w : main_->findChildren<QWidget*>())
            if (w->focusPolicy() != Qt::NoFocus)
                QVERIFY2(w == main_->videoWindow() || w == main_->takeButton() ||
                             w == main_->saveButton() || w == main_->exitButton() ||
                             w == main_->nameBox(),
                         qPrintable(w->objectName()));
    }

    void smallerWindowScrolls() {
        auto* area = main_->findChild<QScrollArea*>();
        main_->resize(300, 200);
        QTRY_VERIFY(area->horizontalScrollBar()->isVisible());
        QVERIFY(area->verticalScrollBar()->isVisible());
        // The contents scroll and are not laid out anew: the button still ends at x 315, beyond
        // the 300 pixel window.
        QCOMPARE(main_->takeButton()->geometry(), QRect(248, 320, 67, 25));
        main_->resize(800, 600);
        QTRY_VERIFY(!area->horizontalScrollBar()->isVisible());
    }

    void exitClosesTheWindow() {
        main_->exitButton()->click();
        // click() runs its handlers before returning, so no waiting is needed. main_ still owns
        // the closed window, and cleanup() deletes it.
        QVERIFY(!main_->isVisible());
    }
};

// Written out so that capture is initialised after the application object exists and before init()
// builds the first window. The exit status is nonzero when a test fails.
int main(int argc, char** argv) {
    QApplication app(argc, argv);
    vantrel::capture::initialise();
    MainWindowTest test;
    return QTest::qExec(&test, argc, argv);
}

#include "main_window_test.moc"
