// SPDX-License-Identifier: MIT
#include <QSignalSpy>
#include <QtTest>

#include "capture/devices.h"
#include "capture/filtergraph.h"
#include "fake_camera.h"

using namespace vantrel::capture;
using fake_camera::Camera;

namespace {

Camera camera(const QString& name, const QString& path) {
    return {name, path, QStringLiteral("video/x-raw,format=YUY2,width=640,height=480"),
            QStringLiteral("videotestsrc"), false};
}

QStringList names(const VideoDeviceList& list) {
    QStringList out;
    for (int i = 0; i < list.count(); ++i) out << list.FriendlyName(i);
    return out;
}

}  // namespace

class HotplugTest : public QObject {
    Q_OBJECT
private slots:
    void initTestCase() { initialise(); }
    void cleanup() { fake_camera::plug({}); }

    void camerasComeGoAndComeBackUnderTheirOwnEntries() {
        const Camera a = camera("Cam A", "/dev/video0");
        const Camera b = camera("Cam B", "/dev/video2");
        Camera twice = camera("Twice", "/dev/video4");
        twice.bothProviders = true;
        fake_camera::plug({a});
        VideoDeviceList list(QList<SourceSpec>{{"Test", "videotestsrc"}});
        QSignalSpy added(&list, &VideoDeviceList::sourceAdded);
        QSignalSpy changed(&list, &VideoDeviceList::availabilityChanged);
        QCOMPARE(names(list), QStringList({"Cam A", "Test"}));

        // Plugged in while running: appended, after the configured source in the list (the
        // menu places it); one camera seen through two providers is one entry.
        fake_camera::plug({a, b, twice});
        QTRY_COMPARE(added.count(), 2);
        QCOMPARE(names(list), QStringList({"Cam A", "Test", "Cam B", "Twice"}));
        QVERIFY(list.isCamera(2) && list.isAvailable(2));
        QVERIFY(!list.isCamera(1));
        QCOMPARE(list.MonikerAt(2)->identity(), QStringLiteral("path:/dev/video2"));

        // Unplugged: the entry stays, unavailable, and finds no device.
        fake_camera::plug({b, twice});
        QTRY_COMPARE(changed.count(), 1);
        QCOMPARE(changed.at(0), QVariantList({0, false}));
        QVERIFY(!list.isAvailable(0));
        QVERIFY(!list.MonikerAt(0));
        QCOMPARE(list.count(), 4);

        // Back: the same entry again, no new one.
        fake_camera::plug({a, b, twice});
        QTRY_COMPARE(changed.count(), 2);
        QCOMPARE(changed.at(1), QVariantList({0, true}));
        QVERIFY(list.MonikerAt(0).has_value());
        QCOMPARE(list.count(), 4);
        QCOMPARE(added.count(), 2);
        QCOMPARE(list.indexOfIdentity(QStringLiteral("path:/dev/video4")), 3);
    }

    void aListGoneBeforeItsChangeArrivesIsNotTouched() {
        fake_camera::plug({});
        {
            VideoDeviceList list(QList<SourceSpec>{});
            fake_camera::plug({camera("Late", "/dev/video8")});
        }
        // The queued change had nobody to reach; nothing may crash while it is dropped.
        QTest::qWait(50);
    }
};

QTEST_GUILESS_MAIN(HotplugTest)
#include "hotplug_test.moc"
