#include <QTest>

#include "server/app/monitor_preferences.h"

using namespace tarnwick;
using namespace tarnwick::monitor;

class TestMonitorPreferences : public QObject {
    Q_OBJECT

private slots:
    void defaultsTakeNameAndPortFromTheTcpSettings_data()
    {
        QTest::addColumn<Json>("tcp");
        QTest::addColumn<QString>("name");
        QTest::addColumn<int>("port");
        QTest::newRow("from-settings") << Json{{"monitor_name", "Tarnwick Monitor TCP - lab1"}, {"port", 9101}}
                                       << "Tarnwick Monitor TCP - lab1" << 9101;
        QTest::newRow("empty-name-and-port")
            << Json{{"monitor_name", "  "}, {"port", 0}} << "Tarnwick Monitor TCP" << 9001;
        QTest::newRow("nothing") << Json::object() << "Tarnwick Monitor TCP" << 9001;
    }
    void defaultsTakeNameAndPortFromTheTcpSettings()
    {
        QFETCH(Json, tcp);
        const Json prefs = default_monitor_preferences(tcp);
        QFETCH(QString, name);
        QCOMPARE(QString::fromStdString(prefs["monitor_name"].get<std::string>()), name);
        QFETCH(int, port);
        QCOMPARE(prefs["default_port"].get<int>(), port);
        QCOMPARE(prefs["scan_timeout_ms"].get<int>(), 800);
        QCOMPARE(prefs["offline_timeout_seconds"].get<int>(), 45);
        QCOMPARE(prefs["confirm_disruptive"].get<bool>(), true);
        QCOMPARE(prefs["theme"].get<std::string>(), std::string("light"));
        QCOMPARE(prefs["density"].get<std::string>(), std::string("comfortable"));
        QCOMPARE(prefs["device_view"].get<std::string>(), std::string("cards"));
        QCOMPARE(prefs["network_scan_interval_seconds"].get<int>(), 0);
    }

    void storedKeysOverlayTheDefaults_data()
    {
        QTest::addColumn<std::optional<std::string>>("stored");
        QTest::addColumn<Json>("expected");
        const Json defaults{{"theme", "light"}, {"scan_timeout_ms", 800}};
        QTest::newRow("nothing-stored") << std::optional<std::string>() << defaults;
        QTest::newRow("not-json") << std::optional<std::string>("{theme: dark") << defaults;
        QTest::newRow("not-an-object") << std::optional<std::string>("[1, 2]") << defaults;
        QTest::newRow("empty-text") << std::optional<std::string>("") << defaults;
        QTest::newRow("stored-wins") << std::optional<std::string>(R"({"theme": "dark"})")
                                     << Json{{"theme", "dark"}, {"scan_timeout_ms", 800}};
        QTest::newRow("unknown-keys-carried") << std::optional<std::string>(R"({"extra": 1, "scan_timeout_ms": 1200})")
                                              << Json{{"theme", "light"}, {"scan_timeout_ms", 1200}, {"extra", 1}};
    }
    void storedKeysOverlayTheDefaults()
    {
        QFETCH(std::optional<std::string>, stored);
        QFETCH(Json, expected);
        const Json defaults{{"theme", "light"}, {"scan_timeout_ms", 800}};
        QCOMPARE(overlay_monitor_preferences(defaults, stored), expected);
    }

    void storedTextHasSortedKeys()
    {
        const Json prefs{{"theme", "dark"}, {"default_port", 9001}, {"monitor_name", "Lab"}};
        QCOMPARE(preferences_store_text(prefs),
                 std::string(R"({"default_port": 9001, "monitor_name": "Lab", "theme": "dark"})"));
    }

    void applyingSetsTimeoutsAndTcpKeys_data()
    {
        QTest::addColumn<Json>("prefs");
        QTest::addColumn<Json>("tcp");
        QTest::addColumn<qint64>("offline_ms");
        QTest::addColumn<qint64>("interval");
        QTest::addColumn<QString>("name");
        QTest::addColumn<int>("agent_port");
        QTest::addColumn<int>("scan_timeout");
        const Json tcp{{"host", "0.0.0.0"}, {"monitor_name", "Current"}};
        QTest::newRow("given-values") << Json{{"offline_timeout_seconds", 5},
                                              {"network_scan_interval_seconds", 300},
                                              {"monitor_name", "Lab A"},
                                              {"default_port", 9101},
                                              {"scan_timeout_ms", 1500}}
                                      << tcp << qint64(5000) << qint64(300) << "Lab A" << 9101 << 1500;
        QTest::newRow("zeros-take-defaults")
            << Json{{"offline_timeout_seconds", 0}, {"default_port", 0}, {"scan_timeout_ms", 0}, {"monitor_name", ""}}
            << tcp << qint64(45000) << qint64(0) << "Current" << 9001 << 800;
        QTest::newRow("empty-everything")
            << Json::object() << Json::object() << qint64(45000) << qint64(0) << "Tarnwick Monitor TCP" << 9001 << 800;
        QTest::newRow("texts-are-not-numbers") << Json{{"offline_timeout_seconds", "soon"}, {"default_port", "x"}}
                                               << tcp << qint64(45000) << qint64(0) << "Current" << 9001 << 800;
    }
    void applyingSetsTimeoutsAndTcpKeys()
    {
        QFETCH(Json, prefs);
        QFETCH(Json, tcp);
        const PreferenceEffects effects = preference_effects(prefs, tcp);
        QFETCH(qint64, offline_ms);
        QCOMPARE(qint64(effects.offline_timeout_ms), offline_ms);
        QFETCH(qint64, interval);
        QCOMPARE(qint64(effects.network_scan_interval_seconds), interval);
        QFETCH(QString, name);
        QCOMPARE(QString::fromStdString(effects.tcp_settings["monitor_name"].get<std::string>()), name);
        QFETCH(int, agent_port);
        QCOMPARE(effects.tcp_settings["agent_port"].get<int>(), agent_port);
        QFETCH(int, scan_timeout);
        QCOMPARE(effects.tcp_settings["scan_timeout_ms"].get<int>(), scan_timeout);
        // The other TCP keys stay.
        for (auto it = tcp.begin(); it != tcp.end(); ++it)
            if (it.key() != "monitor_name")
                QCOMPARE(effects.tcp_settings[it.key()], it.value());
    }

    void themeChoosesItsStyleSheet_data()
    {
        QTest::addColumn<QString>("theme");
        QTest::addColumn<QString>("file");
        QTest::newRow("dark") << "dark"
                              << "styles/styles.qss";
        QTest::newRow("dark-any-case") << " Dark "
                                       << "styles/styles.qss";
        QTest::newRow("light") << "light"
                               << "styles/light_styles.qss";
        QTest::newRow("system-is-light") << "system"
                                         << "styles/light_styles.qss";
        QTest::newRow("empty-is-light") << ""
                                        << "styles/light_styles.qss";
    }
    void themeChoosesItsStyleSheet()
    {
        QFETCH(QString, theme);
        QFETCH(QString, file);
        QCOMPARE(theme_style_file(theme), file);
    }

    void compactDensityAppendsTheDenserSpacing()
    {
        const QString base = QStringLiteral("QWidget { color: red; }");
        QCOMPARE(style_with_density(base, QStringLiteral("compact")),
                 base +
                     QStringLiteral("\nQPushButton { padding: 5px 9px; } QLineEdit, QComboBox { padding: 5px 7px; }"));
        QCOMPARE(style_with_density(base, QStringLiteral("comfortable")), base);
        QCOMPARE(style_with_density(base, QString()), base);
    }

    void startupStyleSheetsInOrder()
    {
        QCOMPARE(startup_style_candidates(),
                 QStringList({"ui/light_styles.qss", "styles/light_styles.qss", "styles/styles.qss"}));
    }

    void backupSummaryCountsLabsTheirPcsAndPolicies()
    {
        const Json labs{{"LAB1", {{"device_ids", {"a", "b"}}}},
                        {"LAB2", {{"device_ids", {"b"}}}},
                        {"LAB3", {{"name", "no ids"}}},
                        {"LAB4", "not a lab"}};
        BackupSummary summary = backup_summary(labs, Json{{"AppBlock", Json::object()}});
        QCOMPARE(summary.labs, 4LL);
        QCOMPARE(summary.devices, 3LL);
        QCOMPARE(summary.policies, 1LL);
        summary = backup_summary(Json::object(), Json::object());
        QCOMPARE(summary.labs, 0LL);
        QCOMPARE(summary.devices, 0LL);
        QCOMPARE(summary.policies, 0LL);
    }
};

QTEST_APPLESS_MAIN(TestMonitorPreferences)
#include "tst_monitor_preferences.moc"
