// SPDX-License-Identifier: MIT
// The upload's progress dialog: shown only for an upload that takes a while, never closable by
// the operator, taking no input meant for the window behind, always ending with the upload's
// outcome.
#include "app/upload_dialog.h"

#include <netinet/in.h>
#include <sys/socket.h>
#include <unistd.h>

#include <QPushButton>
#include <QTcpServer>
#include <QTcpSocket>
#include <QTimer>
#include <QtTest>
#include <cstdlib>

using namespace std::chrono_literals;
using vantrel::app::UploadDialog;
using vantrel::upload::UploadOutcome;
using vantrel::upload::UploadRequest;

namespace {

// A server that takes the connection and never says a word.
struct SilentServer {
    int fd = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
    quint16 port = 0;
    SilentServer() {
        sockaddr_in a{};
        a.sin_family = AF_INET;
        a.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
        socklen_t length = sizeof a;
        ::bind(fd, reinterpret_cast<sockaddr*>(&a), sizeof a);
        ::listen(fd, 4);
        ::getsockname(fd, reinterpret_cast<sockaddr*>(&a), &length);
        port = ntohs(a.sin_port);
    }
    ~SilentServer() { ::close(fd); }
};

UploadRequest request(quint16 port) {
    UploadRequest r;
    r.host = "127.0.0.1";
    r.port = port;
    r.user = "u";
    r.password = "p";
    r.localFile = QStringLiteral("/nonexistent/photo.jpg");
    r.remoteName = "photo.jpg";
    r.timeouts = {1000ms, 1500ms, 1000ms, 1000ms};
    return r;
}

}  // namespace

class UploadDialogTest : public QObject {
    Q_OBJECT

    // Watches for the dialog while an upload runs and tries to close it as an operator might.
    struct Watch {
        bool shown = false;
        QTimer timer;
        Watch() {
            QObject::connect(&timer, &QTimer::timeout, [this] {
                for (QWidget* w : QApplication::topLevelWidgets())
                    if (auto* d = qobject_cast<UploadDialog*>(w); d && d->isVisible()) {
                        shown = true;
                        QTest::keyClick(d, Qt::Key_Escape);
                        d->close();
                    }
            });
            timer.start(50);
        }
    };

private slots:
    void slowUploadShowsTheDialogUntilItEnds() {
        SilentServer server;
        Watch watch;
        QElapsedTimer clock;
        clock.start();
        QCOMPARE(UploadDialog::run(nullptr, request(server.port)), UploadOutcome::Failed);
        QVERIFY(watch.shown);
        QVERIFY(clock.elapsed() >= 1400);  // Esc and close did not end it early
        QVERIFY(clock.elapsed() < 10000);
    }

    void inputUnderTheDialogGoesNowhere() {
        // A real click through the X server while the upload runs: the wait holds it back, and
        // it meets the modal dialog, so the window behind never gets it, not even once the
        // upload has ended.
        QWidget window;
        window.resize(600, 400);
        QPushButton button(QStringLiteral("退出"), &window);
        button.setGeometry(10, 10, 80, 30);
        int clicks = 0;
        connect(&button, &QPushButton::clicked, [&clicks] { ++clicks; });
        window.show();
        QVERIFY(QTest::qWaitForWindowExposed(&window));
        QTcpServer server;
        QVERIFY(server.listen(QHostAddress::LocalHost));
        connect(&server, &QTcpServer::newConnection, &server, [&server] {
            QTcpSocket* peer = server.nextPendingConnection();
            QTimer::singleShot(1200, peer, &QTcpSocket::close);
        });
        auto click = [&button] {
            const QPoint at = button.mapToGlobal(button.rect().center());
            // std::system, not QProcess: the thread sanitizer cannot follow Qt's clone().
            const QByteArray command = QStringLiteral("xdotool mousemove %1 %2 click 1")
                                           .arg(at.x())
                                           .arg(at.y())
                                           .toLatin1();
            QVERIFY(std::system(command.constData()) == 0);
        };
        bool underDialog = false;
        QTimer::singleShot(800, &window, [&] {
            underDialog = QApplication::activeModalWidget() != nullptr;
            click();
        });
        QCOMPARE(UploadDialog::run(&window, request(server.serverPort())), UploadOutcome::Failed);
        QVERIFY(underDialog);
        QCoreApplication::processEvents();
        QCOMPARE(clicks, 0);
        // The same click now reaches the button.
        click();
        QTRY_COMPARE(clicks, 1);
    }

    void quickFailureShowsNoDialog() {
        quint16 closedPort;
        {
            SilentServer gone;
            closedPort = gone.port;
        }
        Watch watch;
        QCOMPARE(UploadDialog::run(nullptr, request(closedPort)), UploadOutcome::Failed);
        QVERIFY(!watch.shown);
    }
};

QTEST_MAIN(UploadDialogTest)
#include "upload_dialog_test.moc"
