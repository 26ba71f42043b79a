// Removable volumes: the portable rules (unit masks, mount table fields, change notices), the Linux
// list over a fake mount table and sysfs tree, and the Linux notice source's stop.

#include <QTest>

#include <atomic>
#include <string>
#include <thread>
#include <vector>

#include "platform/removable_volumes.h"
#include "platform/thread_entry.h"
#include "tests/support/fake_volume_tree.h"

using namespace tarnwick::platform;

namespace {

using Drives = std::vector<std::string>;

QString shown(const Drives& drives)
{
    QStringList out;
    for (const auto& d : drives)
        out << QString::fromStdString(d);
    return out.join(" | ");
}

QString shown(const std::vector<VolumeChange>& changes)
{
    QStringList out;
    for (const auto& c : changes)
        out << (c.kind == VolumeChange::Kind::arrival ? "+" : "-") + shown(c.drives);
    return out.join(" ; ");
}

} // namespace

Q_DECLARE_METATYPE(Drives)

class TestRemovableVolumes : public QObject {
    Q_OBJECT

private slots:
    void unitMasksGiveDrivesInLetterOrder_data()
    {
        QTest::addColumn<quint32>("mask");
        QTest::addColumn<Drives>("drives");
        QTest::newRow("none") << quint32(0) << Drives{};
        QTest::newRow("a") << quint32(1) << Drives{"A:\\"};
        QTest::newRow("e-and-f") << quint32(0x30) << Drives{"E:\\", "F:\\"};
        QTest::newRow("z") << quint32(1u << 25) << Drives{"Z:\\"};
        QTest::newRow("bits-beyond-z-ignored") << quint32(0xFC000000u | 0x4) << Drives{"C:\\"};
    }
    void unitMasksGiveDrivesInLetterOrder()
    {
        QFETCH(quint32, mask);
        QFETCH(Drives, drives);
        QCOMPARE(shown(drives_of_unit_mask(mask)), shown(drives));
    }

    void mountFieldsAreDecoded_data()
    {
        QTest::addColumn<QString>("field");
        QTest::addColumn<QString>("decoded");
        QTest::newRow("plain") << "/media/usb"
                               << "/media/usb";
        QTest::newRow("blank") << R"(/media/USB\040STICK)"
                               << "/media/USB STICK";
        QTest::newRow("tab-newline-backslash") << R"(/m/a\011b\012c\134d)"
                                               << "/m/a\tb\nc\\d";
        QTest::newRow("not-an-escape") << R"(/m/a\9x)"
                                       << R"(/m/a\9x)";
        QTest::newRow("escape-cut-short") << R"(/m/a\04)"
                                          << R"(/m/a\04)";
    }
    void mountFieldsAreDecoded()
    {
        QFETCH(QString, field);
        QFETCH(QString, decoded);
        QCOMPARE(QString::fromStdString(decode_mount_field(field.toStdString())), decoded);
    }

    void mountTablesAreParsed()
    {
        const auto entries =
            parse_mount_table("/dev/sdb1 /media/USB\\040STICK vfat rw 0 0\n\nbroken\n  tmpfs\t/run tmpfs rw 0 0");
        QCOMPARE(entries.size(), std::size_t(2));
        QCOMPARE(QString::fromStdString(entries[0].device), QString("/dev/sdb1"));
        QCOMPARE(QString::fromStdString(entries[0].mount_point), QString("/media/USB STICK"));
        QCOMPARE(QString::fromStdString(entries[1].device), QString("tmpfs"));
        QCOMPARE(QString::fromStdString(entries[1].mount_point), QString("/run"));
    }

    void changesAreRemovalsThenArrivals_data()
    {
        QTest::addColumn<Drives>("before");
        QTest::addColumn<Drives>("after");
        QTest::addColumn<QString>("changes");
        QTest::newRow("nothing") << Drives{"/a"} << Drives{"/a"} << "";
        QTest::newRow("arrival") << Drives{"/a"} << Drives{"/a", "/b"} << "+/b";
        QTest::newRow("removal") << Drives{"/a", "/b"} << Drives{"/b"} << "-/a";
        QTest::newRow("both") << Drives{"/a", "/c"} << Drives{"/b", "/c", "/d"} << "-/a ; +/b | /d";
    }
    void changesAreRemovalsThenArrivals()
    {
        QFETCH(Drives, before);
        QFETCH(Drives, after);
        QFETCH(QString, changes);
        QCOMPARE(shown(volume_changes(before, after)), changes);
    }

    void theListHoldsRemovableMountsOnly()
    {
        tarnwick::test::FakeVolumeTree tree;
        QVERIFY(tree.valid());
        tree.add_disk("tstusb", true);
        tree.add_partition("tstusb", "tstusb1");
        tree.add_partition("tstusb", "tstusb2");
        tree.add_disk("tstcard", true);
        tree.add_disk("tstssd", false);
        tree.add_partition("tstssd", "tstssd1");
        tree.mount("/dev/tstusb1", "/media/me/USB STICK");
        tree.mount("/dev/tstusb2", "/media/me/B");
        tree.mount("/dev/tstcard", "/media/me/A");
        tree.mount("/dev/tstssd1", "/", "ext4");
        tree.mount("/dev/tstnone", "/media/me/gone");
        tree.mount("tmpfs", "/run", "tmpfs");
        auto volumes = make_removable_volumes(tree.sources());
        const auto drives = volumes->list();
        QVERIFY(drives.has_value());
        QCOMPARE(shown(*drives), QString("/media/me/A | /media/me/B | /media/me/USB STICK"));
        QVERIFY(volumes->is_removable("/media/me/A"));
        QVERIFY(!volumes->is_removable("/"));
        QVERIFY(!volumes->is_removable("/media/me/elsewhere"));

        tree.remove_mount_table();
        QVERIFY(!volumes->list().has_value());
        QVERIFY(!volumes->is_removable("/media/me/A"));
    }

    void theNoticeSourceEndsOnStop_data()
    {
        QTest::addColumn<bool>("stop_first");
        QTest::newRow("stopped-while-waiting") << false;
        QTest::newRow("stopped-before-it-runs") << true;
    }
    void theNoticeSourceEndsOnStop()
    {
        QFETCH(bool, stop_first);
        tarnwick::test::FakeVolumeTree tree;
        auto source = make_volume_change_source(tree.sources());
        if (stop_first)
            source->stop();
        std::atomic<bool> ended{false};
        std::string result = "not run";
        std::thread t = start_thread("volume-test", [&] {
            result = source->run([](const VolumeChange&) {});
            ended = true;
        });
        if (!stop_first)
            source->stop();
        t.join();
        QVERIFY(ended);
        QCOMPARE(QString::fromStdString(result), QString());
    }

    void aMissingMountTableIsReported()
    {
        VolumeSources sources{"/nonexistent/tarnwick/mounts", "/nonexistent/tarnwick/sys"};
        auto source = make_volume_change_source(sources);
        const std::string result = source->run([](const VolumeChange&) {});
        QVERIFY(QString::fromStdString(result).contains("/nonexistent/tarnwick/mounts"));
    }
};

QTEST_GUILESS_MAIN(TestRemovableVolumes)
#include "tst_removable_volumes.moc"
