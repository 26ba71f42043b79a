#include <QDir>
#include <QFile>
#include <QObject>
#include <QTemporaryDir>
#include <QTest>

#include "server/app/session_options.h"

using tarnwick::Json;
using namespace tarnwick::monitor;

namespace {

std::vector<std::string> keys_of(const Json& obj)
{
    std::vector<std::string> keys;
    for (const auto& item : obj.items())
        keys.push_back(item.key());
    return keys;
}

SessionForm ready_form()
{
    SessionForm form;
    form.start = QTime(14, 0);
    form.end = QTime(15, 0);
    form.targets = {QStringLiteral("PC-02"), QStringLiteral("PC-01")};
    return form;
}

const std::set<QString> kAvailable{QStringLiteral("PC-01"), QStringLiteral("PC-02"), QStringLiteral("PC-03")};
const QStringList kLabs{QStringLiteral("Lab A"), QStringLiteral("Lab B")};

QString write_file(const QTemporaryDir& dir, const QString& name, const QByteArray& bytes)
{
    const QString path = dir.filePath(name);
    QFile file(path);
    if (!file.open(QIODevice::WriteOnly))
        return {};
    file.write(bytes);
    return path;
}

} // namespace

class TstSessionOptions : public QObject {
    Q_OBJECT
private slots:
    void document_holds_every_field_in_order()
    {
        const Json doc = session_options_document(ready_form(), QDate(2025, 1, 31));
        QCOMPARE(keys_of(doc), (std::vector<std::string>{"name", "duration_minutes", "schedule_mode", "starts_at",
                                                         "ends_at", "attendance_after_seconds", "mode",
                                                         "start_monitors", "tarnwick_enabled", "start_locked",
                                                         "submission", "storage", "lockscreen", "config", "targets"}));
        QCOMPARE(doc["name"], Json("Lab Session"));
        QCOMPARE(doc["duration_minutes"], Json(60));
        QCOMPARE(doc["schedule_mode"], Json("duration"));
        QVERIFY(doc["starts_at"].is_null());
        QVERIFY(doc["ends_at"].is_null());
        QVERIFY(doc["attendance_after_seconds"].is_null());
        QCOMPARE(doc["mode"], Json("Block everything except..."));
        QCOMPARE(doc["submission"], (Json{{"enabled", true},
                                          {"extensions", Json::array()},
                                          {"end_session_on_submit", true},
                                          {"lock_pc_on_submit", false}}));
        QCOMPARE(doc["storage"], (Json{{"attendance_dir", ""}, {"submission_dir", ""}}));
        QCOMPARE(doc["lockscreen"]["title"], Json("Session Started"));
        QCOMPARE(doc["lockscreen"]["password"], Json(""));
        QCOMPARE(doc["config"], (Json{{"AppBlock", Json::object()}, {"BlockType", Json::object()}}));
        QCOMPARE(doc["targets"], Json::array({"PC-01", "PC-02"}));
    }

    void range_mode_sends_todays_times_in_utc()
    {
        // Tests run with TZ=CET-1: 14:00 local is 13:00 UTC.
        SessionForm form = ready_form();
        form.range_mode = true;
        form.end = QTime(15, 30);
        form.attendance_on = true;
        form.attendance_minutes = 59;
        const Json doc = session_options_document(form, QDate(2025, 1, 31));
        QCOMPARE(doc["schedule_mode"], Json("range"));
        QCOMPARE(doc["duration_minutes"], Json(90));
        QCOMPARE(doc["starts_at"], Json("2025-01-31T13:00:00Z"));
        QCOMPARE(doc["ends_at"], Json("2025-01-31T14:30:00Z"));
        QCOMPARE(doc["attendance_after_seconds"], Json(3540));
    }

    void lock_block_and_file_types_data()
    {
        QTest::addColumn<bool>("required");
        QTest::addColumn<QString>("typed");
        QTest::addColumn<QString>("password");
        QTest::newRow("password kept while required") << true << " pw "
                                                      << " pw ";
        QTest::newRow("password dropped when not required") << false << "pw"
                                                            << "";
    }
    void lock_block_and_file_types()
    {
        QFETCH(bool, required);
        QFETCH(QString, typed);
        SessionForm form = ready_form();
        form.name = QStringLiteral(" Maths ");
        form.lock_title = QStringLiteral("  ");
        form.lock_message.clear();
        form.password_required = required;
        form.password = typed;
        form.file_types = QStringLiteral(" PDF, docx,,.ZIP");
        form.attendance_dir = QStringLiteral(" /srv/att ");
        const Json doc = session_options_document(form, QDate(2025, 1, 31));
        QFETCH(QString, password);
        QCOMPARE(doc["lockscreen"]["password"], Json(password.toStdString()));
        QCOMPARE(doc["lockscreen"]["password_required"], Json(required));
        QCOMPARE(doc["lockscreen"]["title"], Json("Session Started"));
        QCOMPARE(doc["lockscreen"]["message"], Json("Maths has started."));
        QCOMPARE(doc["name"], Json("Maths"));
        QCOMPARE(doc["submission"]["extensions"], Json::array({".pdf", ".docx", ".zip"}));
        QCOMPARE(doc["storage"]["attendance_dir"], Json("/srv/att"));
    }

    void applies_options_field_by_field_data()
    {
        QTest::addColumn<QString>("options");
        QTest::addColumn<QString>("check");
        QTest::addColumn<QString>("expected");
        QTest::newRow("name") << R"({"name": "Physics"})"
                              << "name"
                              << "Physics";
        QTest::newRow("empty name unchanged") << R"({"name": ""})"
                                              << "name"
                                              << "Lab Session";
        QTest::newRow("duration held within 1440") << R"({"duration_minutes": 5000})"
                                                   << "duration"
                                                   << "1440";
        QTest::newRow("duration 0 unchanged") << R"({"duration_minutes": 0})"
                                              << "duration"
                                              << "60";
        QTest::newRow("range mode") << R"({"schedule_mode": "range"})"
                                    << "range"
                                    << "true";
        QTest::newRow("unknown mode is duration") << R"({"schedule_mode": "weekly"})"
                                                  << "range"
                                                  << "false";
        QTest::newRow("start of another day gives its time") << R"({"starts_at": "2024-06-01T08:15:00Z"})"
                                                             << "start"
                                                             << "09:15"; // TZ=CET-1
        QTest::newRow("unreadable start unchanged") << R"({"starts_at": "soon"})"
                                                    << "start"
                                                    << "14:00";
        QTest::newRow("attendance 90 s is 1 min") << R"({"attendance_after_seconds": 90})"
                                                  << "attendance"
                                                  << "on 1";
        QTest::newRow("attendance 0 s is on at 0") << R"({"attendance_after_seconds": 0})"
                                                   << "attendance"
                                                   << "on 0";
        QTest::newRow("attendance null is off") << R"({"attendance_after_seconds": null})"
                                                << "attendance"
                                                << "off 7";
        QTest::newRow("known mode") << R"({"mode": "Enable everything except..."})"
                                    << "mode"
                                    << "Enable everything except...";
        QTest::newRow("unknown mode unchanged") << R"({"mode": "Block all"})"
                                                << "mode"
                                                << "Block everything except...";
        QTest::newRow("switches by truth") << R"({"tarnwick_enabled": 0, "start_locked": "yes"})"
                                           << "switches"
                                           << "monitors on, tarnwick off, locked on";
        QTest::newRow("submission defaults") << R"({"submission": {"extensions": ["PDF", " docx"]}})"
                                             << "submission"
                                             << "off .pdf,.docx end on lock off";
        QTest::newRow("submission not an object unchanged") << R"({"submission": "off"})"
                                                            << "submission"
                                                            << "off .txt end off lock on";
        QTest::newRow("missing submission resets types") << R"({})"
                                                         << "submission"
                                                         << "off  end on lock off";
        QTest::newRow("lockscreen password and countdown")
            << R"({"lockscreen": {"title": "", "password_required": true, "countdown": 9000}})"
            << "lock"
            << "Old title|required||3600";
        QTest::newRow("missing lockscreen empties the password") << R"({})"
                                                                 << "lock"
                                                                 << "Old title|optional||0";
        QTest::newRow("storage keeps empty folders") << R"({"storage": {"attendance_dir": "/a", "submission_dir": ""}})"
                                                     << "storage"
                                                     << "/a|/old/sub";
        QTest::newRow("offered lab") << R"({})"
                                     << "lab:Lab B"
                                     << "Lab B";
        QTest::newRow("lab not offered unchanged") << R"({})"
                                                   << "lab:Lab Z"
                                                   << "";
        QTest::newRow("targets keep available names") << R"({"targets": ["PC-03", "GONE"]})"
                                                      << "targets"
                                                      << "PC-03";
        QTest::newRow("no targets field keeps the chosen") << R"({})"
                                                           << "targets"
                                                           << "PC-01,PC-02";
        QTest::newRow("config object") << R"({"config": {"AppBlock": {"x": true}}})"
                                       << "config"
                                       << R"({"AppBlock":{"x":true}})";
        QTest::newRow("config not an object unchanged") << R"({"config": [1]})"
                                                        << "config"
                                                        << R"({"AppBlock":{},"BlockType":{}})";
    }
    void applies_options_field_by_field()
    {
        QFETCH(QString, options);
        QFETCH(QString, check);
        QFETCH(QString, expected);
        SessionForm form = ready_form();
        form.attendance_on = true;
        form.attendance_minutes = 7;
        form.submission_enabled = false;
        form.file_types = QStringLiteral(".txt");
        form.end_on_submit = false;
        form.lock_on_submit = true;
        form.lock_title = QStringLiteral("Old title");
        form.password = QStringLiteral("0:");
        form.countdown = 30;
        form.submission_dir = QStringLiteral("/old/sub");
        QString lab;
        if (check.startsWith(QStringLiteral("lab:")))
            lab = check.mid(4);
        apply_session_options(form, Json::parse(options.toStdString()), lab, kLabs, kAvailable);

        QString got;
        if (check == QLatin1String("name"))
            got = form.name;
        else if (check == QLatin1String("duration"))
            got = QString::number(form.duration);
        else if (check == QLatin1String("range"))
            got = form.range_mode ? QStringLiteral("true") : QStringLiteral("false");
        else if (check == QLatin1String("start"))
            got = form.start.toString(QStringLiteral("HH:mm"));
        else if (check == QLatin1String("attendance"))
            got = (form.attendance_on ? QStringLiteral("on ") : QStringLiteral("off ")) +
                  QString::number(form.attendance_minutes);
        else if (check == QLatin1String("mode"))
            got = form.mode;
        else if (check == QLatin1String("switches"))
            got = QStringLiteral("monitors %1, tarnwick %2, locked %3")
                      .arg(form.start_monitors ? "on" : "off", form.tarnwick_enabled ? "on" : "off",
                           form.start_locked ? "on" : "off");
        else if (check == QLatin1String("submission"))
            got = QStringLiteral("%1 %2 end %3 lock %4")
                      .arg(form.submission_enabled ? "on" : "off", form.file_types, form.end_on_submit ? "on" : "off",
                           form.lock_on_submit ? "on" : "off");
        else if (check == QLatin1String("lock"))
            got = form.lock_title + (form.password_required ? "|required|" : "|optional|") + form.password +
                  QLatin1Char('|') + QString::number(form.countdown);
        else if (check == QLatin1String("storage"))
            got = form.attendance_dir + QLatin1Char('|') + form.submission_dir;
        else if (check.startsWith(QStringLiteral("lab:")))
            got = form.lab_filter;
        else if (check == QLatin1String("targets"))
            got = QStringList(form.targets.begin(), form.targets.end()).join(QLatin1Char(','));
        else if (check == QLatin1String("config"))
            got = QString::fromStdString(form.config.dump());
        QCOMPARE(got, expected);
    }

    void policy_session_resets_what_it_leaves_out()
    {
        SessionForm form = ready_form();
        form.range_mode = true;
        form.attendance_on = true;
        form.file_types = QStringLiteral(".pdf");
        form.end_on_submit = false;
        form.lock_on_submit = true;
        form.password = QStringLiteral("pw");
        form.countdown = 20;
        form.lock_title = QStringLiteral("Kept title");
        const Json document = Json::parse(R"({
            "AppBlock": {"game.exe": true},
            "BlockType": {"Block everything except...": {}, "Enable everything except...": {"x": {"enabled": true}}},
            "Session": {"name": "Exam", "duration_minutes": 90, "start_monitors": false, "tarnwick_enabled": true,
                        "storage": {"attendance_dir": "/srv/a"}}})");
        apply_policy_document(form, document, kLabs, kAvailable);
        QCOMPARE(form.config, document);
        QCOMPARE(form.mode, kEnableEverythingMode);
        QCOMPARE(form.name, QStringLiteral("Exam"));
        QCOMPARE(form.duration, 90);
        QVERIFY(!form.range_mode);
        QVERIFY(!form.attendance_on);
        QVERIFY(form.file_types.isEmpty());
        QVERIFY(form.end_on_submit);
        QVERIFY(!form.lock_on_submit);
        QVERIFY(form.password.isEmpty());
        QCOMPARE(form.countdown, 0);
        QVERIFY(!form.start_monitors);
        QCOMPARE(form.attendance_dir, QStringLiteral("/srv/a"));
        QCOMPARE(form.lock_title, QStringLiteral("Kept title"));
        QCOMPARE(form.targets, (std::set<QString>{QStringLiteral("PC-01"), QStringLiteral("PC-02")}));
    }

    void policy_mode_follows_the_filled_section_data()
    {
        QTest::addColumn<QString>("block_type");
        QTest::addColumn<QString>("mode");
        QTest::newRow("both filled picks block") << R"({"Block everything except...": {"a": true},
                                                      "Enable everything except...": {"b": true}})"
                                                 << kBlockEverythingMode;
        QTest::newRow("only enable") << R"({"Enable everything except...": {"b": true}})" << kEnableEverythingMode;
        QTest::newRow("neither keeps the mode") << R"({"Block everything except...": {}})" << kEnableEverythingMode;
    }
    void policy_mode_follows_the_filled_section()
    {
        QFETCH(QString, block_type);
        QFETCH(QString, mode);
        SessionForm form = ready_form();
        form.mode = kEnableEverythingMode;
        apply_policy_document(form, Json{{"BlockType", Json::parse(block_type.toStdString())}}, kLabs, kAvailable);
        QCOMPARE(form.mode, mode);
    }

    void reads_policy_files_data()
    {
        QTest::addColumn<QByteArray>("bytes");
        QTest::addColumn<bool>("ok");
        QTest::newRow("object") << QByteArray(R"({"AppBlock": {}})") << true;
        QTest::newRow("not json") << QByteArray("{AppBlock") << false;
        QTest::newRow("not an object") << QByteArray("[1, 2]") << false;
        QTest::newRow("not utf-8") << QByteArray("{\"a\": \"\xff\"}") << false;
    }
    void reads_policy_files()
    {
        QFETCH(QByteArray, bytes);
        QFETCH(bool, ok);
        QTemporaryDir dir;
        const LoadedConfig loaded = read_policy_file(write_file(dir, QStringLiteral("policy.json"), bytes));
        QCOMPARE(loaded.document.has_value(), ok);
        QCOMPARE(loaded.error.isEmpty(), ok);
    }
    void missing_policy_file_is_an_error()
    {
        QTemporaryDir dir;
        const LoadedConfig loaded = read_policy_file(dir.filePath(QStringLiteral("absent.json")));
        QVERIFY(!loaded.document);
        QVERIFY(!loaded.error.isEmpty());
    }

    void filters_the_pc_list_data()
    {
        QTest::addColumn<QString>("lab");
        QTest::addColumn<QString>("search");
        QTest::addColumn<QList<int>>("shown");
        QTest::newRow("everything") << ""
                                    << "  " << QList<int>{0, 1, 2};
        QTest::newRow("one lab") << "Lab B"
                                 << "" << QList<int>{2};
        QTest::newRow("search matches the lab too") << ""
                                                    << " lab a " << QList<int>{0, 1};
        QTest::newRow("search by name") << ""
                                        << "pc-02" << QList<int>{1};
        QTest::newRow("lab and search") << "Lab A"
                                        << "03" << QList<int>{};
    }
    void filters_the_pc_list()
    {
        const std::vector<SessionDevice> devices{{QStringLiteral("PC-01"), QStringLiteral("Lab A")},
                                                 {QStringLiteral("PC-02"), QStringLiteral("Lab A")},
                                                 {QStringLiteral("PC-03"), QStringLiteral("Lab B")}};
        QFETCH(QString, lab);
        QFETCH(QString, search);
        QFETCH(QList<int>, shown);
        const auto indices = visible_device_indices(devices, lab, search);
        QCOMPARE(QList<int>(indices.begin(), indices.end()), shown);
        QCOMPARE(device_item_text(devices[0]), QStringLiteral("PC-01  (Lab A)"));
    }

    void default_folders()
    {
        QTemporaryDir home;
        QTemporaryDir work;
        QCOMPARE(
            default_session_save_dir(QStringLiteral("attendance"), QStringLiteral("/stored"), home.path(), work.path()),
            QStringLiteral("/stored"));
        QCOMPARE(default_session_save_dir(QStringLiteral("submission"), QString(), home.path(), work.path()),
                 work.path() + QStringLiteral("/Tarnwick Sessions/Submission"));
        QVERIFY(QDir(home.path()).mkdir(QStringLiteral("Documents")));
        QCOMPARE(default_session_save_dir(QStringLiteral("attendance"), QString(), home.path(), work.path()),
                 home.path() + QStringLiteral("/Documents/Tarnwick Sessions/Attendance"));
    }
};

QTEST_GUILESS_MAIN(TstSessionOptions)
#include "tst_session_options.moc"
