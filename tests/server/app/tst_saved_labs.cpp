#include <QtTest>

#include <QDateTime>
#include <QSignalSpy>

#include <set>

#include "protocol/handshake.h"
#include "protocol/messages.h"
#include "server/app/lab_network_rules.h"
#include "server/app/routine_lab_scan_thread.h"
#include "server/app/saved_labs.h"
#include "tests/server/core/loopback_agent.h"

using namespace tarnwick;
using namespace tarnwick::monitor;

namespace {

Json device(const std::string& id, const std::string& pc, const std::string& ip)
{
    return Json{{"device_id", id}, {"pc_name", pc}, {"ip_address", ip}, {"port", 9001}, {"version", "2.1"}};
}

Json scan(const std::string& name, std::vector<Json> chosen, std::vector<std::string> found_ids, bool routine = false)
{
    Json found = Json::array();
    for (const auto& id : found_ids)
        found.push_back(id);
    Json devices = Json::array();
    for (auto& d : chosen)
        devices.push_back(d);
    return Json{{"name", name},
                {"scan_input", "10.1.1"},
                {"subnet", "10.1.1.0/24"},
                {"port", 9001},
                {"devices", devices},
                {"found_device_ids", found},
                {"scanned_at", "2026-12-26T10:00:00"},
                {"routine", routine}};
}

std::set<std::string> names_of(const std::vector<DeviceRegistration>& registrations)
{
    std::set<std::string> names;
    for (const auto& r : registrations)
        names.insert(r.pc_name);
    return names;
}

double utc_seconds(const char* iso)
{
    return QDateTime::fromString(QString::fromLatin1(iso), Qt::ISODate).toMSecsSinceEpoch() / 1000.0;
}

} // namespace

class TestSavedLabs : public QObject {
    Q_OBJECT
private slots:
    void firstScanSavesChosenDevicesAndCountsFoundOnes()
    {
        SavedLabs labs;
        const auto outcome = labs.apply_lab_scan(scan(
            "  Lab A ", {device("d1", "PC-01", "10.1.1.1"), device("d2", "PC-02", "10.1.1.2")}, {"d1", "d2", "d3"}));
        QVERIFY(outcome.applied);
        QCOMPARE(outcome.name, std::string("Lab A"));
        QCOMPARE(outcome.log_line, std::string("LAB SCAN [Lab A]: 3 found, 2 new, 0 offline."));
        const auto lab = labs.lab("Lab A");
        QVERIFY(lab.has_value());
        QCOMPARE((*lab)["device_ids"], Json::parse(R"(["d1","d2"])"));
        QCOMPARE((*lab)["devices"]["d1"]["lab_name"], Json("Lab A"));
        QCOMPARE((*lab)["devices"]["d2"]["subnet"], Json("10.1.1.0/24"));
        QCOMPARE((*lab)["port"], Json(9001));
        QCOMPARE(names_of(outcome.registrations), (std::set<std::string>{"PC-01", "PC-02"}));
        for (const auto& r : outcome.registrations) {
            QVERIFY(r.mark_offline);
            QCOMPARE(r.state["lab"], Json("Lab A"));
            QCOMPARE(r.state["discovered"], Json(true));
            QCOMPARE(r.state["tcp_port"], Json(9001));
        }
        QCOMPARE(labs.discovered_devices().size(), std::size_t(2));
    }

    void rescanAddsNewcomersKeepsMissingAndMarksThemOffline()
    {
        SavedLabs labs;
        labs.apply_lab_scan(
            scan("Lab A", {device("d1", "PC-01", "10.1.1.1"), device("d2", "PC-02", "10.1.1.2")}, {"d1", "d2"}));
        // d2 does not answer, d4 is new.
        const auto outcome = labs.apply_lab_scan(
            scan("Lab A", {device("d1", "PC-01", "10.1.1.1"), device("d4", "PC-04", "10.1.1.4")}, {"d1", "d4"}, true));
        QVERIFY(outcome.routine);
        QCOMPARE(outcome.log_line, std::string("LAB SCAN [Lab A]: 2 found, 1 new, 1 offline."));
        QCOMPARE(outcome.offline_pc_names, std::vector<std::string>{"PC-02"});
        QCOMPARE((*labs.lab("Lab A"))["device_ids"], Json::parse(R"(["d1","d2","d4"])"));
        QVERIFY((*labs.lab("Lab A"))["devices"].contains("d2"));
    }

    void rescanNeverMarksConnectedPcOfflineNorOverwritesItsLiveFields()
    {
        const std::set<std::string> connected{"PC-02", "PC-01"};
        SavedLabs labs([&](const std::string& pc) { return connected.count(pc) > 0; });
        labs.apply_lab_scan(
            scan("Lab A", {device("d1", "PC-01", "10.1.1.1"), device("d2", "PC-02", "10.1.1.2")}, {"d1", "d2"}));
        const auto outcome = labs.apply_lab_scan(scan("Lab A", {device("d1", "PC-01", "10.9.9.9")}, {"d1"}, true));
        // The scan still counts it missing, but the record of a connected PC stays online.
        QCOMPARE(outcome.missing, 1);
        QVERIFY(outcome.offline_pc_names.empty());
        QCOMPARE(outcome.registrations.size(), std::size_t(1));
        const auto& r = outcome.registrations.front();
        QVERIFY(!r.mark_offline);
        QVERIFY(!r.state.contains("ip_address"));
        QVERIFY(!r.state.contains("version"));
        QCOMPARE(r.state["lab"], Json("Lab A"));
    }

    // Saved: dev-a as LAB-01 at 10.1.1.10 and dev-b as LAB-02 at 10.1.1.11 (in lab "Lab A"), then one
    // scan of lab `lab` with the answers "<id> <pc> <ip>".
    void aNameStaysWithTheDeviceThatHoldsIt_data()
    {
        QTest::addColumn<QString>("lab");
        QTest::addColumn<QStringList>("answers");
        QTest::addColumn<QStringList>("registered"); // "<pc> <ip>"
        QTest::addColumn<QStringList>("conflicts");  // "<pc> <answering key> <holder key>"
        QTest::addColumn<QStringList>("holders");    // every saved device afterwards, "<id> <pc> <ip>"
        const QStringList saved{"dev-a LAB-01 10.1.1.10", "dev-b LAB-02 10.1.1.11"};
        QTest::newRow("another-device-under-a-saved-name")
            << "Lab A" << QStringList{"dev-x LAB-01 10.1.1.66"} << QStringList{} << QStringList{"LAB-01 dev-x dev-a"}
            << saved;
        QTest::newRow("the-same-in-another-lab") << "Lab B" << QStringList{"dev-x LAB-01 10.1.1.66"} << QStringList{}
                                                 << QStringList{"LAB-01 dev-x dev-a"} << saved;
        QTest::newRow("the-device-itself-from-a-new-address")
            << "Lab A" << QStringList{"dev-a LAB-01 10.1.1.12"} << QStringList{"LAB-01 10.1.1.12"} << QStringList{}
            << QStringList{"dev-a LAB-01 10.1.1.12", "dev-b LAB-02 10.1.1.11"};
        QTest::newRow("a-saved-device-answering-under-anothers-name")
            << "Lab A" << QStringList{"dev-b LAB-01 10.1.1.11"} << QStringList{} << QStringList{"LAB-01 dev-b dev-a"}
            << saved;
        QTest::newRow("a-saved-device-renamed-to-a-free-name")
            << "Lab A" << QStringList{"dev-b LAB-03 10.1.1.11"} << QStringList{"LAB-03 10.1.1.11"} << QStringList{}
            << QStringList{"dev-a LAB-01 10.1.1.10", "dev-b LAB-03 10.1.1.11"};
        QTest::newRow("two-new-devices-under-one-new-name")
            << "Lab A" << QStringList{"dev-y LAB-09 10.1.1.20", "dev-z LAB-09 10.1.1.21"}
            << QStringList{"LAB-09 10.1.1.20"} << QStringList{"LAB-09 dev-z dev-y"}
            << QStringList{"dev-a LAB-01 10.1.1.10", "dev-b LAB-02 10.1.1.11", "dev-y LAB-09 10.1.1.20"};
        QTest::newRow("a-keyless-answer-under-a-saved-name")
            << "Lab A" << QStringList{"- LAB-02 10.1.1.70"} << QStringList{}
            << QStringList{"LAB-02 10.1.1.70:9001 dev-b"} << saved;
    }
    void aNameStaysWithTheDeviceThatHoldsIt()
    {
        QFETCH(QString, lab);
        QFETCH(QStringList, answers);
        QFETCH(QStringList, registered);
        QFETCH(QStringList, conflicts);
        QFETCH(QStringList, holders);
        SavedLabs labs;
        labs.apply_lab_scan(scan("Lab A",
                                 {device("dev-a", "LAB-01", "10.1.1.10"), device("dev-b", "LAB-02", "10.1.1.11")},
                                 {"dev-a", "dev-b"}));
        std::vector<Json> chosen;
        std::vector<std::string> found;
        for (const QString& answer : answers) {
            const QStringList w = answer.split(QLatin1Char(' '));
            Json d = device(w[0].toStdString(), w[1].toStdString(), w[2].toStdString());
            if (w[0] == QLatin1String("-"))
                d.erase("device_id");
            else
                found.push_back(w[0].toStdString());
            chosen.push_back(d);
        }
        // Routine rescans choose every answer, so they meet the same rule.
        const LabScanOutcome outcome = labs.apply_lab_scan(scan(lab.toStdString(), chosen, found, true));

        QStringList got_registered;
        for (const auto& r : outcome.registrations)
            got_registered << QString::fromStdString(r.pc_name + " " + r.device.value("ip_address", ""));
        QCOMPARE(got_registered, registered);
        QStringList got_conflicts;
        for (const auto& c : outcome.conflicts)
            got_conflicts << QString::fromStdString(c.pc_name + " " + c.key + " " + c.holder_key);
        QCOMPARE(got_conflicts, conflicts);
        QStringList got_holders;
        for (const auto& [key, d] : labs.discovered_devices())
            got_holders << QString::fromStdString(key + " " + discovered_pc_name(d) + " " + d.value("ip_address", ""));
        QCOMPARE(got_holders, holders);
        // Nothing that conflicted is kept in any lab, nor comes back when the labs are loaded.
        for (const auto& c : outcome.conflicts)
            for (const auto& [name, saved] : labs.labs())
                QVERIFY2(!saved["devices"].contains(c.key) || discovered_pc_name(saved["devices"][c.key]) != c.pc_name,
                         c.key.c_str());
        SavedLabs reloaded;
        reloaded.load(labs.stored_value());
        QCOMPARE(reloaded.claimed_names(), labs.claimed_names());
    }

    void conflictsAreLoggedWithTheirDevices()
    {
        const NameConflict conflict{"LAB-01", "dev-x", "10.1.1.66", "dev-a"};
        QCOMPARE(QString::fromStdString(name_conflict_log_line(conflict)),
                 QStringLiteral("NAME CONFLICT [LAB-01]: device dev-x at 10.1.1.66 answers under the name of device "
                                "dev-a; not added."));
    }

    void scanWithoutNameIsIgnored()
    {
        SavedLabs labs;
        QVERIFY(!labs.apply_lab_scan(scan("   ", {device("d1", "PC-01", "10.1.1.1")}, {"d1"})).applied);
        QVERIFY(labs.empty());
    }

    void deletingKeepsPcsAnotherLabHolds()
    {
        SavedLabs labs;
        labs.apply_lab_scan(
            scan("Lab A", {device("d1", "PC-01", "10.1.1.1"), device("d2", "PC-02", "10.1.1.2")}, {"d1", "d2"}));
        labs.apply_lab_scan(scan("Lab B", {device("d2", "PC-02", "10.1.1.2")}, {"d2"}));
        const auto deletion = labs.delete_saved_lab("Lab A");
        QVERIFY(deletion.deleted);
        QCOMPARE(deletion.removed_pc_names, std::vector<std::string>{"PC-01"});
        QCOMPARE(deletion.log_line, std::string("LAB DELETED [Lab A]: removed 1 saved connection(s)."));
        QCOMPARE(labs.lab_names(), std::vector<std::string>{"Lab B"});
        QVERIFY(labs.discovered_devices().count("d2"));
        QVERIFY(!labs.discovered_devices().count("d1"));
    }

    void deletingCountsDevicesWithoutNameOrAddress()
    {
        SavedLabs labs;
        labs.load(Json::parse(R"({"Lab A": {"name": "Lab A", "device_ids": ["x"], "devices": {}}})"));
        const auto deletion = labs.delete_saved_lab("Lab A");
        QCOMPARE(deletion.removed_count, 1);
        QVERIFY(deletion.removed_pc_names.empty());
        QVERIFY(!labs.delete_saved_lab("Lab A").deleted);
    }

    void loadRegistersEveryHeldDeviceAndRejectsNonObjects()
    {
        SavedLabs labs;
        QVERIFY(labs.load(Json::parse("[1,2]")).empty());
        QVERIFY(labs.empty());
        const auto registrations = labs.load(Json::parse(R"({
            "Lab A": {"name": "Lab A", "device_ids": ["d1"], "devices": {"d1": {"device_id": "d1", "ip_address": "10.1.1.1", "lab_name": "Lab A"}}},
            "Lab B": {"name": "Lab B", "device_ids": [], "devices": {"k": {"port": 9001}}}})"));
        // A device with neither name nor address is kept but not registered.
        QCOMPARE(names_of(registrations), std::set<std::string>{"10.1.1.1"});
        QCOMPARE(labs.discovered_devices().size(), std::size_t(2));
        QCOMPARE(labs.stored_value().size(), std::size_t(2));
    }

    void storedValueHasSortedKeys()
    {
        SavedLabs labs;
        labs.apply_lab_scan(scan("Zeta", {device("d1", "PC-01", "10.1.1.1")}, {"d1"}));
        labs.apply_lab_scan(scan("Alpha", {}, {}));
        const auto text = labs.stored_value().dump();
        QVERIFY(text.find("\"Alpha\"") < text.find("\"Zeta\""));
        QVERIFY(text.find("\"device_ids\"") < text.find("\"devices\""));
        QVERIFY(text.find("\"name\"") < text.find("\"port\""));
    }

    void discoveryKeyAndName_data()
    {
        QTest::addColumn<QString>("device");
        QTest::addColumn<QString>("key");
        QTest::addColumn<QString>("name");
        QTest::newRow("id-and-name") << R"({"device_id":"d1","pc_name":"PC","ip_address":"1.2.3.4","port":9001})"
                                     << "d1"
                                     << "PC";
        QTest::newRow("address-only") << R"({"ip_address":"1.2.3.4","port":9100})"
                                      << "1.2.3.4:9100"
                                      << "1.2.3.4";
        QTest::newRow("empty-id") << R"({"device_id":"","pc_name":"","ip_address":"1.2.3.4","port":1})"
                                  << "1.2.3.4:1"
                                  << "1.2.3.4";
    }
    void discoveryKeyAndName()
    {
        QFETCH(QString, device);
        QFETCH(QString, key);
        QFETCH(QString, name);
        const auto d = Json::parse(device.toStdString());
        QCOMPARE(QString::fromStdString(discovery_key(d)), key);
        QCOMPARE(QString::fromStdString(discovered_pc_name(d)), name);
    }

    void routineScanDue_data()
    {
        QTest::addColumn<QString>("last");
        QTest::addColumn<double>("interval");
        QTest::addColumn<QString>("now");
        QTest::addColumn<bool>("due");
        QTest::newRow("off") << "" << 0.0 << "2026-12-26T10:00:00Z" << false;
        QTest::newRow("never-scanned") << "" << 300.0 << "2026-12-26T10:00:00Z" << true;
        QTest::newRow("unreadable") << "yesterday" << 300.0 << "2026-12-26T10:00:00Z" << true;
        QTest::newRow("not-yet") << "2026-12-26T09:56:00+00:00" << 300.0 << "2026-12-26T10:00:00Z" << false;
        QTest::newRow("passed") << "2026-12-26T09:55:00+00:00" << 300.0 << "2026-12-26T10:00:00Z" << true;
        QTest::newRow("z-suffix") << "2026-12-26T09:55:00Z" << 300.0 << "2026-12-26T10:00:00Z" << true;
        QTest::newRow("unzoned-is-utc") << "2026-12-26T09:56:00" << 300.0 << "2026-12-26T10:00:00Z" << false;
    }
    void routineScanDue()
    {
        QFETCH(QString, last);
        QFETCH(double, interval);
        QFETCH(QString, now);
        QFETCH(bool, due);
        QCOMPARE(routine_scan_due(last.toStdString(), interval, utc_seconds(now.toLatin1().constData())), due);
    }

    void routinePlanFallsBackToSettings()
    {
        const auto settings = Json::parse(
            R"({"agent_port": 9100, "scan_timeout_ms": 50, "auth_token": "t", "monitor_id": "m", "monitor_name": "Desk"})");
        QVERIFY(!routine_scan_plan(Json::parse(R"({"name": "", "scan_input": "10.0.0"})"), settings));
        QVERIFY(!routine_scan_plan(Json::parse(R"({"name": "Lab"})"), settings));
        const auto plan = routine_scan_plan(Json::parse(R"({"name": " Lab ", "subnet": "10.0.0.0/24"})"), settings);
        QVERIFY(plan);
        QCOMPARE(plan->name, std::string("Lab"));
        QCOMPARE(plan->network, std::string("10.0.0.0/24"));
        QCOMPARE(plan->port, 9100);
        QCOMPARE(plan->timeout_seconds, 0.1);
        QCOMPARE(plan->token, std::string("t"));
        const auto own_port =
            routine_scan_plan(Json::parse(R"({"name": "Lab", "scan_input": "10.0.0", "port": 9200})"), Json::object());
        QCOMPARE(own_port->port, 9200);
        QCOMPARE(own_port->timeout_seconds, 0.8);
        QCOMPARE(own_port->subnet, std::string("10.0.0.0/24"));
    }

    void routineThreadScansEachLabAndReportsFailures()
    {
        using tarnwick::testing::LoopbackAgent;
        LoopbackAgent agent([](LoopbackAgent::Connection& c, const Json& m) {
            if (m.value("type", "") != "discovery_request")
                return;
            c.send(protocol::discovery_response(m["id"], "PC-07", "dev-7", "2.1", {"usb"}));
            c.socket->shutdown();
        });
        std::vector<Json> labs{
            Json{{"name", "Broken"}, {"scan_input", "not a network"}, {"subnet", ""}, {"port", agent.port()}},
            Json{{"name", "Loop"}, {"scan_input", "127.0.0.1"}, {"subnet", ""}, {"port", agent.port()}},
            Json{{"name", ""}, {"scan_input", "127.0.0.1"}},
        };
        RoutineLabScanThread thread(labs, Json{{"scan_timeout_ms", 2000}});
        QSignalSpy scanned(&thread, &RoutineLabScanThread::lab_scanned);
        QSignalSpy errors(&thread, &RoutineLabScanThread::scan_error);
        thread.start();
        QVERIFY(thread.wait(20000));
        QCOMPARE(errors.count(), 1);
        QVERIFY(errors.at(0).at(0).toString().startsWith("Broken: "));
        QCOMPARE(scanned.count(), 1);
        const auto record = scanned.at(0).at(0).value<Json>();
        QCOMPARE(record["name"], Json("Loop"));
        QCOMPARE(record["routine"], Json(true));
        QCOMPARE(record["subnet"], Json(subnet_label("127.0.0.1")));
        QCOMPARE(record["found_device_ids"], Json::parse(R"(["dev-7"])"));
        QCOMPARE(record["devices"][0]["lab_name"], Json("Loop"));
    }

    void cancelStopsTheRunningScanAndTheLabsAfterIt()
    {
        using tarnwick::testing::LoopbackAgent;
        // Accepts the probe and never answers, so the scan waits until it is cancelled.
        LoopbackAgent silent([](LoopbackAgent::Connection&, const Json&) {});
        std::vector<Json> labs{Json{{"name", "Slow"}, {"scan_input", "127.0.0.1"}, {"port", silent.port()}},
                               Json{{"name", "Next"}, {"scan_input", "127.0.0.1"}, {"port", silent.port()}}};
        RoutineLabScanThread thread(labs, Json{{"scan_timeout_ms", 60000}});
        QSignalSpy scanned(&thread, &RoutineLabScanThread::lab_scanned);
        thread.start();
        QTRY_VERIFY_WITH_TIMEOUT(silent.accepted() >= 1, 10000);
        thread.cancel();
        QVERIFY(thread.wait(20000));
        QCOMPARE(scanned.count(), 0);
        QCOMPARE(silent.accepted(), 1);
    }
};

QTEST_GUILESS_MAIN(TestSavedLabs)
#include "tst_saved_labs.moc"
