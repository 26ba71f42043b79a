#include <QTest>

#include "protocol/json_text.h"
#include "server/app/export_bundles.h"

using namespace tarnwick;
using namespace tarnwick::monitor;

Q_DECLARE_METATYPE(tarnwick::monitor::ImportProblem)

namespace {

const char* const TOKEN = "lab-secret-token-77";

std::vector<std::string> keys_of(const Json& object)
{
    std::vector<std::string> keys;
    for (auto it = object.begin(); it != object.end(); ++it)
        keys.push_back(it.key());
    return keys;
}

Json lab(std::initializer_list<const char*> ids)
{
    Json list = Json::array();
    for (const char* id : ids)
        list.push_back(id);
    return Json{{"device_ids", list}};
}

} // namespace

class TestExportBundles : public QObject {
    Q_OBJECT

private slots:
    void connectionsBundleHasItsKeysInOrderAndNoToken()
    {
        Json labs{{"LAB1", lab({"a"})}};
        labs["LAB1"]["auth_token"] = TOKEN;
        labs["LAB1"]["devices"] = Json::array({Json{{"pc_name", "PC1"}, {"auth_token", TOKEN}}});
        const Json bundle = pc_connections_bundle(labs, 9101, 1200, QStringLiteral("2026-01-02T03:04:05+00:00"));
        QCOMPARE(keys_of(bundle),
                 std::vector<std::string>({"format", "version", "exported_at", "connectivity", "labs"}));
        QCOMPARE(bundle["format"].get<std::string>(), std::string("tarnwick-pc-connections"));
        QCOMPARE(bundle["version"].get<int>(), 1);
        QCOMPARE(bundle["exported_at"].get<std::string>(), std::string("2026-01-02T03:04:05+00:00"));
        QCOMPARE(bundle["connectivity"], (Json{{"default_pc_port", 9101}, {"scan_timeout_ms", 1200}}));
        QCOMPARE(bundle["labs"]["LAB1"]["device_ids"], Json::array({"a"}));
        const std::string text = bundle_file_text(bundle);
        QVERIFY(text.find(TOKEN) == std::string::npos);
        QVERIFY(text.find("auth_token") == std::string::npos);
        // Two-space indentation, read back as the same document.
        QVERIFY(text.find("\n  \"format\"") != std::string::npos);
        QCOMPARE(protocol::parse_json_text(text), bundle);
    }

    void rulesBundleCarriesThePolicyDocument()
    {
        const Json policies{{"AppBlock", {{"game.exe", true}}}, {"BlockType", Json::object()}};
        const Json bundle = policy_rules_bundle(policies, QStringLiteral("2026-01-02T03:04:05+00:00"));
        QCOMPARE(keys_of(bundle), std::vector<std::string>({"format", "version", "exported_at", "policies"}));
        QCOMPARE(bundle["format"].get<std::string>(), std::string("tarnwick-policy-rules"));
        QCOMPARE(bundle["policies"], policies);
    }

    void settingsBundleDefaultsConnectivityAndDropsTheToken()
    {
        const Json tcp{{"host", "10.0.0.5"}, {"auth_token", TOKEN}, {"monitor_id", "monitor-1"}};
        const Json bundle = settings_bundle(Json{{"theme", "dark"}}, tcp, Json::object(), Json::object(), "now");
        QCOMPARE(keys_of(bundle), std::vector<std::string>({"format", "version", "exported_at", "monitor",
                                                            "connectivity", "labs", "policies"}));
        QCOMPARE(bundle["connectivity"], (Json{{"host", "10.0.0.5"}, {"port", 9001}, {"discovery_port", 9002}}));
        QVERIFY(bundle_file_text(bundle).find(TOKEN) == std::string::npos);
    }

    void diagnosticsListEveryTcpKeyButTheToken()
    {
        const Json tcp{{"host", "0.0.0.0"},   {"port", 9001},          {"discovery_port", 9002},
                       {"auth_token", TOKEN}, {"monitor_id", "m-1"},   {"monitor_name", "Lab"},
                       {"agent_port", 9101},  {"scan_timeout_ms", 900}};
        const Json report = diagnostics_report("2026-01-02T03:04:05+00:00", "1.2.3", true, 2, 7, tcp);
        QCOMPARE(keys_of(report), std::vector<std::string>({"generated_at", "version", "tcp_running", "saved_labs",
                                                            "known_devices", "tcp"}));
        QCOMPARE(report["version"].get<std::string>(), std::string("1.2.3"));
        QCOMPARE(report["tcp_running"].get<bool>(), true);
        QCOMPARE(report["saved_labs"].get<int>(), 2);
        QCOMPARE(report["known_devices"].get<int>(), 7);
        QCOMPARE(keys_of(report["tcp"]), std::vector<std::string>({"host", "port", "discovery_port", "monitor_id",
                                                                   "monitor_name", "agent_port", "scan_timeout_ms"}));
        QVERIFY(bundle_file_text(report).find(TOKEN) == std::string::npos);
    }

    void bundleFormatAndVersionAreChecked_data()
    {
        QTest::addColumn<Json>("document");
        QTest::addColumn<bool>("accepted");
        QTest::newRow("right") << Json{{"format", "tarnwick-pc-connections"}, {"version", 1}} << true;
        QTest::newRow("version-as-float") << Json{{"format", "tarnwick-pc-connections"}, {"version", 1.0}} << true;
        QTest::newRow("version-2") << Json{{"format", "tarnwick-pc-connections"}, {"version", 2}} << false;
        QTest::newRow("version-absent") << Json{{"format", "tarnwick-pc-connections"}} << false;
        QTest::newRow("version-text") << Json{{"format", "tarnwick-pc-connections"}, {"version", "1"}} << true;
        QTest::newRow("other-bundle") << Json{{"format", "tarnwick-policy-rules"}, {"version", 1}} << false;
        QTest::newRow("format-absent") << Json{{"version", 1}} << false;
        QTest::newRow("not-an-object") << Json::array({1}) << false;
    }
    void bundleFormatAndVersionAreChecked()
    {
        QFETCH(Json, document);
        QFETCH(bool, accepted);
        QCOMPARE(is_bundle_of(document, PC_CONNECTIONS_FORMAT), accepted);
    }

    void connectionsImportIsCheckedWhole_data()
    {
        QTest::addColumn<Json>("document");
        QTest::addColumn<ImportProblem>("problem");
        QTest::addColumn<int>("labs");
        const Json head{{"format", "tarnwick-pc-connections"}, {"version", 1}};
        auto with = [&head](const char* key, Json value) {
            Json d = head;
            d[key] = std::move(value);
            return d;
        };
        QTest::newRow("labs-absent") << head << ImportProblem::none << 0;
        QTest::newRow("two-labs") << with("labs", Json{{"A", lab({"a"})}, {"B", lab({})}}) << ImportProblem::none << 2;
        QTest::newRow("labs-not-object") << with("labs", Json::array()) << ImportProblem::invalid << 0;
        QTest::newRow("lab-not-object") << with("labs", Json{{"A", lab({"a"})}, {"B", 5}}) << ImportProblem::invalid
                                        << 0;
        QTest::newRow("wrong-version") << Json{{"format", "tarnwick-pc-connections"},
                                               {"version", 2},
                                               {"labs", Json::object()}}
                                       << ImportProblem::unsupported << 0;
        QTest::newRow("rules-bundle") << Json{{"format", "tarnwick-policy-rules"}, {"version", 1}}
                                      << ImportProblem::unsupported << 0;
    }
    void connectionsImportIsCheckedWhole()
    {
        QFETCH(Json, document);
        const ConnectionsImport import = check_pc_connections_import(document);
        QFETCH(ImportProblem, problem);
        QCOMPARE(import.problem, problem);
        QFETCH(int, labs);
        QCOMPARE(static_cast<int>(import.labs.size()), labs);
    }

    void connectivityOverridesOnlyNonZeroValues_data()
    {
        QTest::addColumn<Json>("connectivity");
        QTest::addColumn<int>("port");
        QTest::addColumn<int>("timeout");
        QTest::newRow("absent") << Json() << 9001 << 800;
        QTest::newRow("not-object") << Json("9101") << 9001 << 800;
        QTest::newRow("both") << Json{{"default_pc_port", 9101}, {"scan_timeout_ms", 1500}} << 9101 << 1500;
        QTest::newRow("zeros") << Json{{"default_pc_port", 0}, {"scan_timeout_ms", 0}} << 9001 << 800;
        QTest::newRow("out-of-bounds") << Json{{"default_pc_port", 70000}, {"scan_timeout_ms", 5}} << 65535 << 100;
    }
    void connectivityOverridesOnlyNonZeroValues()
    {
        QFETCH(Json, connectivity);
        Json document{{"format", "tarnwick-pc-connections"}, {"version", 1}};
        if (!connectivity.is_null())
            document["connectivity"] = connectivity;
        const Json prefs =
            preferences_with_connectivity(Json{{"default_port", 9001}, {"scan_timeout_ms", 800}, {"theme", "dark"}},
                                          check_pc_connections_import(document));
        QFETCH(int, port);
        QCOMPARE(prefs["default_port"].get<int>(), port);
        QFETCH(int, timeout);
        QCOMPARE(prefs["scan_timeout_ms"].get<int>(), timeout);
        QCOMPARE(prefs["theme"].get<std::string>(), std::string("dark"));
    }

    void mergeReplacesSameNamedLabsWhole()
    {
        const Json saved{{"A", lab({"a1", "a2"})}, {"B", lab({"b1"})}};
        const Json imported{{"B", lab({"b9"})}, {"C", lab({"c1"})}};
        QCOMPARE(merged_labs(saved, imported, true),
                 (Json{{"A", lab({"a1", "a2"})}, {"B", lab({"b9"})}, {"C", lab({"c1"})}}));
        QCOMPARE(merged_labs(saved, imported, false), imported);
    }

    void rulesImportNeedsAPolicyObject_data()
    {
        QTest::addColumn<Json>("document");
        QTest::addColumn<ImportProblem>("problem");
        const Json head{{"format", "tarnwick-policy-rules"}, {"version", 1}};
        Json good = head;
        good["policies"] = Json{{"AppBlock", Json::object()}};
        Json bad = head;
        bad["policies"] = Json::array();
        QTest::newRow("policy-object") << good << ImportProblem::none;
        QTest::newRow("policies-absent") << head << ImportProblem::invalid;
        QTest::newRow("policies-not-object") << bad << ImportProblem::invalid;
        QTest::newRow("connections-bundle")
            << Json{{"format", "tarnwick-pc-connections"}, {"version", 1}} << ImportProblem::unsupported;
        QTest::newRow("version-2") << Json{{"format", "tarnwick-policy-rules"},
                                           {"version", 2},
                                           {"policies", Json::object()}}
                                   << ImportProblem::unsupported;
    }
    void rulesImportNeedsAPolicyObject()
    {
        QFETCH(Json, document);
        QFETCH(ImportProblem, problem);
        QCOMPARE(check_policy_rules_import(document).problem, problem);
    }
};

QTEST_APPLESS_MAIN(TestExportBundles)
#include "tst_export_bundles.moc"
