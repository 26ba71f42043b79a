// The USB worker over a fake mount table and sysfs tree: insertions while on and off, removals,
// drives present at start, one report per drive whichever path sees it, volumes that are not
// removable, and stopping from every wait.

#include <QCoreApplication>
#include <QTest>

#include <atomic>
#include <chrono>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "agent/workers/usb_worker.h"
#include "platform/removable_volumes.h"
#include "tests/agent/workers/scripted_volume_changes.h"
#include "tests/support/fake_volume_tree.h"
#include "tests/support/signal_log.h"
#include "tests/support/json_compare.h"

using tarnwick::Json;
using tarnwick::agent::UUSB;
using tarnwick::platform::VolumeChange;
using namespace std::chrono_literals;

namespace {

const std::string STICK = "/media/student/USB STICK";
const std::string CARD = "/media/student/CARD";

VolumeChange arrival(std::vector<std::string> drives)
{
    return VolumeChange{VolumeChange::Kind::arrival, std::move(drives)};
}

VolumeChange removal(std::vector<std::string> drives)
{
    return VolumeChange{VolumeChange::Kind::removal, std::move(drives)};
}

Json report(const char* source, const std::string& drive)
{
    return Json{{"source", source}, {"drive", drive}};
}

// The real volumes of the fake tree, counting how often the list was read.
class CountingVolumes : public tarnwick::platform::RemovableVolumes {
public:
    explicit CountingVolumes(std::unique_ptr<tarnwick::platform::RemovableVolumes> real) : real_(std::move(real)) {}
    std::optional<std::vector<std::string>> list() override
    {
        auto drives = real_->list();
        ++lists;
        return drives;
    }
    bool is_removable(const std::string& drive) override { return real_->is_removable(drive); }

    std::atomic<int> lists{0};

private:
    std::unique_ptr<tarnwick::platform::RemovableVolumes> real_;
};

// A tree with a removable stick (a partition of a removable disk), a card reader (a removable
// whole disk) and a fixed disk's partition, and a worker over it.
struct Rig {
    tarnwick::test::FakeVolumeTree tree;
    tarnwick::test::ScriptedVolumeChanges* changes = nullptr;
    CountingVolumes* volumes = nullptr;
    std::unique_ptr<UUSB> usb;
    tarnwick::test::SignalLog log;

    explicit Rig(std::chrono::milliseconds interval = 1h, std::string notice_failure = {})
    {
        tree.add_disk("tstusb", true);
        tree.add_partition("tstusb", "tstusb1");
        tree.add_disk("tstcard", true);
        tree.add_disk("tstssd", false);
        tree.add_partition("tstssd", "tstssd1");
        auto scripted = std::make_unique<tarnwick::test::ScriptedVolumeChanges>(std::move(notice_failure));
        changes = scripted.get();
        auto counting = std::make_unique<CountingVolumes>(tarnwick::platform::make_removable_volumes(tree.sources()));
        volumes = counting.get();
        usb = std::make_unique<UUSB>(Json{{"active", false}, {"usb_monitor", 1000}}, std::move(counting),
                                     std::move(scripted), interval);
        log.record(usb.get(), &UUSB::inserted, "inserted");
        log.record(usb.get(), &UUSB::removed, "removed");
        log.record(usb.get(), &UUSB::heartbeat, "heartbeat");
        log.record(usb.get(), &UUSB::presence_update, "presence_update");
        log.record(usb.get(), &UUSB::error_occurred, "error_occurred");
    }

    // Delivers the signals of passes run on the test thread.
    void settle() { QCoreApplication::processEvents(); }
};

} // namespace

class TestUsbWorker : public QObject {
    Q_OBJECT

private slots:
    void initTestCase() { qRegisterMetaType<Json>(); }

    void insertionWhileOnIsReportedOnce_data()
    {
        QTest::addColumn<QString>("device");
        QTest::newRow("partition-of-a-removable-disk") << "/dev/tstusb1";
        QTest::newRow("removable-whole-disk") << "/dev/tstcard";
    }
    void insertionWhileOnIsReportedOnce()
    {
        QFETCH(QString, device);
        Rig rig;
        QVERIFY(rig.tree.valid());
        rig.usb->on();
        QCOMPARE(rig.usb->poll_once(), 0);
        rig.tree.mount(device.toStdString(), STICK);
        QCOMPARE(rig.usb->poll_once(), 1);
        QCOMPARE(rig.usb->poll_once(), 1);
        rig.settle();
        QCOMPARE(rig.log.of("inserted"), (std::vector<Json>{report("polling", STICK)}));
        QCOMPARE(rig.log.count("removed"), std::size_t(0));
        // Every pass while on tells that the drive is present.
        const auto presence = rig.log.of("presence_update");
        QCOMPARE(presence.size(), std::size_t(2));
        QCOMPARE(presence[0]["drive"], Json(STICK));
        QCOMPARE(presence[0]["status"], Json("present"));
        QVERIFY(presence[0]["timestamp"].is_number_float());
        QVERIFY(presence[0]["timestamp"].get<double>() > 1.6e9);
    }

    void volumesThatAreNotRemovableNeverBecomeKnown_data()
    {
        QTest::addColumn<QString>("device");
        QTest::addColumn<QString>("type");
        QTest::newRow("fixed-disk-partition") << "/dev/tstssd1"
                                              << "ext4";
        QTest::newRow("device-unknown-to-sysfs") << "/dev/tstnone1"
                                                 << "vfat";
        QTest::newRow("not-a-device") << "tmpfs"
                                      << "tmpfs";
    }
    void volumesThatAreNotRemovableNeverBecomeKnown()
    {
        QFETCH(QString, device);
        QFETCH(QString, type);
        Rig rig;
        rig.usb->on();
        rig.tree.mount(device.toStdString(), CARD, type.toStdString());
        rig.usb->handle_change(arrival({CARD}));
        QCOMPARE(rig.usb->poll_once(), 0);
        QVERIFY(rig.usb->known_drives().empty());
        rig.tree.unmount(CARD);
        rig.usb->handle_change(removal({CARD}));
        rig.usb->poll_once();
        rig.settle();
        // Never known, so never reported removed, which would lift a USB lock.
        QCOMPARE(rig.log.count("inserted"), std::size_t(0));
        QCOMPARE(rig.log.count("removed"), std::size_t(0));
    }

    void insertedWhileOffThenRemovedIsReportedRemovedOnly()
    {
        Rig rig;
        rig.tree.mount("/dev/tstusb1", STICK);
        rig.usb->poll_once();
        // Known already, so switching on later does not report it.
        rig.usb->on();
        rig.usb->poll_once();
        rig.usb->off();
        rig.tree.unmount(STICK);
        rig.usb->poll_once();
        rig.usb->poll_once();
        rig.settle();
        QCOMPARE(rig.log.count("inserted"), std::size_t(0));
        QCOMPARE(rig.log.of("removed"), (std::vector<Json>{report("polling", STICK)}));
        QVERIFY(rig.usb->known_drives().empty());
    }

    void aDriveSeenByBothPathsIsReportedOnce_data()
    {
        QTest::addColumn<bool>("notice_first");
        QTest::newRow("notice-then-poll") << true;
        QTest::newRow("poll-then-notice") << false;
    }
    void aDriveSeenByBothPathsIsReportedOnce()
    {
        QFETCH(bool, notice_first);
        Rig rig;
        rig.usb->on();
        const char* source = notice_first ? "event" : "polling";
        auto both = [&](const VolumeChange& change) {
            if (notice_first) {
                rig.usb->handle_change(change);
                rig.usb->poll_once();
            } else {
                rig.usb->poll_once();
                rig.usb->handle_change(change);
            }
        };
        rig.tree.mount("/dev/tstusb1", STICK);
        both(arrival({STICK}));
        rig.tree.unmount(STICK);
        both(removal({STICK}));
        rig.settle();
        QCOMPARE(rig.log.of("inserted"), (std::vector<Json>{report(source, STICK)}));
        QCOMPARE(rig.log.of("removed"), (std::vector<Json>{report(source, STICK)}));
    }

    void aRemovalNoticeForAnAttachedDriveIsIgnored()
    {
        Rig rig;
        rig.usb->on();
        rig.tree.mount("/dev/tstusb1", STICK);
        rig.usb->handle_change(arrival({STICK}));
        rig.usb->handle_change(removal({STICK}));
        rig.usb->poll_once();
        rig.settle();
        QCOMPARE(rig.log.count("removed"), std::size_t(0));
        QCOMPARE(rig.usb->known_drives(), std::vector<std::string>{STICK});
    }

    void oneNoticeWithTwoDrivesReportsBothInOrder()
    {
        Rig rig;
        rig.usb->on();
        rig.tree.mount("/dev/tstusb1", STICK);
        rig.tree.mount("/dev/tstcard", CARD);
        rig.usb->handle_change(arrival({CARD, STICK}));
        rig.settle();
        QCOMPARE(rig.log.of("inserted"), (std::vector<Json>{report("event", CARD), report("event", STICK)}));
    }

    void anUnreadableListKeepsTheKnownDrives()
    {
        Rig rig;
        rig.tree.mount("/dev/tstusb1", STICK);
        rig.usb->poll_once();
        rig.tree.remove_mount_table();
        QCOMPARE(rig.usb->poll_once(), 0);
        rig.tree.restore_mount_table();
        rig.usb->on();
        QCOMPARE(rig.usb->poll_once(), 1);
        rig.settle();
        QCOMPARE(rig.log.count("removed"), std::size_t(0));
        QCOMPARE(rig.log.count("inserted"), std::size_t(0));
        const auto errors = rig.log.of("error_occurred");
        QCOMPARE(errors.size(), std::size_t(1));
        QCOMPARE(errors[0]["evt"], Json("POLL_ERR"));
        QVERIFY(!errors[0]["msg"].get<std::string>().empty());
    }

    // ---- The worker's own threads.

    void aDrivePresentAtStartIsNeverReportedInserted()
    {
        Rig rig(10ms);
        rig.tree.mount("/dev/tstusb1", STICK);
        rig.usb->start();
        QTRY_VERIFY_WITH_TIMEOUT(rig.log.count("heartbeat") >= 1, 10000);
        rig.usb->on();
        const std::size_t seen = rig.log.count("heartbeat");
        QTRY_VERIFY_WITH_TIMEOUT(rig.log.count("heartbeat") >= seen + 3, 10000);
        QCOMPARE(rig.log.count("inserted"), std::size_t(0));
        QVERIFY(rig.log.count("presence_update") >= 1);
        rig.tree.unmount(STICK);
        QTRY_COMPARE_WITH_TIMEOUT(rig.log.count("removed"), std::size_t(1), 10000);
        QCOMPARE(rig.log.of("removed")[0], report("polling", STICK));
        rig.usb->stop();
    }

    void heartbeatsCarryTheFlagAndTheRemovableCount()
    {
        Rig rig(10ms);
        rig.tree.mount("/dev/tstusb1", STICK);
        rig.tree.mount("/dev/tstssd1", CARD, "ext4");
        rig.usb->start();
        QTRY_VERIFY_WITH_TIMEOUT(rig.log.count("heartbeat") >= 1, 10000);
        QCOMPARE(rig.log.of("heartbeat")[0], (Json{{"data", false}, {"drive_count", 1}}));
        rig.usb->on();
        QTRY_VERIFY_WITH_TIMEOUT(rig.log.of("heartbeat").back()["data"] == Json(true), 10000);
        QCOMPARE(rig.log.of("heartbeat").back()["drive_count"], Json(1));
        rig.usb->stop();
    }

    void noticesAreHandledOnTheNoticeThread()
    {
        Rig rig; // the poll runs once at start, then waits an hour
        rig.usb->start();
        // Read at start and by the first poll pass.
        QTRY_VERIFY_WITH_TIMEOUT(rig.changes->running() && rig.volumes->lists >= 2, 10000);
        QVERIFY(rig.usb->isRunning());
        rig.usb->on();
        rig.tree.mount("/dev/tstusb1", STICK);
        rig.changes->announce(arrival({STICK}));
        QTRY_COMPARE_WITH_TIMEOUT(rig.log.of("inserted"), (std::vector<Json>{report("event", STICK)}), 10000);
        rig.tree.unmount(STICK);
        rig.changes->announce(removal({STICK}));
        QTRY_COMPARE_WITH_TIMEOUT(rig.log.of("removed"), (std::vector<Json>{report("event", STICK)}), 10000);
        QCOMPARE(rig.log.count("heartbeat"), std::size_t(0));
        rig.usb->stop();
    }

    void withoutNoticesThePollAloneReports()
    {
        Rig rig(10ms, "window class refused");
        rig.usb->start();
        QTRY_COMPARE_WITH_TIMEOUT(rig.log.count("error_occurred"), std::size_t(1), 10000);
        QCOMPARE(rig.log.of("error_occurred")[0], (Json{{"evt", "CLASS_REG_FAIL"}, {"msg", "window class refused"}}));
        rig.usb->on();
        rig.tree.mount("/dev/tstusb1", STICK);
        QTRY_COMPARE_WITH_TIMEOUT(rig.log.of("inserted"), (std::vector<Json>{report("polling", STICK)}), 10000);
        QVERIFY(rig.usb->isRunning());
        rig.usb->stop();
        QVERIFY(!rig.usb->isRunning());
    }

    void stopCutsEveryWaitShortAndIsFinal()
    {
        Rig rig; // an hour between polls: only a stop that cuts the pause short ends the thread
        rig.usb->start();
        QTRY_VERIFY_WITH_TIMEOUT(rig.changes->running() && rig.volumes->lists >= 2, 10000);
        rig.usb->stop();
        QVERIFY(!rig.usb->isRunning());
        QVERIFY(!rig.changes->running());
        rig.usb->start();
        QVERIFY(!rig.usb->isRunning());
    }
};

QTEST_GUILESS_MAIN(TestUsbWorker)
#include "tst_usb_worker.moc"
