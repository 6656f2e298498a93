// SPDX-License-Identifier: MIT
#include <QAccessible>
#include <QApplication>
#include <QGroupBox>
#include <QLabel>
#include <QLineEdit>
#include <QPushButton>
#include <QTimer>
#include <QWindow>
#include <QtTest>

#include "settings/dialogs/folder_chooser.h"
#include "settings/dialogs/network_dialog.h"
#include "store_support.h"

using namespace vantrel::settings;
using namespace vantrel::settings::test;

namespace {

const Deployment kDefaults = networkDefaults();
// Server and user differ from the deployment's values, so a test can tell which of the two a
// dialog shows. Tests also compare the file with these bytes to prove that nothing was written.
const QByteArray kStored = kHeader +
                           "[HKEY_CURRENT_USER\\software\\Info]\n"
                           "\"fip\"=\"stored ip\"\n\"fuser\"=\"stored user\"\n";

// Runs f on the file dialog once it is up (bounded: the browser runs its own modal loop).
void onFileDialog(std::function<void(QFileDialog*)> f) {
    // The timer has no parent and outlives this function, which returns before the caller opens
    // the dialog; it deletes itself once it has finished.
    auto* poll = new QTimer;
    // Shared, because the lambda that counts is copied into the connection and cannot change its
    // own captures.
    auto tries = std::make_shared<int>(0);
    QObject::connect(poll, &QTimer::timeout, [poll, tries, f] {
        // Finds only a dialog drawn by Qt, which is why the callers pass DontUseNativeDialog.
        auto* dialog = qobject_cast<QFileDialog*>(QApplication::activeModalWidget());
        // 500 ticks of 10 ms give up after about five seconds. f is then not called at all, so a
        // caller that depends on it has to check for itself that it ran.
        if (!dialog && ++*tries < 500) return;
        // Stopped before f runs, so that events handled inside f cannot bring another tick and a
        // second call.
        poll->stop();
        poll->deleteLater();
        if (dialog) f(dialog);
    });
    poll->start(10);
}

}  // namespace

// Drives the network dialog and the folder chooser with clicks and keys, then compares the record
// in memory with the store file. The two can differ after a failed write, so most checks look at
// both. Qt Test runs init() and cleanup() around each test function and each data row, while the
// members live on through all of them; whatever a test changes in them has to be reset in init().
class DialogsTest : public QObject {
    Q_OBJECT

private slots:
    void init() {
        resetStore();
        settings_ = UserSettings{};
        main_.setGeometry(100, 100, 800, 600);
        main_.show();
    }
    // Runs after a failed test too. The count has to be back at 0 whichever way a test went,
    // including the ones where writing fails.
    void cleanup() { QCOMPARE(openKeys_.count(), 0); }

    void networkDialogLayout() {
        NetworkDialog form(&main_, kDefaults, settings_);
        QCOMPARE(form.windowTitle(), QStringLiteral("网络设置"));
        QCOMPARE(form.size(), QSize(368, 130));
        // Equal minimum and maximum sizes keep the user from resizing the dialog.
        QCOMPARE(form.minimumSize(), form.maximumSize());
        QCOMPARE(form.font().family(), QStringLiteral("宋体"));
        QCOMPARE(form.font().pixelSize(), 13);
        // geometry() is relative to a widget's own parent, so moving a control into another parent
        // changes the numbers expected here.
        const std::tuple<QWidget*, QRect, QString> controls[] = {
            {form.GroupBox1, {8, 8, 353, 81}, "网络参数"},
            {form.Label1, {16, 20, 65, 13}, "服务器地址"},
            {form.Label2, {40, 52, 39, 13}, "用户名"},
            {form.Label3, {216, 52, 26, 13}, "密码"},
            {form.Edit1, {88, 16, 249, 21}, "127.0.0.1"},
            {form.Edit2, {88, 48, 105, 21}, "deploy"},
            {form.Edit3, {248, 48, 89, 21}, "deploy pw"},
            {form.BitBtn1, {8, 96, 75, 25}, "设置"},
            {form.BitBtn2, {88, 96, 75, 25}, "返回"},
        };
        for (const auto& [widget, geometry, text] : controls) {
            QCOMPARE(widget->geometry(), geometry);
            QString shown;
            if (auto* g = qobject_cast<QGroupBox*>(widget)) shown = g->title();
            if (auto* l = qobject_cast<QLabel*>(widget)) shown = l->text();
            if (auto* e = qobject_cast<QLineEdit*>(widget)) shown = e->text();
            if (auto* b = qobject_cast<QPushButton*>(widget)) {
                shown = b->text();
                // QDialog makes its push buttons autoDefault unless told otherwise, and Enter in
                // an edit would then press one. leavingStoresNothingAndKeepsTheTexts depends on
                // this being off.
                QVERIFY(!b->isDefault() && !b->autoDefault());
            }
            QCOMPARE(shown, text);
        }
        QCOMPARE(form.Edit1->displayText(), QStringLiteral("127.0.0.1"));
        // text() returns the real value while displayText() is masked, for the user name as well
        // as the password: "deploy" shows six asterisks, "deploy pw" nine.
        QCOMPARE(form.Edit2->displayText(), QStringLiteral("******"));
        QCOMPARE(form.Edit3->displayText(), QStringLiteral("*********"));
        // Edit1 stands at both ends to close the ring, so the six entries make five steps.
        QWidget* order[] = {form.Edit1,   form.Edit2,   form.Edit3,
                            form.BitBtn1, form.BitBtn2, form.Edit1};
        // The focus chain also runs through widgets that take no focus, such as labels; these are
        // skipped to find where Tab would land.
        for (int i = 0; i + 1 < 6; ++i) {
            QWidget* next = order[i]->nextInFocusChain();
            while (next->focusPolicy() == Qt::NoFocus) next = next->nextInFocusChain();
            QCOMPARE(next, order[i + 1]);
        }
    }

    // "设置" stores the edits' texts (never loaded from the store) with the photo folder unchanged.
    void setStoresAllFourAndCloses() {
        writeFile(storeFilePath(), kStored);
        settings_ = readUserSettings();
        // Changed in memory only. As the store read back below holds "/photos" too, the button
        // writes the whole record and not just the three edits.
        settings_.photoFolder = "/photos";
        NetworkDialog form(&main_, kDefaults, settings_);
        // show() returns at once, unlike exec(), so the test can click straight away.
        form.show();
        QCOMPARE(form.Edit2->text(), QStringLiteral("deploy"));
        QTest::mouseClick(form.BitBtn1, Qt::LeftButton);
        QVERIFY(!form.isVisible());
        const UserSettings expected{"127.0.0.1", "deploy", "deploy pw", "/photos"};
        QVERIFY(settings_ == expected);
        QVERIFY(readUserSettings() == expected);
    }

    // "返回", the close box, Esc and Enter store nothing; the typed texts stay for next time.
    void leavingStoresNothingAndKeepsTheTexts() {
        writeFile(storeFilePath(), kStored);
        NetworkDialog form(&main_, kDefaults, settings_);
        int opened = 0;
        // exec() blocks until the form is closed, so the action is queued first and runs inside
        // exec()'s own event loop. Each action therefore has to end by closing the form.
        auto leave = [&](auto how) {
            QTimer::singleShot(0, &form, [&, how] {
                ++opened;
                how();
            });
            form.exec();
        };
        leave([&] {
            form.Edit1->setFocus();
            form.Edit1->selectAll();
            QTest::keyClicks(form.Edit1, "typed");
            QTest::keyClick(form.Edit1, Qt::Key_Return);
            QTest::keyClick(form.Edit1, Qt::Key_Escape);
            // A plain QDialog closes on Esc; this one has to stay open after both keys.
            QVERIFY(form.isVisible());
            QTest::mouseClick(form.BitBtn2, Qt::LeftButton);
        });
        QCOMPARE(form.Edit1->text(), QStringLiteral("typed"));
        // The same form object is opened again, and its edits still hold the text typed the first
        // time.
        leave([&] {
            QCOMPARE(form.Edit1->text(), QStringLiteral("typed"));
            form.close();
        });
        // The checks inside the actions count only if the actions ran, hence the counter.
        QCOMPARE(opened, 2);
        QVERIFY(!form.isVisible());
        QCOMPARE(readFile(storeFilePath()), kStored);
        QVERIFY(settings_ == UserSettings{});
    }

    // The two rows fail at different steps: the first cannot create the key at all, the second
    // gets that far and fails at the first value, 'fip'.
    void writeFailureKeepsTheDialogOpen_data() {
        QTest::addColumn<bool>("readOnly");  // else a file stands where the store's folder goes
        QTest::addColumn<QString>("error");
        QTest::newRow("no folder for the store") << false << "Failed to create key Info";
        // An administrator's way to lock a station's settings.
        QTest::newRow("a read-only store") << true << "Failed to set data for 'fip'";
    }

    // A failed store is reported; the dialog stays open with the record already changed.
    void writeFailureKeepsTheDialogOpen() {
        QFETCH(bool, readOnly);
        QFETCH(QString, error);
        if (readOnly) {
            writeFile(storeFilePath(), kStored);
            // The mode is set after the content is written, since 0400 takes away the right to
            // write.
            setMode(storeFilePath(), 0400);
        } else {
            writeFile(QFileInfo(storeFilePath()).absolutePath(), "in the way");
        }
        QStringList reported;
        vantrel::setErrorReporter([&](const QString& text) { reported << text; });
        NetworkDialog form(&main_, kDefaults, settings_);
        form.show();
        QTest::mouseClick(form.BitBtn1, Qt::LeftButton);
        // Taken back before the first check: a failing QCOMPARE returns from the function, and the
        // reporter would be left holding a reference to a local list.
        vantrel::setErrorReporter({});
        QCOMPARE(reported, QStringList{error});
        QVERIFY(form.isVisible());
        QVERIFY(settings_ == (UserSettings{"127.0.0.1", "deploy", "deploy pw", ""}));
        if (readOnly) {
            QCOMPARE(readFile(storeFilePath()), kStored);
            // Equal content alone would not show that the file was left alone, because a fresh
            // file put in its place could have another mode.
            QCOMPARE(modeOf(storeFilePath()), mode_t(0400));
        }
    }

    // A read-only store fails the folder chooser's write too and stays as it was; the folder
    // chosen is in use all the same.
    void chooserKeepsAReadOnlyStore() {
        writeFile(storeFilePath(), kStored);
        setMode(storeFilePath(), 0400);
        const QString root = qEnvironmentVariable("VANTREL_TEST_ROOT", QDir::tempPath());
        QDir().mkpath(root + "/照片");
        QString photoDir = "/old/";
        onFileDialog([&](QFileDialog* dialog) {
            dialog->setDirectory(root + "/照片");
            // QFileDialog's own accept() is protected, but QDialog's is public; calling through
            // the base still reaches the override.
            static_cast<QDialog*>(dialog)->accept();
        });
        // The chooser lets the exception out to its caller, whereas the dialog's button passes the
        // failure to the error reporter.
        QCOMPARE(errorOf([&] {
                     choosePhotoFolder(&main_, settings_, photoDir,
                                       QFileDialog::DontUseNativeDialog);
                 }),
                 QStringLiteral("Failed to set data for 'fip'"));
        QCOMPARE(photoDir, root + "/照片");
        QCOMPARE(readFile(storeFilePath()), kStored);
        QCOMPARE(modeOf(storeFilePath()), mode_t(0400));
    }

    // Centred on the main window the first time, then where it was closed, focus given back.
    void placementAndFocus() {
        NetworkDialog form(&main_, kDefaults, settings_);
        form.show();
        // The frame's size and place are settled only when the window is on screen, and the
        // comparison below uses both frames.
        QVERIFY(QTest::qWaitForWindowExposed(&form));
        // manhattanLength() adds both offsets: 2 pixels across and 2 down still pass, 3 and 2 do
        // not.
        QVERIFY(
            (form.frameGeometry().center() - main_.frameGeometry().center()).manhattanLength() <=
            4);
        QCOMPARE(form.focusWidget(), form.Edit1);
        // Moves the focus off the first edit, so that the check after reopening can tell a
        // restored focus from the initial one.
        form.Edit3->setFocus();
        // Moved the way the window manager moves it, not by the program.
        form.windowHandle()->setFramePosition(QPoint(30, 40));
        // The move goes through the window system and arrives later as an event, so the position
        // is polled.
        QTRY_COMPARE(form.pos(), QPoint(30, 40));
        const QPoint closedAt = form.pos();
        form.close();
        form.show();
        QCOMPARE(form.pos(), closedAt);
        QCOMPARE(form.focusWidget(), form.Edit3);
        form.close();
    }

    // Screen readers name each edit by its label; no edit cuts what is typed or pasted.
    void editsAreNamedByTheirLabelsAndTakeAnyLength() {
        NetworkDialog form(&main_, kDefaults, settings_);
        form.show();
        const std::pair<QLineEdit*, QString> edits[] = {
            {form.Edit1, "服务器地址"}, {form.Edit2, "用户名"}, {form.Edit3, "密码"}};
        const QString longText(40000, u'长');  // beyond the 32,767 of a default edit
        for (const auto& [edit, label] : edits) {
            // Qt owns the interface it returns; it must not be deleted here.
            QAccessibleInterface* accessible = QAccessible::queryAccessibleInterface(edit);
            QVERIFY(accessible);
            QCOMPARE(accessible->text(QAccessible::Name), label);
            edit->setText(longText);
            QCOMPARE(edit->text(), longText);
        }
        QTest::mouseClick(form.BitBtn1, Qt::LeftButton);
        QVERIFY(settings_ == (UserSettings{longText, longText, longText, ""}));
        // The long texts have to survive the store as well, so neither writing nor reading may cut
        // them.
        QVERIFY(readUserSettings() == settings_);
    }

    // "设置" sets a new password, also over one that is kept as stored because it could not be
    // unprotected.
    void setReplacesALockedPassword() {
        // The password field is empty and the fifth member carries the stored text with the reason
        // it is locked.
        settings_ = {"h", "u", "", "/p", LockedPassword{kProtectedMarker + "lost", "no key"}};
        writeUserSettings(settings_);
        NetworkDialog form(&main_, kDefaults, settings_);
        form.show();
        QTest::mouseClick(form.BitBtn1, Qt::LeftButton);
        // No locked password is given here, so the button has to clear that member as well as set
        // the new password.
        const UserSettings expected{"127.0.0.1", "deploy", "deploy pw", "/p"};
        QVERIFY(settings_ == expected);
        QVERIFY(readUserSettings() == expected);
    }

    // The paths are compared exactly, so the chosen folder is taken without a slash added at its
    // end. The root is the one pick that already ends in one.
    void chooseFolder_data() {
        QTest::addColumn<QString>("pick");  // "" cancels
        QTest::addColumn<bool>("applied");
        const QString root = qEnvironmentVariable("VANTREL_TEST_ROOT", QDir::tempPath());
        QDir().mkpath(root + "/照片");
        QTest::newRow("ordinary folder") << root + "/照片" << true;
        QTest::newRow("root of the file system") << QStringLiteral("/") << true;
        QTest::newRow("cancel") << QString() << false;
    }

    void chooseFolder() {
        QFETCH(QString, pick);
        QFETCH(bool, applied);
        writeFile(storeFilePath(), kStored);
        // Network values in memory are the deployment's defaults: they are stored too.
        settings_ = {"127.0.0.1", "deploy", "", "/old"};
        QString photoDir = "/old/";
        // onFileDialog gives up silently when no dialog appears; this flag turns that into a
        // failure.
        bool seen = false;
        onFileDialog([&](QFileDialog* dialog) {
            seen = true;
            QCOMPARE(dialog->windowTitle(), QStringLiteral("请选择照片路径"));
            QCOMPARE(dialog->fileMode(), QFileDialog::Directory);
            QVERIFY(dialog->testOption(QFileDialog::ShowDirsOnly));
            // The browser starts at the root although photoDir is "/old/".
            QCOMPARE(dialog->directory().absolutePath(), QStringLiteral("/"));
            if (pick.isEmpty()) {
                dialog->reject();
            } else {
                dialog->setDirectory(pick);
                static_cast<QDialog*>(dialog)->accept();
            }
        });
        choosePhotoFolder(&main_, settings_, photoDir, QFileDialog::DontUseNativeDialog);
        QVERIFY(seen);
        if (applied) {
            QCOMPARE(photoDir, pick);
            QVERIFY(settings_ == (UserSettings{"127.0.0.1", "deploy", "", pick}));
            QVERIFY(readUserSettings() == settings_);
        } else {
            QCOMPARE(photoDir, QStringLiteral("/old/"));
            QCOMPARE(settings_.photoFolder, QStringLiteral("/old"));
            QCOMPARE(readFile(storeFilePath()), kStored);
        }
    }

    // A folder that does not exist and an empty path are both ignored without an exception: the
    // folder in use, the record and the store stay as they were.
    void missingFolderChangesNothing() {
        writeFile(storeFilePath(), kStored);
        QString photoDir = "/old/";
        applyPhotoFolder("/nonexistent/gone", settings_, photoDir);
        applyPhotoFolder("", settings_, photoDir);
        QCOMPARE(photoDir, QStringLiteral("/old/"));
        QVERIFY(settings_.photoFolder.isEmpty());
        QCOMPARE(readFile(storeFilePath()), kStored);
    }

private:
    QWidget main_;
    // The dialogs change this object in place, which is how the tests see the effect of a click.
    UserSettings settings_;
    OpenKeys openKeys_;
};

// Creates the QApplication before the test object, as the QWidget member requires.
QTEST_MAIN(DialogsTest)
#include "dialogs_test.moc"
