#include <QTest>

#include "server/app/applied_rules.h"

using tarnwick::Json;
using namespace tarnwick::monitor;

namespace {

const Json RULES_X = Json{{"tarnwick", true}, {"app", {{"apps", {"b.exe", "a.exe"}}}}};
const Json RULES_Y = Json{{"tarnwick", false}, {"browser", {{"mode", "Block everything except..."}}}};

// An online PC with a status and, unless null, a snapshot runtime.
Json pc(const char* status, const Json& runtime, bool agent_active = false)
{
    Json state = Json::object();
    if (status)
        state["config_status"] = Json{{"status", status}};
    if (!runtime.is_null())
        state["current_config"] = Json{{"runtime", runtime}, {"revision", "sha256:x"}};
    if (agent_active)
        state["agent_active"] = true;
    return Json{{"online", true}, {"state", state}};
}

} // namespace

class AppliedRulesTest : public QObject {
    Q_OBJECT

private slots:
    void scope_data()
    {
        QTest::addColumn<Json>("devices");
        QTest::addColumn<QStringList>("scope");
        QTest::newRow("offline-left-out")
            << Json{{"B", pc("implemented", RULES_X)}, {"A", {{"online", false}}}, {"C", pc(nullptr, Json())}}
            << QStringList{"B", "C"};
        QTest::newRow("agent-active-only")
            << Json{{"A", pc(nullptr, Json())}, {"B", pc(nullptr, Json(), true)}, {"C", pc(nullptr, Json())}}
            << QStringList{"B"};
        QTest::newRow("character-code-order")
            << Json{{"a", pc(nullptr, Json())}, {"B", pc(nullptr, Json())}, {"_", pc(nullptr, Json())}}
            << QStringList{"B", "_", "a"};
        QTest::newRow("not-a-table") << Json::array() << QStringList{};
    }
    void scope()
    {
        QFETCH(Json, devices);
        QFETCH(QStringList, scope);
        QCOMPARE(applied_rules_scope(devices), scope);
    }

    void majority_data()
    {
        QTest::addColumn<Json>("devices");
        QTest::addColumn<QStringList>("majority");
        QTest::addColumn<Json>("runtime");
        QTest::addColumn<QString>("majority_text");
        QTest::newRow("tie-goes-to-first-name") << Json{{"D", pc("implemented", RULES_X)},
                                                        {"C", pc("different", RULES_Y)},
                                                        {"B", pc("different", RULES_Y)},
                                                        {"A", pc("implemented", RULES_X)}}
                                                << QStringList{"A", "D"} << RULES_X << "Majority: 2/4 snapshots";
        QTest::newRow("upper-case-sorts-first")
            << Json{{"a", pc("implemented", RULES_X)}, {"B", pc("implemented", RULES_Y)}} << QStringList{"B"} << RULES_Y
            << "Majority: 1/2 snapshots";
        QTest::newRow("key-order-does-not-matter")
            << Json{{"A", pc("implemented", Json{{"x", 1}, {"y", 2}})},
                    {"B", pc("implemented", Json{{"y", 2}, {"x", 1}})},
                    {"C", pc("implemented", Json{{"x", 2}})}}
            << QStringList{"A", "B"} << Json{{"x", 1}, {"y", 2}} << "Majority: 2/3 snapshots";
        QTest::newRow("none-known") << Json{{"A", pc("implemented", Json())}} << QStringList{} << Json::object()
                                    << "Majority: -";
        QTest::newRow("missing-runtime-is-an-empty-snapshot")
            << Json{{"A", Json{{"online", true}, {"state", {{"current_config", Json::object()}}}}}} << QStringList{"A"}
            << Json::object() << "Majority: 1/1 snapshots";
    }
    void majority()
    {
        QFETCH(Json, devices);
        QFETCH(QStringList, majority);
        QFETCH(Json, runtime);
        QFETCH(QString, majority_text);
        const AppliedRulesView view = applied_rules_view(devices);
        QCOMPARE(view.majority_devices, majority);
        QCOMPARE(view.majority_runtime, runtime);
        QCOMPARE(view.majority_count, majority.size());
        QCOMPARE(view.majority_text, majority_text);
    }

    void groups_data()
    {
        QTest::addColumn<Json>("devices");
        QTest::addColumn<QStringList>("implemented");
        QTest::addColumn<QStringList>("different");
        QTest::addColumn<QStringList>("unknown");
        QTest::addColumn<int>("known");
        QTest::newRow("implemented-without-snapshot-counts-twice")
            << Json{{"A", pc("implemented", Json())}} << QStringList{"A"} << QStringList{} << QStringList{"A"} << 0;
        QTest::newRow("pending-with-snapshot")
            << Json{{"A", pc("pending", RULES_X)}} << QStringList{} << QStringList{} << QStringList{"A"} << 1;
        QTest::newRow("failed-is-different-and-bad-runtime-unknown")
            << Json{{"A", pc("failed", Json("text"))}} << QStringList{} << QStringList{"A"} << QStringList{"A"} << 0;
        QTest::newRow("future-status-in-no-group")
            << Json{{"A", pc("quarantined", RULES_X)}} << QStringList{} << QStringList{} << QStringList{} << 1;
        QTest::newRow("no-status-is-unknown-once")
            << Json{{"A", pc(nullptr, Json())}} << QStringList{} << QStringList{} << QStringList{"A"} << 0;
        QTest::newRow("empty-status-is-unknown")
            << Json{{"A", pc("", RULES_X)}} << QStringList{} << QStringList{} << QStringList{"A"} << 1;
        QTest::newRow("unknown-sorted") << Json{{"C", pc("none", RULES_X)},
                                                {"A", pc("applied", RULES_X)},
                                                {"B", pc("revision_only", RULES_X)}}
                                        << QStringList{} << QStringList{} << QStringList{"A", "B", "C"} << 3;
    }
    void groups()
    {
        QFETCH(Json, devices);
        QFETCH(QStringList, implemented);
        QFETCH(QStringList, different);
        QFETCH(QStringList, unknown);
        QFETCH(int, known);
        const AppliedRulesView view = applied_rules_view(devices);
        QCOMPARE(view.implemented, implemented);
        QCOMPARE(view.different, different);
        QCOMPARE(view.unknown, unknown);
        QCOMPARE(view.known_snapshots, known);
        QCOMPARE(view.status_rows.size(), std::size_t(4));
        QCOMPARE(view.status_rows[3].count, unknown.size());
    }

    void valueTexts_data()
    {
        QTest::addColumn<Json>("value");
        QTest::addColumn<QString>("list");
        QTest::newRow("list-sorted-empty-dropped") << Json{"b.exe", "", "a.exe"} << "a.exe, b.exe";
        QTest::newRow("object-true-entries")
            << Json{{"y.exe", true}, {"x.exe", true}, {"z.exe", false}} << "x.exe, y.exe";
        QTest::newRow("single-text") << Json("chrome") << "chrome";
        QTest::newRow("number") << Json(7) << "7";
        QTest::newRow("empty-text") << Json("") << "-";
        QTest::newRow("missing") << Json() << "-";
        QTest::newRow("empty-list") << Json::array() << "-";
    }
    void valueTexts()
    {
        QFETCH(Json, value);
        QFETCH(QString, list);
        QCOMPARE(list_text(normalised_values(value)), list);
    }

    void mapTexts_data()
    {
        QTest::addColumn<Json>("value");
        QTest::addColumn<QString>("text");
        QTest::newRow("keyword-actions") << Json{{"news", {"close_tab", "lock_screen"}}}
                                         << "news: close_tab, lock_screen";
        QTest::newRow("sorted-keys") << Json{{"b", "x"}, {"a", 1}} << "a: 1; b: x";
        QTest::newRow("empty-object") << Json::object() << "-";
        QTest::newRow("not-an-object") << Json{"a"} << "-";
    }
    void mapTexts()
    {
        QFETCH(Json, value);
        QFETCH(QString, text);
        QCOMPARE(map_text(value), text);
    }

    void ruleRowsOfTheMajority()
    {
        const Json runtime = Json{{"tarnwick", true},
                                  {"app_monitor_enabled", false},
                                  {"browser_monitor_enabled", true},
                                  {"app", {{"apps", {"b.exe", "", "a.exe"}}}},
                                  {"browser",
                                   {{"mode", "Enable everything except..."},
                                    {"browser_list", {{"chrome.exe", true}, {"firefox.exe", true}}},
                                    {"blacklisted_tabs", {"news"}},
                                    {"default_actions", {"lock_screen", "close_tab"}},
                                    {"rule_actions", {{"news", {"close_tab", "lock_screen"}}}}}}};
        const AppliedRulesView view = applied_rules_view(Json{{"PC1", pc("implemented", runtime)}});
        const std::vector<std::pair<QString, QString>> expected{
            {"Tarnwick", "On"},
            {"App Monitor", "Off"},
            {"Blocked Apps", "a.exe, b.exe"},
            {"Browser Monitor", "On"},
            {"Browser Mode", "Enable everything except..."},
            {"Browsers", "chrome.exe, firefox.exe"},
            {"Whitelisted Tabs", "-"},
            {"Blacklisted Tabs", "news"},
            {"Default Browser Actions", "close_tab, lock_screen"},
            {"Rule Actions", "news: close_tab, lock_screen"},
        };
        QCOMPARE(view.rule_rows, expected);
        QCOMPARE(view.summary, QStringLiteral("1 active/online agents | 1 snapshots | 0 unknown"));
        QVERIFY(view.detail.startsWith("Majority devices:\nPC1\n\nRaw majority runtime snapshot:\n{\n  \"app\": {"));
    }

    void nothingOnline()
    {
        const AppliedRulesView view = applied_rules_view(Json{{"A", {{"online", false}}}});
        QCOMPARE(view.summary, QStringLiteral("0 active/online agents | 0 snapshots | 0 unknown"));
        QCOMPARE(view.majority_text, QStringLiteral("Majority: -"));
        QCOMPARE(view.rule_rows.size(), std::size_t(1));
        QCOMPARE(view.rule_rows[0].first, QStringLiteral("Snapshot"));
        QCOMPARE(view.rule_rows[0].second, QStringLiteral("No applied rule snapshot available"));
        QCOMPARE(view.detail, QStringLiteral("No rule snapshots have been received yet."));
        QCOMPARE(view.status_rows[0].name, QStringLiteral("Majority rules"));
        QCOMPARE(view.status_rows[0].devices, QStringLiteral("-"));
    }

    void detailBlocks()
    {
        const AppliedRulesView view = applied_rules_view(
            Json{{"A", pc("implemented", RULES_X)}, {"B", pc("different", RULES_Y)}, {"C", pc("pending", Json())}});
        QCOMPARE(view.detail.section("\n", 0, 8),
                 QStringLiteral("Majority devices:\nA\n\nDifferent rules:\nB\n\nUnknown rules:\nC\n"));
        QCOMPARE(view.implemented_text, QStringLiteral("Implemented: 1"));
        QCOMPARE(view.different_text, QStringLiteral("Different: 1"));
        QCOMPARE(view.unknown_text, QStringLiteral("Unknown: 1"));
    }
};

QTEST_APPLESS_MAIN(AppliedRulesTest)
#include "tst_applied_rules.moc"
