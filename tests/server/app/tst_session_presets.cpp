#include <QObject>
#include <QTemporaryDir>
#include <QTest>

#include "server/app/session_presets.h"
#include "server/config/monitor_store.h"

using tarnwick::Json;
using namespace tarnwick::monitor;

namespace {

Json options_with_password()
{
    return Json{{"name", "Exam"},
                {"lockscreen", Json{{"title", "Exam"}, {"password_required", true}, {"password", "s3cret-pw"}}},
                {"targets", Json::array({"PC-01"})}};
}

} // namespace

class TstSessionPresets : public QObject {
    Q_OBJECT
private slots:
    void round_trip_never_stores_the_password()
    {
        QTemporaryDir dir;
        MonitorStore store(dir.filePath(QStringLiteral("monitor.db")), false);
        QCOMPARE(load_presets(store), Json::object());

        Json presets = Json::object();
        presets["Zeta"] = make_preset(QStringLiteral("Zeta"), QString(), Json{{"name", "Z"}});
        presets["Exam"] = make_preset(QStringLiteral("Exam"), QStringLiteral("Lab A"), options_with_password());
        save_presets(store, presets);

        const QString stored = store.value(QString::fromLatin1(SESSION_PRESETS_KEY)).toString();
        QVERIFY(!stored.contains(QStringLiteral("s3cret-pw")));
        QVERIFY(stored.startsWith(QStringLiteral("{\n  \"Zeta\": {\n    \"version\": 1,")));

        MonitorStore reopened(dir.filePath(QStringLiteral("monitor.db")), false);
        const Json loaded = load_presets(reopened);
        QCOMPARE(loaded, presets);
        std::vector<std::string> order;
        for (const auto& item : loaded.items())
            order.push_back(item.key());
        QCOMPARE(order, (std::vector<std::string>{"Zeta", "Exam"}));
        const Json& exam = loaded["Exam"];
        QCOMPARE(exam["version"], Json(1));
        QCOMPARE(exam["name"], Json("Exam"));
        QCOMPARE(exam["lab"], Json("Lab A"));
        QCOMPARE(exam["options"]["lockscreen"]["password"], Json(""));
        QCOMPARE(exam["options"]["lockscreen"]["password_required"], Json(true));
    }

    void damaged_values_give_no_presets_data()
    {
        QTest::addColumn<QString>("stored");
        QTest::newRow("not json") << "{broken";
        QTest::newRow("a list") << "[1, 2]";
        QTest::newRow("a text") << "\"presets\"";
    }
    void damaged_values_give_no_presets()
    {
        QFETCH(QString, stored);
        QTemporaryDir dir;
        MonitorStore store(dir.filePath(QStringLiteral("monitor.db")), false);
        store.setValue(QString::fromLatin1(SESSION_PRESETS_KEY), stored);
        QCOMPARE(load_presets(store), Json::object());
    }

    void names_and_proposals()
    {
        const Json presets{{"Beta", Json::object()}, {"alpha", Json::object()}, {"Gamma", Json::object()}};
        QCOMPARE(preset_names(presets), (QStringList{"alpha", "Beta", "Gamma"}));
        QCOMPARE(proposed_preset_name(QStringLiteral(" Exam "), QStringLiteral("Lab")), QStringLiteral("Exam"));
        QCOMPARE(proposed_preset_name(QString(), QStringLiteral(" Maths ")), QStringLiteral("Maths"));
        QCOMPARE(proposed_preset_name(QString(), QStringLiteral("  ")), QStringLiteral("Lab Session"));
    }
};

QTEST_GUILESS_MAIN(TstSessionPresets)
#include "tst_session_presets.moc"
