// SPDX-License-Identifier: MIT
// The desktop conventions of the program's windows, on a real X server: Enter presses the
// focused button, the name box is named for screen readers, and the main window, the boxes and
// the network dialog open centred from their final size. Run without a window manager and
// under Openbox (with_openbox.sh), whose frames arrive only after a window is mapped.
#include <QAccessible>
#include <QAction>
#include <QApplication>
#include <QElapsedTimer>
#include <QLabel>
#include <QLineEdit>
#include <QMessageBox>
#include <QProcess>
#include <QPushButton>
#include <QScreen>
#include <QTimer>
#include <QWindow>
#include <QtTest>
#include <functional>

#include "app/button_keys.h"
#include "app/main_window.h"
#include "app/message_boxes.h"
#include "capture/initialise.h"
#include "settings/dialogs/network_dialog.h"
#include "settings/user_settings.h"

using vantrel::app::MainWindow;

namespace {

// Runs f once on the next modal window to appear (the box or dialog a call is about to open);
// what f leaves open (a failed check) is closed after it. Bounded: gives up after 5 s.
void onModal(const std::function<void(QWidget*)>& f) {
    auto* poll = new QTimer;
    QObject::connect(poll, &QTimer::timeout, [poll, f, tries = 0]() mutable {
        QWidget* modal = QApplication::activeModalWidget();
        if ((!modal || !modal->isVisible()) && ++tries < 250) return;
        poll->stop();
        poll->deleteLater();
        if (!modal) return;
        f(modal);
        if (auto* dialog = qobject_cast<QDialog*>(modal); dialog && dialog->isVisible())
            dialog->done(QDialog::Rejected);
    });
    poll->start(20);
}

QAbstractButton* buttonNamed(QWidget* window, const QString& text) {
    for (auto* b : window->findChildren<QAbstractButton*>())
        if (b->text() == text) return b;
    return nullptr;
}

void pressEnterOn(QWidget* w, Qt::KeyboardModifiers modifiers = Qt::NoModifier) {
    w->setFocus();
    QTest::keyClick(w, modifiers & Qt::KeypadModifier ? Qt::Key_Enter : Qt::Key_Return, modifiers);
}

// How far a window's outer rectangle is from being centred on area (0 when centred, allowing
// the half pixel an odd difference leaves).
int offCentre(const QWidget* w, const QRect& area) {
    const QRect outer = w->frameGeometry();
    const int dx = 2 * (outer.x() - area.x()) - (area.width() - outer.width());
    const int dy = 2 * (outer.y() - area.y()) - (area.height() - outer.height());
    return std::max(std::abs(dx), std::abs(dy)) / 2;
}

const QString kLongText = QStringLiteral("文件【") + QString(120, QChar(u'长')) +
                          QStringLiteral(".jpg】已存在，是否覆盖?");

}  // namespace

class ConventionsTest : public QObject {
    Q_OBJECT

    vantrel::settings::UserSettings settings_;
    std::unique_ptr<MainWindow> main_;
    const bool framed_ = qEnvironmentVariableIsSet("VANTREL_WINDOW_MANAGER");

    // Under a window manager, waits for the frame: the centring must hold with it.
    bool frameKnown(QWidget* w) const {
        return !framed_ ||
               QTest::qWaitFor([w] { return !w->windowHandle()->frameMargins().isNull(); }, 5000);
    }

    QRect screenArea() const { return QApplication::primaryScreen()->availableGeometry(); }

    // Each kind of box with a wrapping text: its outer rectangle, centred on the screen, as
    // soon as it is up and again once the window manager's frame is known.
    void checkBoxesCentred() {
        const std::function<void()> boxes[] = {
            [] { vantrel::app::showInformation(nullptr, kLongText); },
            [] { vantrel::app::confirm(nullptr, kLongText); },
            [] { vantrel::app::showStandardError(kLongText); },
            [] { vantrel::app::showInformation(nullptr, QStringLiteral("请输入文件名称！")); },
        };
        for (const auto& open : boxes) {
            bool centred = false;
            onModal([&](QWidget* box) {
                QVERIFY(frameKnown(box));
                QTRY_COMPARE_WITH_TIMEOUT(offCentre(box, screenArea()), 0, 4000);
                centred = true;
                box->close();
            });
            open();
            QVERIFY(centred);
        }
    }

    void checkNetworkDialogCentredOnTheMainWindow() {
        main_ = std::make_unique<MainWindow>(vantrel::settings::Deployment{}, settings_);
        main_->show();
        QVERIFY(QTest::qWaitForWindowExposed(main_.get()));
        QVERIFY(frameKnown(main_.get()));
        // The main window itself: the design's outer size, centred on the desktop.
        const QRect desktop = QApplication::primaryScreen()->virtualGeometry();
        QTRY_COMPARE(main_->frameGeometry().size(), vantrel::app::kOuterSize);
        QTRY_COMPARE(offCentre(main_.get(), desktop), 0);
        bool checked = false;
        onModal([&](QWidget* dialog) {
            QCOMPARE(dialog, &main_->networkDialog());
            QVERIFY(frameKnown(dialog));
            QTRY_COMPARE_WITH_TIMEOUT(offCentre(dialog, main_->frameGeometry()), 0, 4000);
            checked = true;
            dialog->close();
        });
        main_->networkSettingsItem()->trigger();
        QVERIFY(checked);
        main_.reset();
    }

private slots:
    void initTestCase() {
        vantrel::capture::initialise();
        qApp->installEventFilter(new vantrel::app::ButtonKeys(qApp));
    }

    void enterPressesTheFocusedButton() {
        // The boxes: Enter takes the focused button, also where another is the default.
        struct Case {
            std::function<bool()> open;
            QString press;
            bool answer;
            Qt::KeyboardModifiers modifiers;
        };
        const Case cases[] = {
            {[] { return vantrel::app::confirm(nullptr, QStringLiteral("覆盖?")); }, "&No", false,
             Qt::NoModifier},
            {[] { return vantrel::app::confirm(nullptr, QStringLiteral("覆盖?")); }, "&Yes", true,
             Qt::KeypadModifier},
            {[] {
                 vantrel::app::showInformation(nullptr, QStringLiteral("上传失败!"));
                 return true;
             },
             "OK", true, Qt::NoModifier},
        };
        for (const Case& c : cases) {
            bool pressed = false;
            onModal([&](QWidget* box) {
                pressEnterOn(buttonNamed(box, c.press), c.modifiers);
                pressed = !box->isVisible();
                if (!pressed) box->close();
            });
            QCOMPARE(c.open(), c.answer);
            QVERIFY2(pressed, qPrintable(c.press));
        }

        // The network dialog's buttons: "返回" closes, "设置" stores and closes.
        vantrel::settings::Deployment defaults;
        defaults.server = QStringLiteral("127.0.0.1");
        MainWindow main{defaults, settings_};
        vantrel::settings::NetworkDialog& networkDialog = main.networkDialog();
        main.show();
        QVERIFY(QTest::qWaitForWindowExposed(&main));
        for (QPushButton* b : {networkDialog.BitBtn2, networkDialog.BitBtn1}) {
            bool closed = false;
            onModal([&](QWidget* dialog) {
                pressEnterOn(b);
                closed = !dialog->isVisible();
                if (!closed) dialog->close();
            });
            main.networkSettingsItem()->trigger();
            QVERIFY2(closed, qPrintable(b->text()));
        }
        QCOMPARE(vantrel::settings::readUserSettings().server, QStringLiteral("127.0.0.1"));

        // Enter in the name box presses nothing; a held Enter presses once, Ctrl+Enter not at
        // all; on "退出" it closes the window.
        main.saveButton()->disconnect(&main);
        main.saveButton()->setEnabled(true);
        int presses = 0;
        connect(main.saveButton(), &QPushButton::clicked, [&presses] { ++presses; });
        pressEnterOn(main.nameBox());
        QCOMPARE(presses, 0);
        pressEnterOn(main.saveButton());
        QCOMPARE(presses, 1);
        QKeyEvent held(QEvent::KeyPress, Qt::Key_Return, Qt::NoModifier, QString(), true);
        QApplication::sendEvent(main.saveButton(), &held);
        pressEnterOn(main.saveButton(), Qt::ControlModifier);
        QCOMPARE(presses, 1);
        pressEnterOn(main.exitButton());
        QVERIFY(!main.isVisible());
    }

    void nameBoxIsNamedByItsLabel() {
        MainWindow main{vantrel::settings::Deployment{}, settings_};
        QAccessibleInterface* edit = QAccessible::queryAccessibleInterface(main.nameBox());
        QVERIFY(edit);
        QCOMPARE(edit->text(QAccessible::Name), QStringLiteral("文件名称"));
        QCOMPARE(edit->text(QAccessible::Name), main.nameLabel()->text());
    }

    // Ctrl+V in the name box does not wait for a clipboard owner that never answers; a paste
    // goes in at the cursor, whole, while a hand-over replaces the box's text.
    void nameBoxPasteWaitsForNoOwner() {
        QProcess owner;
        owner.setProcessChannelMode(QProcess::ForwardedErrorChannel);
        owner.start("/usr/bin/python3",
                    {VANTREL_SOURCE_DIR "/tests/clipboard/scripted_owner.py", "--silent"});
        QVERIFY(owner.waitForReadyRead(10000));
        QCOMPARE(owner.readLine().trimmed(), "owner");
        MainWindow main{vantrel::settings::Deployment{}, settings_};
        main.show();
        QVERIFY(QTest::qWaitForWindowExposed(&main));
        QElapsedTimer pasting;
        pasting.start();
        QTest::keyClick(main.nameBox(), Qt::Key_V, Qt::ControlModifier);
        QVERIFY2(pasting.elapsed() < 1000, qPrintable(QString::number(pasting.elapsed())));

        QProcess xclip;
        xclip.start("xclip", {"-quiet", "-selection", "clipboard"});
        QVERIFY(xclip.waitForStarted(10000));
        xclip.write(QStringLiteral("photo张三").toUtf8());
        xclip.closeWriteChannel();
        QTRY_COMPARE_WITH_TIMEOUT(main.nameBox()->text(), QStringLiteral("张三"), 10000);
        main.nameBox()->setCursorPosition(1);
        QTest::keyClick(main.nameBox(), Qt::Key_V, Qt::ControlModifier);
        QTRY_COMPARE_WITH_TIMEOUT(main.nameBox()->text(), QStringLiteral("张photo张三三"), 10000);
        for (QProcess* p : {&xclip, &owner}) {
            p->kill();  // by its PID
            p->waitForFinished(10000);
        }
    }

    void centredFromTheFinalSize() {
        checkBoxesCentred();
        checkNetworkDialogCentredOnTheMainWindow();
    }

    // A busy window manager frames a window seconds after it is shown: here Openbox starts
    // only after the main window and the network dialog are up, and adopts them.
    void centredWhenTheFrameArrivesLate() {
        if (framed_) QSKIP("needs a display without a window manager");
        MainWindow main{vantrel::settings::Deployment{}, settings_};
        main.show();
        QVERIFY(QTest::qWaitForWindowExposed(&main));
        QProcess openbox;
        bool checked = false;
        onModal([&](QWidget* dialog) {
            QTest::qWait(3500);
            openbox.start(QStringLiteral("openbox"), {QStringLiteral("--sm-disable")});
            QVERIFY(openbox.waitForStarted(5000));
            QVERIFY(QTest::qWaitFor(
                [dialog] { return !dialog->windowHandle()->frameMargins().isNull(); }, 10000));
            QTRY_COMPARE_WITH_TIMEOUT(main.frameGeometry().size(), vantrel::app::kOuterSize, 4000);
            QTRY_COMPARE_WITH_TIMEOUT(
                offCentre(&main, QApplication::primaryScreen()->virtualGeometry()), 0, 4000);
            QTRY_COMPARE_WITH_TIMEOUT(offCentre(dialog, main.frameGeometry()), 0, 4000);
            checked = true;
            dialog->close();
        });
        main.networkSettingsItem()->trigger();
        openbox.terminate();
        QVERIFY(openbox.waitForFinished(5000));
        QVERIFY(checked);
    }
};

QTEST_MAIN(ConventionsTest)
#include "conventions_test.moc"
