// The upload's progress dialog: shown only for an upload that takes a while, never closable by
// the operator, always ending with the upload's outcome.
#include "app/upload_dialog.h"

#include <netinet/in.h>
#include <sys/socket.h>
#include <unistd.h>

#include <QTimer>
#include <QtTest>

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
