#include <QFile>
#include <QTemporaryDir>
#include <QTest>

#include <memory>

#include "server/app/desired_state.h"
#include "server/app/policy_document.h"
#include "server/config/monitor_store.h"
#include "tests/support/console_fakes.h"
#include "tests/support/manual_clock.h"

using tarnwick::Json;
using namespace tarnwick::monitor;
using tarnwick::test::FakeCommandSink;
using tarnwick::test::ManualClock;
using tarnwick::test::RecordingLog;
using tarnwick::test::ScriptedPrompter;

namespace {

const std::string BLOCK = BLOCK_EXCEPT_MODE;
const std::string ENABLE = ENABLE_EXCEPT_MODE;

Json rule(bool enabled, Json actions)
{
    return Json{{"enabled", enabled}, {"actions", std::move(actions)}};
}

// Rules a (block_site and screenshot), b (close_tab) and c (disabled).
Json abc_rules()
{
    return Json{{"a", rule(true, {"block_site", "screenshot"})},
                {"b", rule(true, {"close_tab"})},
                {"c", rule(false, {"lock_screen"})}};
}

QByteArray read_file(const QString& path)
{
    QFile file(path);
    if (!file.open(QIODevice::ReadOnly))
        return {};
    return file.readAll();
}

bool write_file(const QString& path, const QByteArray& bytes)
{
    QFile file(path);
    return file.open(QIODevice::WriteOnly) && file.write(bytes) == bytes.size();
}

// The policies page's collaborators over a store in a temporary folder.
struct Editor {
    QTemporaryDir dir;
    FakeCommandSink sink;
    ScriptedPrompter prompter;
    RecordingLog log;
    ManualClock clock;
    DeviceRecordMap devices;
    MonitorStore store{dir.filePath("monitor.db"), false, CredentialProtector(), dir.filePath("none.json")};
    DesiredState desired{sink, log, clock, devices};
    PolicyDocument policy{sink, prompter, log, store, desired};

    bool logged(const std::string& line) const
    {
        return std::find(log.lines.begin(), log.lines.end(), line) != log.lines.end();
    }
};

std::vector<std::string> keywords(const std::vector<PolicyRuleRow>& rows)
{
    std::vector<std::string> out;
    for (const auto& row : rows)
        out.push_back(row.keyword);
    return out;
}

} // namespace

class PolicyDocumentTest : public QObject {
    Q_OBJECT

private slots:
    void rule_value_normalised_data()
    {
        QTest::addColumn<Json>("value");
        QTest::addColumn<Json>("normal");
        const Json defaults = Json{"close_tab", "lock_screen"};
        QTest::newRow("bare-true") << Json(true) << rule(true, defaults);
        QTest::newRow("bare-false") << Json(false) << rule(false, defaults);
        QTest::newRow("null-counts-as-enabled") << Json() << rule(true, defaults);
        QTest::newRow("missing-enabled") << Json{{"actions", {"screenshot"}}} << rule(true, {"screenshot"});
        QTest::newRow("one-text-action") << Json{{"enabled", false}, {"actions", "screenshot"}}
                                         << rule(false, {"screenshot"});
        QTest::newRow("trimmed-blanks-dropped")
            << Json{{"actions", {" log_only ", "", "  "}}} << rule(true, {"log_only"});
        QTest::newRow("empty-becomes-defaults")
            << Json{{"enabled", true}, {"actions", Json::array()}} << rule(true, defaults);
    }
    void rule_value_normalised()
    {
        QFETCH(Json, value);
        QFETCH(Json, normal);
        QCOMPARE(normalize_rule_value(value), normal);
    }

    void block_type_normalised_data()
    {
        QTest::addColumn<Json>("block_type");
        QTest::addColumn<Json>("modes");
        const Json defaults = Json{"close_tab", "lock_screen"};
        QTest::newRow("legacy-whitelist-only")
            << Json{{"WhiteList Mode", {{"exam", true}}}}
            << Json{{BLOCK, {{"exam", rule(true, defaults)}}}, {ENABLE, Json::object()}};
        QTest::newRow("legacy-keyword-replaces-current")
            << Json{{"BlackList Mode", {{"news", false}, {"mail", true}}},
                    {ENABLE, {{"news", rule(true, {"screenshot"})}, {"chat", true}}}}
            << Json{
                   {BLOCK, Json::object()},
                   {ENABLE,
                    {{"news", rule(false, defaults)}, {"chat", rule(true, defaults)}, {"mail", rule(true, defaults)}}}};
        QTest::newRow("block-mode-first") << Json{{ENABLE, {{"x", true}}}, {BLOCK, Json::object()}}
                                          << Json{{BLOCK, Json::object()}, {ENABLE, {{"x", rule(true, defaults)}}}};
        QTest::newRow("not-an-object") << Json{"exam"} << Json::object();
    }
    void block_type_normalised()
    {
        QFETCH(Json, block_type);
        QFETCH(Json, modes);
        const Json normal = normalize_block_type(block_type);
        QCOMPARE(normal, modes);
        if (!normal.empty())
            QCOMPARE(normal.begin().key(), BLOCK);
    }

    void push_builders_data()
    {
        QTest::addColumn<QString>("mode");
        QTest::addColumn<Json>("browser");
        QTest::newRow("block-everything-except")
            << QString::fromStdString(BLOCK)
            << Json{{"mode", BLOCK},
                    {"whitelisted_tabs", {"b"}},
                    {"action_blocked_tabs", {"a"}},
                    {"rule_actions", {{"a", {"block_site", "screenshot"}}, {"b", {"close_tab"}}}},
                    {"default_actions", {"screenshot", "close_tab"}},
                    {"persist", true}};
        QTest::newRow("enable-everything-except")
            << QString::fromStdString(ENABLE)
            << Json{{"mode", ENABLE},
                    {"blacklisted_tabs", {"a", "b"}},
                    {"action_blocked_tabs", Json::array()},
                    {"rule_actions", {{"a", {"block_site", "screenshot"}}, {"b", {"close_tab"}}}},
                    {"default_actions", {"close_tab", "lock_screen"}},
                    {"persist", true}};
    }
    void push_builders()
    {
        QFETCH(QString, mode);
        QFETCH(Json, browser);
        const std::string m = mode.toStdString();
        const Json app_block = Json{{"games.exe", true}, {" Cmd.exe ", true}, {"notepad.exe", false}};
        const Json expected = Json{{"persist", true},
                                   {"app", {{"apps", {"games.exe", " Cmd.exe "}}, {"persist", true}}},
                                   {"browser", browser}};
        QCOMPARE(build_config_push(app_block, m, abc_rules(), true), expected);

        // From a document: the same rules under the other mode's legacy name count for nothing here.
        Json block_type = Json{{m, abc_rules()}};
        const Json document = Json{{"AppBlock", app_block}, {"BlockType", block_type}};
        QCOMPARE(build_config_commands_from_dict(document, m, true), expected);

        // From the page: the rows of the mode on screen.
        Editor editor;
        PolicyForm form;
        form.mode = m;
        form.persist = true;
        for (const auto& [name, blocked] : app_block.items())
            form.apps.push_back({name, blocked.get<bool>()});
        form.rules = rule_rows_of(abc_rules());
        QCOMPARE(editor.policy.build_desired_config_commands(form), expected);
    }

    void block_mode_defaults_without_actions()
    {
        const Json push = build_config_push(Json::object(), BLOCK, Json{{"only", rule(true, {"block_site"})}}, false);
        QCOMPARE(push["browser"]["default_actions"], (Json{"close_tab", "lock_screen"}));
        QCOMPARE(push["browser"]["whitelisted_tabs"], Json::array());
        QCOMPARE(push["app"], (Json{{"apps", Json::array()}, {"persist", false}}));
    }

    void legacy_document_builds_its_rules()
    {
        const Json document = Json{{"BlockType", {{"WhiteList Mode", {{"exam", true}}}}}};
        const Json push = build_config_commands_from_dict(document, BLOCK, false);
        QCOMPARE(push["browser"]["whitelisted_tabs"], Json{"exam"});
        QCOMPARE(push["browser"]["rule_actions"], (Json{{"exam", {"close_tab", "lock_screen"}}}));
        QCOMPARE(build_config_commands_from_dict(document, ENABLE, false)["browser"]["blacklisted_tabs"],
                 Json::array());
    }

    void updates_round_trip()
    {
        UpdateFormValues form;
        form.version_url = " https://updates.example.test/manifest.json ";
        form.app_url = "https://updates.example.test/agent.exe";
        form.interval = 7200;
        form.enabled = false;
        form.auto_install = true;
        form.silent = false;
        const Json section = update_config_from_form(form);
        QCOMPARE(section, (Json{{"version_url", "https://updates.example.test/manifest.json"},
                                {"app_url", "https://updates.example.test/agent.exe"},
                                {"check_interval", 7200},
                                {"upd_interval", 7200},
                                {"auto_update", false},
                                {"auto_update_install", true},
                                {"auto_update_silent", false},
                                {"silent", false}}));
        const UpdateFormValues back = apply_update_config_to_form(section, UpdateFormValues{});
        QCOMPARE(back.version_url, std::string("https://updates.example.test/manifest.json"));
        QCOMPARE(back.app_url, form.app_url);
        QCOMPARE(back.interval, form.interval);
        QCOMPARE(back.enabled, form.enabled);
        QCOMPARE(back.auto_install, form.auto_install);
        QCOMPARE(back.silent, form.silent);
        QCOMPARE(update_config_from_form(back), section);
    }

    void updates_applied_to_fields_data()
    {
        QTest::addColumn<Json>("updates");
        QTest::addColumn<QString>("version_url");
        QTest::addColumn<qint64>("interval");
        QTest::addColumn<bool>("enabled");
        QTest::addColumn<bool>("silent");
        QTest::newRow("empty-leaves-fields") << Json::object() << "https://old/m.json" << qint64(900) << true << true;
        QTest::newRow("blank-url-kept") << Json{{"version_url", "  "}} << "https://old/m.json" << qint64(900) << true
                                        << true;
        QTest::newRow("upd-interval-fallback") << Json{{"check_interval", nullptr}, {"upd_interval", "120"}}
                                               << "https://old/m.json" << qint64(120) << true << true;
        QTest::newRow("clamped-low") << Json{{"check_interval", 5}} << "https://old/m.json" << qint64(60) << true
                                     << true;
        QTest::newRow("clamped-high") << Json{{"check_interval", 999999}} << "https://old/m.json" << qint64(86400)
                                      << true << true;
        QTest::newRow("flags-only-when-present")
            << Json{{"auto_update", false}, {"silent", false}} << "https://old/m.json" << qint64(900) << false << false;
        QTest::newRow("auto-update-silent-wins")
            << Json{{"auto_update_silent", true}, {"silent", false}, {"version_url", " https://new/m.json"}}
            << "https://new/m.json" << qint64(900) << true << true;
    }
    void updates_applied_to_fields()
    {
        QFETCH(Json, updates);
        QFETCH(QString, version_url);
        QFETCH(qint64, interval);
        QFETCH(bool, enabled);
        QFETCH(bool, silent);
        UpdateFormValues current;
        current.version_url = "https://old/m.json";
        current.interval = 900;
        const UpdateFormValues form = apply_update_config_to_form(updates, current);
        QCOMPARE(QString::fromStdString(form.version_url), version_url);
        QCOMPARE(form.interval, interval);
        QCOMPARE(form.enabled, enabled);
        QCOMPARE(form.silent, silent);
        QVERIFY_THROWS_EXCEPTION(std::invalid_argument,
                                 apply_update_config_to_form(Json{{"check_interval", "hourly"}}, current));
    }

    void load_document_fills_the_page()
    {
        Editor editor;
        const Json document = Json{{"AppBlock", {{"games.exe", true}, {"cmd.exe", false}}},
                                   {"BlockType",
                                    {{"WhiteList Mode", {{"exam", true}}},
                                     {ENABLE, {{"news", {{"enabled", false}, {"actions", "screenshot"}}}}}}},
                                   {"Session", {{"duration_minutes", "90"}, {"start_monitors", false}}},
                                   {"Updates", {{"check_interval", 1800}}}};
        PolicyForm current;
        current.mode = ENABLE;
        const auto form = editor.policy.load_config_document(document, LOCAL_POLICY_SOURCE, current);
        QVERIFY(form);
        QCOMPARE(form->apps.size(), std::size_t(2));
        QCOMPARE(form->apps[1].name, std::string("cmd.exe"));
        QVERIFY(!form->apps[1].blocked);
        QCOMPARE(form->mode, BLOCK);
        QCOMPARE(keywords(form->rules), std::vector<std::string>{"exam"});
        QCOMPARE(form->rules[0].value, rule(true, {"close_tab", "lock_screen"}));
        QCOMPARE(form->session.name, std::string("Lab Session"));
        QCOMPARE(form->session.duration_minutes, 90);
        QVERIFY(!form->session.start_monitors);
        QVERIFY(form->session.tarnwick_enabled);
        QCOMPARE(form->updates.interval, 1800);
        QCOMPARE(editor.policy.rule_cache()[ENABLE], (Json{{"news", rule(false, {"screenshot"})}}));
        QCOMPARE(editor.store.load_policy(), document);
        QVERIFY(editor.logged("Rules loaded: local policy database"));
    }

    void load_errors_change_nothing_data()
    {
        QTest::addColumn<Json>("document");
        QTest::newRow("app-block-not-object")
            << Json{{"AppBlock", {"games.exe"}}, {"BlockType", {{BLOCK, {{"x", true}}}}}};
        QTest::newRow("duration-not-number")
            << Json{{"BlockType", {{BLOCK, {{"x", true}}}}}, {"Session", {{"duration_minutes", "long"}}}};
        QTest::newRow("interval-not-number")
            << Json{{"BlockType", {{BLOCK, {{"x", true}}}}}, {"Updates", {{"check_interval", "hourly"}}}};
        QTest::newRow("not-an-object") << Json{"AppBlock"};
    }
    void load_errors_change_nothing()
    {
        QFETCH(Json, document);
        Editor editor;
        editor.policy.save_current_rules_to_cache(BLOCK, rule_rows_of(Json{{"kept", true}}));
        const Json cache = editor.policy.rule_cache();
        QVERIFY(!editor.policy.load_config_document(document, "x.json", PolicyForm{}));
        QCOMPARE(editor.log.lines.size(), std::size_t(1));
        QVERIFY(editor.log.lines[0].rfind("Load Error: ", 0) == 0);
        QCOMPARE(editor.policy.rule_cache(), cache);
        QVERIFY(editor.store.load_policy().is_null());
    }

    void session_and_updates_of_another_type_are_skipped()
    {
        Editor editor;
        PolicyForm current;
        current.session.name = "Kept";
        const auto form = editor.policy.load_config_document(Json{{"Session", "x"}, {"Updates", 5}}, "x", current);
        QVERIFY(form);
        QCOMPARE(form->session.name, std::string("Kept"));
        QVERIFY(form->apps.empty());
        QVERIFY(form->rules.empty());
    }

    void load_file()
    {
        Editor editor;
        QVERIFY(!editor.policy.load_config_file(editor.dir.filePath("missing.json"), PolicyForm{}));
        QVERIFY(editor.log.lines.empty());

        const QString broken = editor.dir.filePath("broken.json");
        QVERIFY(write_file(broken, "{\"AppBlock\": "));
        QVERIFY(!editor.policy.load_config_file(broken, PolicyForm{}));
        QCOMPARE(editor.log.lines.size(), std::size_t(1));
        QVERIFY(editor.log.lines[0].rfind("Load Error: ", 0) == 0);

        const QString good = editor.dir.filePath("lab.json");
        QVERIFY(write_file(good, "{\"AppBlock\": {\"games.exe\": true}}"));
        const auto form = editor.policy.load_config_file(good, PolicyForm{});
        QVERIFY(form);
        QCOMPARE(form->apps.size(), std::size_t(1));
        QVERIFY(editor.logged("Rules loaded: lab.json"));
    }

    void startup_prefers_the_stored_policy()
    {
        Editor editor;
        const QString file = editor.dir.filePath("default_config.json");
        QVERIFY(write_file(file, "{\"AppBlock\": {\"from-file.exe\": true}}"));
        auto form = editor.policy.load_startup_policy(file, PolicyForm{});
        QVERIFY(form);
        QCOMPARE(form->apps[0].name, std::string("from-file.exe"));
        QVERIFY(editor.logged("Rules loaded: default_config.json"));

        editor.store.save_policy(Json{{"AppBlock", {{"from-store.exe", true}}}});
        form = editor.policy.load_startup_policy(file, PolicyForm{});
        QVERIFY(form);
        QCOMPARE(form->apps[0].name, std::string("from-store.exe"));
        QVERIFY(editor.logged("Rules loaded: local policy database"));
    }

    void saved_file_loads_back_byte_for_byte()
    {
        Editor editor;
        editor.store.setValue(QStringLiteral("sessions/attendance_save_dir"), QStringLiteral("/srv/attendance"));
        PolicyForm form;
        form.apps = {{"games.exe", true}, {"Café.exe", false}, {"games.exe", false}};
        form.rules = {{"exam", rule(true, {"close_tab"})}, {"news", rule(false, {"block_site"})}};
        form.session.name = "  Physics  ";
        form.session.duration_minutes = 45;
        form.updates.version_url = "https://updates.example.test/m.json";
        editor.policy.save_current_rules_to_cache(ENABLE, rule_rows_of(Json{{"other", true}}));

        const QString first = editor.dir.filePath("first.json");
        QVERIFY(editor.policy.save_config_file(first, form));
        QVERIFY(editor.logged("Configuration exported to: " + first.toStdString()));
        const QByteArray bytes = read_file(first);
        QVERIFY(bytes.startsWith("{\n    \"AppBlock\": {\n        \"games.exe\": false,\n        \"Caf\\u00e9.exe\""));
        QVERIFY(bytes.contains("\"Enable everything except...\": {}"));
        QVERIFY(bytes.contains("\"Password\": \"TARNWK\""));
        QVERIFY(bytes.contains("\"name\": \"Physics\""));
        QVERIFY(bytes.contains("\"attendance_dir\": \"/srv/attendance\""));
        QVERIFY(bytes.contains("\"submission_dir\": \"\""));
        const Json saved = editor.store.load_policy();
        std::vector<std::string> sections;
        for (const auto& [key, value] : saved.items())
            sections.push_back(key);
        QCOMPARE(sections, (std::vector<std::string>{"AppBlock", "AppPassword", "BlockType", "Session", "Updates"}));

        const auto loaded = editor.policy.load_config_file(first, PolicyForm{});
        QVERIFY(loaded);
        const QString second = editor.dir.filePath("second.json");
        QVERIFY(editor.policy.save_config_file(second, *loaded));
        QCOMPARE(read_file(second), bytes);
    }

    void save_failure_is_shown()
    {
        Editor editor;
        QVERIFY(!editor.policy.save_config_file(editor.dir.filePath("no/such/folder/x.json"), PolicyForm{}));
        QCOMPARE(editor.prompter.shown.size(), std::size_t(1));
        QCOMPARE(editor.prompter.shown[0].kind, std::string("critical"));
        QCOMPARE(editor.prompter.shown[0].title, std::string("Save Error"));
        QVERIFY(editor.prompter.shown[0].text.rfind("Could not save file: ", 0) == 0);
        QVERIFY(editor.store.load_policy().is_null());
    }

    void rule_cache_keeps_each_mode()
    {
        Editor editor;
        QCOMPARE(editor.policy.rule_cache(), (Json{{BLOCK, Json::object()}, {ENABLE, Json::object()}}));
        // An edit in one mode, a switch and a switch back.
        std::vector<PolicyRuleRow> rows = {{"exam", rule(true, {"close_tab"})}, {"exam", rule(false, {"log_only"})}};
        editor.policy.save_current_rules_to_cache(BLOCK, rows);
        QVERIFY(editor.policy.refresh_rule_list_ui(ENABLE).empty());
        const auto back = editor.policy.refresh_rule_list_ui(BLOCK);
        QCOMPARE(keywords(back), std::vector<std::string>{"exam"});
        QCOMPARE(back[0].value, rule(false, {"log_only"}));
    }

    void import_fills_both_modes_without_storing()
    {
        Editor editor;
        PolicyForm current;
        current.session.start_monitors = false;
        current.updates.interval = 600;
        const Json document = Json{{"AppBlock", {{"a.exe", true}}},
                                   {"BlockType", {{BLOCK, {{"exam", true}}}, {"BlackList Mode", {{"news", true}}}}},
                                   {"Session", {{"name", "Chemistry"}, {"start_monitors", true}}},
                                   {"Updates", {{"check_interval", 3600}}}};
        const PolicyForm form = editor.policy.apply_imported_policy(document, current);
        QCOMPARE(form.apps.size(), std::size_t(1));
        QCOMPARE(form.mode, BLOCK);
        QCOMPARE(keywords(form.rules), std::vector<std::string>{"exam"});
        QCOMPARE(keywords(editor.policy.refresh_rule_list_ui(ENABLE)), std::vector<std::string>{"news"});
        QCOMPARE(form.session.name, std::string("Chemistry"));
        QCOMPARE(form.session.duration_minutes, 60);
        QVERIFY(!form.session.start_monitors);
        QCOMPARE(form.updates.interval, 600);
        QVERIFY(editor.store.load_policy().is_null());

        // A BlockType that is no object leaves rules and cache as they were.
        const PolicyForm again = editor.policy.apply_imported_policy(Json{{"BlockType", 1}}, form);
        QCOMPARE(keywords(again.rules), std::vector<std::string>{"exam"});
        QCOMPARE(keywords(editor.policy.refresh_rule_list_ui(ENABLE)), std::vector<std::string>{"news"});
    }

    void broadcast_to_all()
    {
        Editor editor;
        editor.devices["PC1"] = Json{{"online", true}, {"state", {{"pc_name", "PC1"}}}};
        PolicyForm form;
        form.rules = {{"exam", rule(true, {"close_tab"})}};

        editor.policy.broadcast_config(Json("ALL"), form, false);
        QCOMPARE(editor.prompter.shown.size(), std::size_t(1));
        QCOMPARE(editor.prompter.shown[0].kind, std::string("warning"));
        QCOMPARE(editor.prompter.shown[0].title, std::string("Offline"));
        QCOMPARE(editor.prompter.shown[0].text, std::string("Start the TCP server first."));
        QVERIFY(editor.sink.sent.empty());

        editor.policy.broadcast_config(Json("ALL"), form, true);
        QCOMPARE(editor.sink.sent.size(), std::size_t(2));
        QCOMPARE(editor.sink.sent[0].command, std::string("set_config_rules"));
        QCOMPARE(editor.sink.sent[1].command, std::string("get_status"));
        QVERIFY(!editor.sink.sent[1].track);
        QCOMPARE(editor.desired.desired_config(), editor.policy.build_desired_config_commands(form));
        QCOMPARE(editor.desired.desired_config_version(), 1);
        QVERIFY(editor.logged("Config pushed to ALL for this session only"));

        // A push to one PC does not become the desired configuration.
        form.persist = true;
        editor.policy.broadcast_config(Json("PC1"), form, true);
        QCOMPARE(editor.desired.desired_config_version(), 1);
        QVERIFY(editor.logged("Config pushed to PC1 and saved to device DB"));
    }

    void failed_broadcast_is_logged_as_failure()
    {
        Editor editor;
        editor.sink.accept = false;
        editor.policy.broadcast_config(Json("ALL"), PolicyForm{}, true);
        QVERIFY(editor.desired.desired_config().is_null());
        QCOMPARE(editor.log.lines, std::vector<std::string>{"Config push failed for ALL"});
    }

    void push_to_selected_or_all()
    {
        Editor editor;
        PolicyForm form;
        editor.policy.push_config_to_selected_or_all({"PC1", "PC2"}, form, true);
        QCOMPARE(editor.sink.sent.size(), std::size_t(4));
        QCOMPARE(editor.sink.sent[0].target, Json("PC1"));
        QCOMPARE(editor.sink.sent[1].target, Json("PC2"));
        QCOMPARE(editor.sink.sent[2].command, std::string("get_status"));
        QVERIFY(editor.desired.desired_config().is_null());
        QVERIFY(editor.logged("Config pushed to PC1, PC2 for this session only"));

        editor.sink.sent.clear();
        editor.policy.push_config_to_selected_or_all({}, form, true);
        QCOMPARE(editor.sink.sent[0].target, Json("ALL"));
        QCOMPARE(editor.desired.desired_config_version(), 1);

        editor.log.lines.clear();
        editor.sink.accept = false;
        editor.sink.sent.clear();
        editor.policy.push_config_to_selected_or_all({"PC1", "PC2"}, form, true);
        QCOMPARE(editor.sink.sent.size(), std::size_t(2)); // no get_status
        QCOMPARE(editor.log.lines, std::vector<std::string>{"Config push failed for PC1, PC2"});
    }
};

QTEST_GUILESS_MAIN(PolicyDocumentTest)
#include "tst_policy_document.moc"
