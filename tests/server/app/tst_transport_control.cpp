#include <QTest>

#include <memory>
#include <stdexcept>

#include "server/app/transport_binding.h"
#include "server/app/transport_control.h"
#include "server/core/tcp_client_thread.h"
#include "tests/support/console_concern_fakes.h"
#include "tests/support/console_fakes.h"

using tarnwick::Json;
using namespace tarnwick::monitor;
using namespace tarnwick::test;

namespace {

constexpr int WAIT_MS = 10000;

Json current_settings()
{
    return Json{{"host", "0.0.0.0"},   {"port", 9001},          {"discovery_port", 9002},
                {"auth_token", "tok"}, {"monitor_id", "mon-1"}, {"monitor_name", "Room 4"}};
}

} // namespace

class TransportControlTest : public QObject {
    Q_OBJECT

    std::unique_ptr<TransportBinding> binding;
    RecordingBanner banner;
    RecordingLog log;
    ScriptedPrompter prompter;
    std::vector<Json> saved;
    std::vector<Json> fields;
    std::vector<std::string> hook_calls;
    bool fail_save = false;
    bool fail_persistent_save = false;
    // As the store does: only the six connection keys come back.
    bool save_returns_connection_keys_only = false;
    Json settings;
    std::unique_ptr<TransportControl> control;

    TransportControlHooks hooks()
    {
        TransportControlHooks h;
        h.save_tcp_settings = [this](const Json& s) {
            if (fail_save)
                throw std::runtime_error("disk I/O error");
            saved.push_back(s);
            Json cleaned = s;
            cleaned["host"] = "10.0.0.1"; // the save normalises
            if (save_returns_connection_keys_only) {
                cleaned = Json::object();
                for (const char* key : {"host", "port", "discovery_port", "auth_token", "monitor_id", "monitor_name"})
                    cleaned[key] = key == std::string("host") ? Json("10.0.0.1") : s.value(key, Json(""));
            }
            return cleaned;
        };
        h.apply_connection_fields = [this](const Json& s) { fields.push_back(s); };
        h.save_persistent_settings = [this] {
            hook_calls.push_back("save_persistent");
            if (fail_persistent_save)
                throw std::runtime_error("database is locked");
            control->apply_tcp_settings(Json{{"host", "lab-host"}, {"port", 9001}}, false);
        };
        h.set_connection_state = [this](const std::string& state, const std::string& detail) {
            hook_calls.push_back("state:" + state + ":" + detail);
        };
        h.update_status = [this](bool online) { hook_calls.push_back(online ? "online" : "offline"); };
        h.discovered_devices = [] {
            return std::vector<Json>{Json{{"pc_name", "LAB-PC01"}, {"ip_address", "127.0.0.1"}, {"port", 1}},
                                     Json{{"pc_name", "LAB-PC02"}, {"ip_address", "127.0.0.1"}, {"port", 1}}};
        };
        return h;
    }

    TCPClientWorker* client_worker() const { return dynamic_cast<TCPClientWorker*>(binding->worker()); }

private slots:
    void init()
    {
        binding = std::make_unique<TransportBinding>();
        banner = RecordingBanner();
        log = RecordingLog();
        prompter = ScriptedPrompter();
        saved.clear();
        fields.clear();
        hook_calls.clear();
        fail_save = false;
        fail_persistent_save = false;
        save_returns_connection_keys_only = false;
        settings = current_settings();
        control = std::make_unique<TransportControl>(*binding, banner, log, prompter, hooks(), settings);
        control->configure_tcp_client_thread();
    }
    void cleanup()
    {
        control.reset();
        binding.reset();
    }

    void applyWhileRunningSavesAndStartsAFreshTransport()
    {
        binding->start();
        QTRY_VERIFY_WITH_TIMEOUT(binding->is_running(), WAIT_MS);
        TransportThread* old = binding->thread();

        QVERIFY(control->apply_tcp_settings(Json{{"host", "lab-host"},
                                                 {"port", 9101},
                                                 {"auth_token", "new"},
                                                 {"monitor_id", "forged"},
                                                 {"monitor_name", "Forged"}}));
        QCOMPARE(hook_calls, std::vector<std::string>{"offline"});
        QCOMPARE(saved.size(), std::size_t(1));
        QCOMPARE(saved[0]["monitor_id"], Json("mon-1"));
        QCOMPARE(saved[0]["monitor_name"], Json("Room 4"));
        QCOMPARE(saved[0]["auth_token"], Json("new"));
        QCOMPARE(control->tcp_settings()["host"], Json("10.0.0.1"));
        QCOMPARE(fields.size(), std::size_t(1));
        QCOMPARE(fields[0]["host"], Json("10.0.0.1"));

        QVERIFY(binding->thread() != old);
        QVERIFY(client_worker()->hub().endpoint("LAB-PC01"));
        QVERIFY(client_worker()->hub().endpoint("LAB-PC02"));
        QTRY_VERIFY_WITH_TIMEOUT(binding->is_running(), WAIT_MS);
    }

    void applyWithoutRestartLeavesTheFreshTransportStopped()
    {
        QVERIFY(control->apply_tcp_settings(Json{{"port", 9001}}, true));
        QVERIFY(!binding->is_running()); // it was not running
        binding->start();
        QTRY_VERIFY_WITH_TIMEOUT(binding->is_running(), WAIT_MS);
        QVERIFY(control->apply_tcp_settings(Json{{"port", 9001}}, false));
        QVERIFY(!binding->is_running());
    }

    void theSettingsAreTheCallersRecord()
    {
        QVERIFY(control->apply_tcp_settings(Json{{"host", "lab-host"}, {"port", 9101}}, false));
        QCOMPARE(settings["port"], Json(9101));
        QCOMPARE(settings["host"], Json("10.0.0.1"));
        settings["port"] = 9200; // as the preferences write it
        QCOMPARE(control->server_status_text(), std::string("Agent port: 9200 | Outbound Monitor connections"));
    }

    void scanValuesOfThePreferencesSurviveAConnectionSave_data()
    {
        QTest::addColumn<Json>("given");
        QTest::addColumn<Json>("expected_agent_port");
        QTest::addColumn<Json>("expected_scan_timeout");
        QTest::addColumn<bool>("connection_keys_only");
        // The connection page's fields carry neither key; the store hands back only its six.
        QTest::newRow("store-drops-them")
            << Json{{"host", "lab-host"}, {"port", 9101}} << Json(9555) << Json(1500) << true;
        // What the save returns wins over the record before it.
        QTest::newRow("save-returns-them")
            << Json{{"port", 9101}, {"agent_port", 9600}, {"scan_timeout_ms", 900}} << Json(9600) << Json(900) << false;
    }
    void scanValuesOfThePreferencesSurviveAConnectionSave()
    {
        QFETCH(Json, given);
        QFETCH(Json, expected_agent_port);
        QFETCH(Json, expected_scan_timeout);
        QFETCH(bool, connection_keys_only);
        settings["agent_port"] = 9555;
        settings["scan_timeout_ms"] = 1500;
        save_returns_connection_keys_only = connection_keys_only;
        QVERIFY(control->apply_tcp_settings(given, false));
        QCOMPARE(settings["port"], Json(9101));
        QCOMPARE(settings["agent_port"], expected_agent_port);
        QCOMPARE(settings["scan_timeout_ms"], expected_scan_timeout);
    }

    void aSaveWithoutThemAddsNone()
    {
        save_returns_connection_keys_only = true;
        QVERIFY(control->apply_tcp_settings(Json{{"port", 9101}}, false));
        QVERIFY(!settings.contains("agent_port"));
        QVERIFY(!settings.contains("scan_timeout_ms"));
    }

    void failedSaveKeepsTheOldThreadStopped()
    {
        binding->start();
        QTRY_VERIFY_WITH_TIMEOUT(binding->is_running(), WAIT_MS);
        TransportThread* old = binding->thread();
        fail_save = true;
        QVERIFY(!control->apply_tcp_settings(Json{{"port", 9101}}));
        QCOMPARE(binding->thread(), old);
        QVERIFY(!binding->is_running());
        QCOMPARE(log.lines, std::vector<std::string>{"TCP settings save failed: disk I/O error"});
        QCOMPARE(prompter.shown.size(), std::size_t(1));
        QCOMPARE(prompter.shown[0].title, std::string("TCP Settings"));
        QCOMPARE(prompter.shown[0].text, std::string("Could not save TCP settings:\ndisk I/O error"));
        QVERIFY(fields.empty());
        QCOMPARE(control->tcp_settings()["port"], Json(9001));
    }

    void connectSavesTheFieldsAndStarts()
    {
        TransportThread* before = binding->thread();
        control->toggle_conn();
        QCOMPARE(banner.shown.front().title, std::string("Starting TCP connections..."));
        QCOMPARE(banner.shown.front().detail, std::string("Agent port: 9001 | Outbound Monitor connections"));
        QCOMPARE(banner.shown.front().level, std::string("info"));
        QCOMPARE(hook_calls, (std::vector<std::string>{"save_persistent", "state:connecting:10.0.0.1"}));
        QVERIFY(binding->thread() != before); // a fresh thread for every connect
        QTRY_VERIFY_WITH_TIMEOUT(binding->is_running(), WAIT_MS);
    }

    void connectGoesOnWhenThePersistentSaveFails()
    {
        fail_persistent_save = true;
        control->toggle_conn();
        QCOMPARE(log.lines, std::vector<std::string>{"Settings save failed: database is locked"});
        QCOMPARE(hook_calls, (std::vector<std::string>{"save_persistent", "state:connecting:0.0.0.0"}));
        QTRY_VERIFY_WITH_TIMEOUT(binding->is_running(), WAIT_MS);
    }

    void disconnectStopsAndGoesOfflineAtOnce()
    {
        binding->start();
        QTRY_VERIFY_WITH_TIMEOUT(binding->is_running(), WAIT_MS);
        control->toggle_conn();
        QCOMPARE(banner.last().title, std::string("Stopping TCP connections..."));
        QCOMPARE(banner.last().detail, std::string("Disconnecting monitor transport."));
        QCOMPARE(banner.last().level, std::string("warning"));
        QVERIFY(!binding->is_running());
        QCOMPARE(hook_calls, std::vector<std::string>{"offline"});
    }

    void autoConnect()
    {
        control->auto_connect_tcp();
        QCOMPARE(log.lines, std::vector<std::string>{"Starting outbound TCP connections..."});
        QCOMPARE(banner.shown.front().title, std::string("Starting TCP connections..."));
        QCOMPARE(banner.shown.front().detail, std::string("Auto-starting monitor transport."));
        QTRY_VERIFY_WITH_TIMEOUT(binding->is_running(), WAIT_MS);

        const auto banners = banner.shown.size();
        control->auto_connect_tcp();
        QCOMPARE(banner.shown.size(), banners);
        QCOMPARE(log.lines.size(), std::size_t(1));
    }
};

QTEST_GUILESS_MAIN(TransportControlTest)
#include "tst_transport_control.moc"
