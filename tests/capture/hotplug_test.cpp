// SPDX-License-Identifier: MIT
#include <QSignalSpy>
#include <QtTest>

#include "capture/initialise.h"
#include "capture/video_sources.h"
#include "fake_camera.h"

using namespace vantrel::capture;
using fake_camera::Camera;

namespace {

Camera camera(const QString& name, const QString& path) {
    return {name, path, QStringLiteral("video/x-raw,format=YUY2,width=640,height=480"),
            QStringLiteral("videotestsrc"), false};
}

QStringList names(const VideoSourceList& list) {
    QStringList out;
    for (int i = 0; i < list.count(); ++i) out << list.displayName(i);
    return out;
}

// A camera whose element can be told by its name.
Camera labelled(
    const QString& name, const QString& path, const QString& label,
    const QString& caps = QStringLiteral("video/x-raw,format=YUY2,width=640,height=480")) {
    Camera c{name, path, caps, QStringLiteral("videotestsrc name=") + label};
    c.serial = label;
    return c;
}

// The label of the camera entry i opens; empty when it finds none.
QString opens(const VideoSourceList& list, int i) {
    const std::optional<VideoSource> source = list.sourceAt(i);
    if (!source) return {};
    GstElement* bin = GST_ELEMENT(gst_object_ref_sink(source->createElement(nullptr)));
    QString label;
    GstIterator* it = gst_bin_iterate_elements(GST_BIN(bin));
    GValue item = G_VALUE_INIT;
    while (gst_iterator_next(it, &item) == GST_ITERATOR_OK) {
        gchar* name = gst_object_get_name(GST_OBJECT(g_value_get_object(&item)));
        if (g_str_has_prefix(name, "cam-")) label = QString::fromUtf8(name);
        g_free(name);
        g_value_reset(&item);
    }
    g_value_unset(&item);
    gst_iterator_free(it);
    gst_object_unref(bin);
    return label;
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
        VideoSourceList list(QList<SourceSpec>{{"Test", "videotestsrc"}});
        QSignalSpy added(&list, &VideoSourceList::sourceAdded);
        QSignalSpy changed(&list, &VideoSourceList::availabilityChanged);
        QCOMPARE(names(list), QStringList({"Cam A", "Test"}));

        // Plugged in while running: appended, after the configured source in the list (the
        // menu places it); one camera seen through two providers is one entry.
        fake_camera::plug({a, b, twice});
        QTRY_COMPARE(added.count(), 2);
        QCOMPARE(names(list), QStringList({"Cam A", "Test", "Cam B", "Twice"}));
        QVERIFY(list.isCamera(2) && list.isAvailable(2));
        QVERIFY(!list.isCamera(1));
        QCOMPARE(list.sourceAt(2)->identity(), QStringLiteral("path:/dev/video2"));

        // Unplugged: the entry stays, unavailable, and finds no device.
        fake_camera::plug({b, twice});
        QTRY_COMPARE(changed.count(), 1);
        QCOMPARE(changed.at(0), QVariantList({0, false}));
        QVERIFY(!list.isAvailable(0));
        QVERIFY(!list.sourceAt(0));
        QCOMPARE(list.count(), 4);

        // Back: the same entry again, no new one.
        fake_camera::plug({a, b, twice});
        QTRY_COMPARE(changed.count(), 2);
        QCOMPARE(changed.at(1), QVariantList({0, true}));
        QVERIFY(list.sourceAt(0).has_value());
        QCOMPARE(list.count(), 4);
        QCOMPARE(added.count(), 2);
        QCOMPARE(list.indexOfIdentity(QStringLiteral("path:/dev/video4")), 3);
    }

    // Two cameras alike in name and formats, without a device node: each entry keeps the
    // monitor's device it was listed with, so unplugging the first leaves the second's entry
    // opening the second, also before the list has heard of the change; the first comes back
    // under its own entry.
    void twinsAreToldApartByTheMonitorsDevice() {
        const Camera first = labelled("Twin", "", "cam-first");
        const Camera second = labelled("Twin", "", "cam-second");
        fake_camera::plug({first, second});
        VideoSourceList list(QList<SourceSpec>{});
        QSignalSpy changed(&list, &VideoSourceList::availabilityChanged);
        QCOMPARE(names(list), QStringList({"Twin", "Twin"}));
        QCOMPARE(opens(list, 0), QStringLiteral("cam-first"));
        QCOMPARE(opens(list, 1), QStringLiteral("cam-second"));

        fake_camera::plug({second});
        QCOMPARE(opens(list, 0), QString());
        QCOMPARE(opens(list, 1), QStringLiteral("cam-second"));
        QTRY_COMPARE(changed.count(), 1);
        QCOMPARE(changed.at(0), QVariantList({0, false}));
        QVERIFY(list.isAvailable(1));
        QCOMPARE(opens(list, 1), QStringLiteral("cam-second"));

        fake_camera::plug({second, first});
        QTRY_COMPARE(changed.count(), 2);
        QCOMPARE(changed.at(1), QVariantList({0, true}));
        QCOMPARE(opens(list, 0), QStringLiteral("cam-first"));
        QCOMPARE(opens(list, 1), QStringLiteral("cam-second"));
        QCOMPARE(list.count(), 2);
    }

    // An entry comes back only for its own camera: another one at its device node (another
    // name, or the same name with other formats) is a new entry, and the old one stays gone
    // until its camera is back.
    void anotherCameraAtTheNodeIsANewEntry_data() {
        QTest::addColumn<QString>("name");
        QTest::addColumn<QString>("caps");
        QTest::newRow("another name") << "Cam C"
                                      << "video/x-raw,format=YUY2,width=640,height=480";
        QTest::newRow("other formats") << "Cam A"
                                       << "image/jpeg,width=1280,height=720";
    }
    void anotherCameraAtTheNodeIsANewEntry() {
        QFETCH(QString, name);
        QFETCH(QString, caps);
        const Camera a = labelled("Cam A", "/dev/video0", "cam-a");
        const Camera other = labelled(name, "/dev/video0", "cam-other", caps);
        fake_camera::plug({a});
        VideoSourceList list(QList<SourceSpec>{});
        QSignalSpy added(&list, &VideoSourceList::sourceAdded);
        QSignalSpy changed(&list, &VideoSourceList::availabilityChanged);
        fake_camera::plug({});
        QTRY_COMPARE(changed.count(), 1);

        fake_camera::plug({other});
        QCOMPARE(opens(list, 0), QString());
        QTRY_COMPARE(added.count(), 1);
        QCOMPARE(names(list), QStringList({"Cam A", name}));
        QCOMPARE(changed.count(), 1);
        QVERIFY(!list.isAvailable(0));
        QCOMPARE(opens(list, 0), QString());
        QCOMPARE(opens(list, 1), QStringLiteral("cam-other"));

        fake_camera::plug({a});
        QTRY_COMPARE(changed.count(), 3);
        QCOMPARE(changed.at(1), QVariantList({0, true}));
        QCOMPARE(changed.at(2), QVariantList({1, false}));
        QCOMPARE(opens(list, 0), QStringLiteral("cam-a"));
        QCOMPARE(opens(list, 1), QString());
        QCOMPARE(list.count(), 2);
    }

    void aListGoneBeforeItsChangeArrivesIsNotTouched() {
        fake_camera::plug({});
        {
            VideoSourceList list(QList<SourceSpec>{});
            fake_camera::plug({camera("Late", "/dev/video8")});
        }
        // The queued change had nobody to reach; nothing may crash while it is dropped.
        QTest::qWait(50);
    }
};

QTEST_GUILESS_MAIN(HotplugTest)
#include "hotplug_test.moc"
