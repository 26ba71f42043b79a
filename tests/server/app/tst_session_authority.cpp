#include <QObject>
#include <QRegularExpression>
#include <QTemporaryDir>
#include <QTest>
#include <QTimeZone>

#include <SQLiteCpp/Database.h>

#include <ctime>
#include <memory>

#include "protocol/json_text.h"
#include "server/app/session_authority.h"
#include "server/app/time_texts.h"
#include "server/config/monitor_store.h"
#include "tests/server/app/session_test_fakes.h"
#include "tests/support/console_fakes.h"
#include "tests/support/manual_clock.h"

using tarnwick::Json;
using namespace tarnwick::monitor;
using namespace tarnwick::test;

namespace {

QDateTime utc(int y, int mo, int d, int h, int mi, int s = 0, int ms = 0)
{
    return QDateTime(QDate(y, mo, d), QTime(h, mi, s, ms), QTimeZone::utc());
}

double epoch(const QDateTime& when)
{
    return static_cast<double>(when.toMSecsSinceEpoch()) / 1000.0;
}

const QDateTime kNow = utc(2025, 1, 31, 13, 5, 9);

Json wizard_options(const std::vector<std::string>& targets)
{
    return {
        {"name", "Networks"},
        {"duration_minutes", 45},
        {"schedule_mode", "duration"},
        {"starts_at", nullptr},
        {"ends_at", nullptr},
        {"attendance_after_seconds", nullptr},
        {"mode", "Enable everything except..."},
        {"start_monitors", true},
        {"tarnwick_enabled", true},
        {"start_locked", false},
        {"submission",
         {{"enabled", true}, {"extensions", {".pdf"}}, {"end_session_on_submit", true}, {"lock_pc_on_submit", false}}},
        {"storage", {{"attendance_dir", ""}, {"submission_dir", "  /srv/submitted  "}}},
        {"lockscreen",
         {{"title", "Session Started"},
          {"message", "Networks has started."},
          {"reason", "Wait for the supervisor before continuing."},
          {"password_required", true},
          {"password", "s3cret"},
          {"countdown", 0}}},
        {"config", {{"apps", {"chess.exe"}}}},
        {"targets", targets}};
}

struct Rig {
    Rig() : clock(epoch(kNow))
    {
        if (!dir.isValid())
            qFatal("no temporary folder");
        store = std::make_unique<MonitorStore>(dir.filePath(QStringLiteral("monitor.db")), false);
        host.records = {{"PC-01", device_record("B208")},
                        {"pc-02", device_record("B208")},
                        {"PC-03", device_record("A101")},
                        {"PC-04", device_record("")}};
        authority = make();
    }
    std::unique_ptr<SessionAuthority> make()
    {
        return std::make_unique<SessionAuthority>(sink, prompter, log, clock, *store, host, timers, [this] {
            return QStringLiteral("session-%1").arg(++ids, 12, 10, QLatin1Char('0'));
        });
    }
    // Starts "Networks" (45 min) on the given PCs through the wizard.
    void start(const std::vector<std::string>& targets, Json changes = Json::object())
    {
        Json options = wizard_options(targets);
        options.update(changes);
        host.wizard_answer = options;
        authority->start_session("ALL");
    }
    std::vector<SentCommand> sent_of(const std::string& command) const
    {
        std::vector<SentCommand> out;
        for (const SentCommand& c : sink.sent)
            if (c.command == command)
                out.push_back(c);
        return out;
    }
    bool logged(const std::string& line) const
    {
        return std::find(log.lines.begin(), log.lines.end(), line) != log.lines.end();
    }

    ManualClock clock;
    FakeCommandSink sink;
    ScriptedPrompter prompter;
    RecordingLog log;
    QTemporaryDir dir;
    std::unique_ptr<MonitorStore> store;
    FakeSessionHost host;
    FakeTimers timers;
    int ids = 0;
    std::unique_ptr<SessionAuthority> authority;
};

std::vector<std::string> names(const Json& list)
{
    std::vector<std::string> out;
    for (const Json& n : list)
        out.push_back(n.get<std::string>());
    return out;
}

} // namespace

class TstSessionAuthority : public QObject {
    Q_OBJECT

private slots:
    void initTestCase()
    {
        // Local times are read and written in a known zone: one hour east of UTC.
        qputenv("TZ", "CET-1");
        tzset();
    }

    void build_session_config_data()
    {
        QTest::addColumn<QString>("options");
        QTest::addColumn<QString>("name");
        QTest::addColumn<QString>("started");
        QTest::addColumn<QString>("ends");
        QTest::addColumn<int>("duration");

        QTest::newRow("now plus the options' minutes") << R"({"name": "Networks", "duration_minutes": 45})"
                                                       << "Networks"
                                                       << "2025-01-31T13:05:09+00:00"
                                                       << "2025-01-31T13:50:09+00:00" << 2700;
        QTest::newRow("page name trimmed and page duration") << R"({"name": "  "})"
                                                             << "Page Session"
                                                             << "2025-01-31T13:05:09+00:00"
                                                             << "2025-01-31T13:35:09+00:00" << 1800;
        QTest::newRow("range with Z and +00:00")
            << R"({"name": "R", "duration_minutes": 90, "starts_at": "2025-01-31T14:00:00Z",
                   "ends_at": "2025-01-31T15:30:00+00:00"})"
            << "R"
            << "2025-01-31T14:00:00+00:00"
            << "2025-01-31T15:30:00+00:00" << 5400;
        QTest::newRow("start without offset is local time")
            << R"({"name": "L", "duration_minutes": 10, "starts_at": "2025-01-31T15:00:00"})"
            << "L"
            << "2025-01-31T14:00:00+00:00"
            << "2025-01-31T14:10:00+00:00" << 600;
        QTest::newRow("end under a minute after start still 60")
            << R"({"name": "S", "starts_at": "2025-01-31T14:00:00Z", "ends_at": "2025-01-31T14:00:30Z"})"
            << "S"
            << "2025-01-31T14:00:00+00:00"
            << "2025-01-31T14:00:30+00:00" << 60;
        QTest::newRow("unreadable times fall back to now and the duration")
            << R"({"name": "U", "duration_minutes": 5, "starts_at": "soon", "ends_at": 17})"
            << "U"
            << "2025-01-31T13:05:09+00:00"
            << "2025-01-31T13:10:09+00:00" << 300;
        QTest::newRow("fractions of a second kept")
            << R"({"name": "F", "duration_minutes": 1, "starts_at": "2025-01-31T14:00:00.250Z"})"
            << "F"
            << "2025-01-31T14:00:00.250+00:00"
            << "2025-01-31T14:01:00.250+00:00" << 60;
    }
    void build_session_config()
    {
        QFETCH(QString, options);
        SessionConfigInputs in;
        in.page = {QStringLiteral("  Page Session "), 30, false, false};
        in.config_push = {{"persist", true},
                          {"app", {{"apps", {"games.exe"}}, {"persist", true}}},
                          {"browser", {{"mode", "Block everything except..."}, {"persist", true}}},
                          {"expected_config_revision", "r1"}};
        in.now = kNow;
        in.session_id = QStringLiteral("session-0123456789ab");
        const Json doc =
            tarnwick::monitor::build_session_config(tarnwick::protocol::parse_json_text(options.toStdString()), in);

        QFETCH(QString, name);
        QFETCH(QString, started);
        QFETCH(QString, ends);
        QFETCH(int, duration);
        QCOMPARE(doc["session_name"].get<std::string>(), name.toStdString());
        QCOMPARE(doc["started_at"].get<std::string>(), started.toStdString());
        QCOMPARE(doc["ends_at"].get<std::string>(), ends.toStdString());
        QCOMPARE(doc["duration_seconds"].get<int>(), duration);

        // The shape every document has, whatever the options.
        std::vector<std::string> keys;
        for (const auto& [key, value] : doc.items())
            keys.push_back(key);
        const std::vector<std::string> expected = {"session_id",       "session_name", "started_at",     "ends_at",
                                                   "duration_seconds", "lockscreen",   "start_monitors", "submission",
                                                   "storage",          "configs"};
        QCOMPARE(keys, expected);
        QCOMPARE(doc["session_id"], Json("session-0123456789ab"));
        QCOMPARE(doc["lockscreen"], Json::object());
        QCOMPARE(doc["start_monitors"], Json(false));
        QCOMPARE(doc["submission"], (Json{{"enabled", true}, {"extensions", Json::array()}}));
        QCOMPARE(doc["storage"], Json::object());
        const Json expected_configs = {{"tarnwick", {{"enabled", false}, {"persist", false}}},
                                       {"app", {{"apps", {"games.exe"}}, {"persist", false}}},
                                       {"browser", {{"mode", "Block everything except..."}, {"persist", false}}}};
        QCOMPARE(doc["configs"], expected_configs);
    }

    void optionsSectionsAreTakenAsGiven()
    {
        Rig rig;
        const Json doc = rig.authority->build_session_config(wizard_options({"PC-01"}));
        QCOMPARE(doc["lockscreen"]["password"], Json("s3cret"));
        QCOMPARE(doc["submission"]["extensions"], Json({".pdf"}));
        QCOMPARE(doc["storage"]["submission_dir"], Json("  /srv/submitted  "));
        QCOMPARE(doc["start_monitors"], Json(true));
        QCOMPARE(doc["configs"]["tarnwick"], (Json{{"enabled", true}, {"persist", false}}));
        // The wizard's config, built for its mode, never persisted.
        QCOMPARE(rig.host.pushes_from_document.size(), std::size_t(1));
        QCOMPARE(rig.host.pushes_from_document[0].second, QStringLiteral("Enable everything except..."));
        QCOMPARE(doc["configs"]["app"], (Json{{"apps", {"chess.exe"}}, {"persist", false}}));
        QCOMPARE(doc["configs"]["browser"]["persist"], Json(false));

        Json without_config = wizard_options({"PC-01"});
        without_config.erase("config");
        const Json screen = rig.authority->build_session_config(without_config);
        QCOMPARE(screen["configs"]["app"], (Json{{"apps", {"games.exe"}}, {"persist", false}}));
    }

    void startSendsOneSessionToTheWholeSelection()
    {
        Rig rig;
        rig.host.wizard_answer = wizard_options({"PC-03", "PC-01", "PC-01", " "});
        rig.authority->start_session_for_device_scope({"PC-03", "PC-01"});

        QCOMPARE(rig.host.wizard_requests.size(), std::size_t(1));
        const SessionWizardRequest& request = rig.host.wizard_requests[0];
        QCOMPARE(request.preselected, QStringList({QStringLiteral("PC-01"), QStringLiteral("PC-03")}));
        QCOMPARE(request.labs, QStringList({QStringLiteral("A101"), QStringLiteral("B208")}));
        QCOMPARE(request.devices.size(), std::size_t(4));
        QCOMPARE(request.devices[1].first, QStringLiteral("pc-02")); // ignoring case

        const auto starts = rig.sent_of("start_session");
        QCOMPARE(starts.size(), std::size_t(2));
        QCOMPARE(starts[0].target, Json("PC-01"));
        QCOMPARE(starts[1].target, Json("PC-03"));
        QCOMPARE(starts[0].params["session_id"], starts[1].params["session_id"]);
        QVERIFY(starts[0].track);
        QCOMPARE(starts[0].operation_title, std::string("Starting session"));
        QCOMPARE(names(rig.authority->active_sessions()["targets"]), (std::vector<std::string>{"PC-01", "PC-03"}));
        QCOMPARE(rig.host.submission_dirs, std::vector<QString>{QStringLiteral("/srv/submitted")});
        QVERIFY(rig.logged("SESSION START [PC-01, PC-03] Networks (45 min)"));
        QVERIFY(rig.sent_of("lock_screen").empty());
    }

    void startAllPreselectsTheMapSelection()
    {
        Rig rig;
        rig.host.selected = {"PC-04"};
        rig.host.wizard_answer = std::nullopt;
        rig.authority->start_session("ALL");
        QCOMPARE(rig.host.wizard_requests[0].preselected, QStringList{QStringLiteral("PC-04")});
        rig.authority->start_session("PC-03");
        QCOMPARE(rig.host.wizard_requests[1].preselected, QStringList{QStringLiteral("PC-03")});
        QVERIFY(rig.sink.sent.empty()); // cancelled
    }

    void startRefusals()
    {
        Rig rig;
        rig.host.running = false;
        rig.start({"PC-01"});
        QCOMPARE(rig.prompter.shown.back().title, std::string("Offline"));
        QCOMPARE(rig.prompter.shown.back().text, std::string("Start the TCP server first."));
        rig.host.running = true;
        rig.host.records.clear();
        rig.start({"PC-01"});
        QCOMPARE(rig.prompter.shown.back().title, std::string("No Devices"));
        QCOMPARE(rig.prompter.shown.back().text, std::string("No PCs are available for a session yet."));
        QVERIFY(rig.host.wizard_requests.empty());
    }

    void startThatNoPcAcceptsKeepsNoRecord()
    {
        Rig rig;
        rig.sink.accept = false;
        rig.start({"PC-01"});
        QCOMPARE(rig.authority->active_sessions(), Json::object());
        QCOMPARE(rig.store->load_sessions(), Json::object());
    }

    void lockedStartLocksWithThePasswordButNeverStoresIt()
    {
        Rig rig;
        rig.start({"PC-01", "PC-03"}, {{"start_locked", true}});
        const auto locks = rig.sent_of("lock_screen");
        QCOMPARE(locks.size(), std::size_t(2));
        QCOMPARE(locks[0].params["lock_source"], Json("session"));
        QCOMPARE(locks[0].params["password"], Json("s3cret"));
        QVERIFY(!locks[0].track);

        const std::string stored = rig.store->value(QString::fromLatin1(ACTIVE_SESSIONS_KEY)).toString().toStdString();
        QVERIFY(stored.find("Networks") != std::string::npos);
        QVERIFY(stored.find("password\"") == std::string::npos);
        QVERIFY(stored.find("s3cret") == std::string::npos);
        for (const std::string& line : rig.log.lines)
            QVERIFY2(line.find("s3cret") == std::string::npos, line.c_str());
    }

    void defaultSessionLock()
    {
        const Json params = session_lock_params({{"session_name", "Networks"}, {"lockscreen", Json::object()}});
        const Json expected = {{"title", "Session Started"},
                               {"message", "Networks has started."},
                               {"reason", "Wait for the supervisor before continuing."},
                               {"password_required", false},
                               {"countdown", 0},
                               {"lock_source", "session"}};
        QCOMPARE(params, expected);
    }

    void scheduledStart_data()
    {
        QTest::addColumn<int>("offset_ms");
        QTest::addColumn<bool>("scheduled");
        QTest::newRow("30 seconds ahead") << 30000 << true;
        QTest::newRow("half a second ahead") << 500 << false;
        QTest::newRow("in the past") << -600000 << false;
    }
    void scheduledStart()
    {
        QFETCH(int, offset_ms);
        QFETCH(bool, scheduled);
        Rig rig;
        const QDateTime start = kNow.addMSecs(offset_ms);
        rig.start({"PC-01"}, {{"schedule_mode", "range"},
                              {"starts_at", start.toString(Qt::ISODateWithMs).toStdString()},
                              {"ends_at", start.addSecs(3600).toString(Qt::ISODateWithMs).toStdString()}});
        if (!scheduled) {
            const auto starts = rig.sent_of("start_session");
            QCOMPARE(starts.size(), std::size_t(1));
            QCOMPARE(starts[0].params["started_at"], Json(session_time_text(start).toStdString()));
            QCOMPARE(starts[0].params["duration_seconds"], Json(3600));
            QVERIFY(rig.timers.pending.empty());
            return;
        }
        QVERIFY(rig.sink.sent.empty());
        QCOMPARE(rig.timers.pending.size(), std::size_t(1));
        QCOMPARE(rig.timers.pending[0].delay_ms, std::int64_t(30000));
        QCOMPARE(rig.host.operations.size(), std::size_t(1));
        QCOMPARE(rig.host.operations[0].title, QStringLiteral("Session scheduled"));
        QCOMPARE(rig.host.operations[0].detail, QStringLiteral("Networks will start at 2025-01-31 14:05."));
        QCOMPARE(rig.host.operations[0].level, QStringLiteral("success"));
        QCOMPARE(rig.host.operations[0].timeout_ms, 5000);
        QVERIFY(rig.logged("SESSION SCHEDULED [PC-01] Networks at 2025-01-31 14:05"));

        rig.clock.advance(30);
        rig.timers.fire_next();
        QCOMPARE(rig.sent_of("start_session").size(), std::size_t(1));
        QVERIFY(rig.authority->current_session());
    }

    void scheduledStartWhileOfflineIsSkipped()
    {
        Rig rig;
        rig.start({"PC-01"}, {{"schedule_mode", "range"},
                              {"starts_at", utc_iso_z_text(kNow.addSecs(60)).toStdString()},
                              {"ends_at", utc_iso_z_text(kNow.addSecs(3660)).toStdString()}});
        rig.host.running = false;
        rig.timers.fire_next();
        QVERIFY(rig.sink.sent.empty());
        QVERIFY(rig.logged("SESSION START SKIPPED [Networks] monitor is offline"));
    }

    void scheduledAttendance()
    {
        Rig rig;
        rig.start({"PC-01", "PC-03"}, {{"attendance_after_seconds", 125}});
        QVERIFY(rig.logged("ATTENDANCE SCHEDULED [PC-01, PC-03] Networks (in 2 min)"));
        QCOMPARE(rig.timers.pending.size(), std::size_t(1));
        QCOMPARE(rig.timers.pending[0].delay_ms, std::int64_t(125000));

        // PC-03 leaves the session before the prompt is due.
        rig.authority->end_session("PC-03");
        rig.clock.advance(125);
        rig.timers.fire_next();
        QCOMPARE(rig.host.attendance_prompts.size(), std::size_t(1));
        QCOMPARE(rig.host.attendance_prompts[0].first, std::vector<std::string>{"PC-01"});

        // A prompt for a session that has been replaced reaches nobody.
        rig.authority->schedule_session_attendance({"PC-01"}, {{"session_id", "session-old"}}, -5);
        QVERIFY(rig.logged("ATTENDANCE SCHEDULED [PC-01] Session (now)"));
        QCOMPARE(rig.timers.pending[0].delay_ms, std::int64_t(0));
        rig.timers.fire_next();
        QCOMPARE(rig.host.attendance_prompts.size(), std::size_t(1));

        rig.authority->request_current_session_attendance();
        rig.timers.fire_next();
        QCOMPARE(rig.host.attendance_prompts.size(), std::size_t(2));
    }

    void rememberedStorageFolders()
    {
        Rig rig;
        rig.start({"PC-01"}, {{"storage", {{"attendance_dir", " /srv/att "}, {"submission_dir", ""}}}});
        QCOMPARE(rig.store->value(QString::fromLatin1(SESSION_ATTENDANCE_DIR_KEY)).toString(),
                 QStringLiteral("/srv/att"));
        QVERIFY(!rig.store->value(QString::fromLatin1(SESSION_SUBMISSION_DIR_KEY)).isValid());
        QCOMPARE(rig.host.submission_dirs, std::vector<QString>{QString()});
    }

    void remainingSeconds_data()
    {
        QTest::addColumn<QString>("ends_at");
        QTest::addColumn<int>("remaining");
        QTest::newRow("Z") << "2025-01-31T13:06:09Z" << 60;
        QTest::newRow("+00:00") << "2025-01-31T13:06:09+00:00" << 60;
        QTest::newRow("another offset") << "2025-01-31T14:06:09+01:00" << 60;
        QTest::newRow("no offset counts as UTC") << "2025-01-31T13:06:09" << 60;
        QTest::newRow("fraction cut") << "2025-01-31T13:06:09.900Z" << 60;
        QTest::newRow("passed") << "2025-01-31T13:00:00Z" << 0;
        QTest::newRow("unreadable") << "tomorrow" << 0;
    }
    void remainingSeconds()
    {
        QFETCH(QString, ends_at);
        QFETCH(int, remaining);
        QCOMPARE(session_remaining_seconds({{"ends_at", ends_at.toStdString()}}, kNow), std::int64_t(remaining));
    }

    void expiryOnTheTickEndsTheSessionOnEveryTarget()
    {
        Rig rig;
        rig.start({"PC-01", "PC-03"});
        rig.sink.sent.clear();
        rig.clock.advance(45 * 60 - 1);
        rig.authority->on_session_tick();
        QVERIFY(rig.authority->current_session());
        QVERIFY(rig.sink.sent.empty());

        rig.clock.advance(1);
        QVERIFY(!rig.authority->current_session());
        QCOMPARE(rig.authority->session_timer_summary().active, false);
        rig.authority->on_session_tick();
        const auto ends = rig.sent_of("end_session");
        QCOMPARE(ends.size(), std::size_t(2));
        QVERIFY(!ends[0].track);
        QCOMPARE(rig.authority->active_sessions(), Json::object());
        QCOMPARE(rig.store->load_sessions(), Json::object());
        QVERIFY(rig.logged("SESSION EXPIRED [Networks]"));
        // The submission folder stays where the session put it, for files still arriving.
        QCOMPARE(rig.host.submission_dirs.size(), std::size_t(1));
    }

    void expiryWhileOfflineSendsNothing()
    {
        Rig rig;
        rig.start({"PC-01"});
        rig.sink.sent.clear();
        rig.host.running = false;
        rig.clock.advance(3600);
        rig.authority->on_session_tick();
        QVERIFY(rig.sink.sent.empty());
        QCOMPARE(rig.authority->active_sessions(), Json::object());
    }

    void storeRoundTrip()
    {
        Rig rig;
        rig.start({"PC-03", "PC-01"});
        const Json before = rig.authority->active_sessions();
        QVERIFY(!before["session"]["lockscreen"].contains("password"));

        auto restarted = rig.make();
        restarted->load();
        QCOMPARE(restarted->active_sessions(), before);
        QVERIFY(rig.sink.sent.size() == 2); // loading sends nothing
    }

    void sessionThatEndedWhileClosedIsClearedAtLoad()
    {
        Rig rig;
        rig.start({"PC-01"});
        rig.sink.sent.clear();
        rig.clock.advance(2 * 3600);
        auto restarted = rig.make();
        restarted->load();
        QCOMPARE(restarted->active_sessions(), Json::object());
        QCOMPARE(rig.store->load_sessions(), Json::object());
        QVERIFY(rig.sink.sent.empty());
    }

    void olderLayoutIsConverted()
    {
        Rig rig;
        const Json doc = {{"session_id", "session-aaaaaaaaaaaa"},
                          {"session_name", "Old"},
                          {"ends_at", "2025-01-31T14:00:00+00:00"},
                          {"lockscreen", {{"title", "T"}, {"password", "old-secret"}}}};
        const Json other = {{"session_id", "session-bbbbbbbbbbbb"}, {"ends_at", "2025-01-31T14:00:00+00:00"}};
        rig.store->save_sessions({{"PC-01", doc}, {"PC-02", doc}, {"ALL", doc}, {"PC-09", other}, {"PC-10", 5}});
        rig.authority->load();
        const Json record = rig.authority->active_sessions();
        QCOMPARE(record["session"]["session_name"], Json("Old"));
        QCOMPARE(names(record["targets"]), (std::vector<std::string>{"PC-01", "PC-02"}));
        QVERIFY(!record["session"]["lockscreen"].contains("password"));
        // Stored again in the current layout, without the password.
        const Json stored = rig.store->load_sessions();
        QCOMPARE(stored, record);

        QCOMPARE(active_session_record_from_stored({{"all", doc}}),
                 (Json{{"session", without_lock_password(doc)}, {"targets", {"all"}}}));
        QCOMPARE(active_session_record_from_stored({{"session", "text"}, {"targets", {"PC-01"}}}), Json::object());
        QCOMPARE(active_session_record_from_stored(Json::array()), Json::object());
    }

    void unreadableStoredRecordLoadsEmpty()
    {
        Rig rig;
        {
            SQLite::Database db(rig.store->path().toStdString(), SQLite::OPEN_READWRITE);
            db.exec("INSERT INTO sessions (session_id, definition_json, updated_at) "
                    "VALUES ('session', '{not json', CURRENT_TIMESTAMP)");
        }
        rig.authority->load();
        QCOMPARE(rig.authority->active_sessions(), Json::object());
    }

    void restoreReply()
    {
        Rig rig;
        rig.start({"PC-01"}, {{"start_locked", true}});
        rig.sink.sent.clear();
        rig.clock.advance(60);
        rig.authority->handle_session_restore_request({{"pc_name", "PC-01"}}, "{}");
        QCOMPARE(rig.sink.sent.size(), std::size_t(1));
        const SentCommand reply = rig.sink.sent[0];
        QCOMPARE(reply.command, std::string("session_restore_reply"));
        QCOMPARE(reply.target, Json("PC-01"));
        QVERIFY(!reply.track);
        QCOMPARE(reply.params["active"], Json(true));
        QCOMPARE(reply.params["pc_name"], Json("PC-01"));
        QCOMPARE(reply.params["monitor_now"], Json("2025-01-31T13:06:09+00:00"));
        QCOMPARE(reply.params["remaining_seconds"], Json(44 * 60));
        QCOMPARE(reply.params["session_name"], Json("Networks"));
        QCOMPARE(reply.params["started_at"], Json("2025-01-31T13:05:09+00:00"));
        QCOMPARE(reply.params["configs"]["tarnwick"]["persist"], Json(false));
        QVERIFY(rig.logged("SESSION RESTORE [PC-01] Networks (2640s left)"));

        // The same reply after a console restart: the password is in neither.
        auto restarted = rig.make();
        restarted->load();
        QCOMPARE(restarted->session_restore_reply("PC-01"), reply.params);
        QVERIFY(tarnwick::protocol::to_wire_text(reply.params).find("s3cret") == std::string::npos);
        QVERIFY(!reply.params["lockscreen"].contains("password"));
    }

    void restoreReplyWithoutSession()
    {
        Rig rig;
        rig.start({"PC-01"});
        rig.sink.sent.clear();
        rig.authority->handle_session_restore_request({{"pc_name", "PC-03"}}, "{}");
        const Json expected = {{"pc_name", "PC-03"}, {"monitor_now", "2025-01-31T13:05:09+00:00"}, {"active", false}};
        QCOMPARE(rig.sink.sent[0].params, expected);
        QVERIFY(rig.logged("SESSION RESTORE [PC-03] no active session"));

        rig.authority->handle_session_restore_request(Json::array(), std::string(200, 'x'));
        QVERIFY(rig.logged("SESSION RESTORE malformed: " + std::string(120, 'x')));
        rig.authority->handle_session_restore_request({{"pc_name", ""}}, "{}");
        QVERIFY(rig.logged("SESSION RESTORE ignored: missing pc_name"));
        QCOMPARE(rig.sink.sent.size(), std::size_t(1));
    }

    void updateTime()
    {
        Rig rig;
        rig.start({"PC-01", "PC-03"}, {{"duration_minutes", 90}});
        rig.sink.sent.clear();
        rig.clock.advance(50 * 60);
        rig.host.minutes_answer = 10;
        rig.authority->update_current_session_time();
        QCOMPARE(rig.host.asked.size(), std::size_t(1));
        QCOMPARE(rig.host.asked[0].title, QStringLiteral("Update Session Time"));
        QCOMPARE(rig.host.asked[0].label, QStringLiteral("New remaining time:"));
        QCOMPARE(rig.host.asked[0].value, 40);
        QCOMPARE(rig.host.asked[0].minimum, 1);
        QCOMPARE(rig.host.asked[0].maximum, 1440);
        QCOMPARE(rig.host.asked[0].step, 5);
        const auto updates = rig.sent_of("update_session");
        QCOMPARE(updates.size(), std::size_t(2));
        QVERIFY(updates[0].track);
        QCOMPARE(updates[0].operation_title, std::string("Updating session time"));
        // Started 50 minutes ago, ten more: an hour in all.
        const Json expected = {{"session_id", rig.authority->active_sessions()["session"]["session_id"]},
                               {"ends_at", session_time_text(rig.authority->now().addSecs(600)).toStdString()},
                               {"duration_seconds", 3600}};
        QCOMPARE(updates[0].params, expected);
        QCOMPARE(rig.authority->active_sessions()["session"]["duration_seconds"], Json(3600));
        QCOMPARE(rig.store->load_sessions()["session"]["ends_at"], expected["ends_at"]);
        QVERIFY(rig.logged("SESSION TIME [PC-01, PC-03] 10 min remaining"));
        QCOMPARE(rig.authority->session_timer_summary().label, QStringLiteral("10:00"));

        // 9.5 minutes left are offered as 10.
        rig.clock.advance(30);
        rig.host.minutes_answer = 5;
        rig.authority->update_current_session_time();
        QCOMPARE(rig.host.asked[1].value, 10);
        QCOMPARE(rig.authority->active_sessions()["session"]["duration_seconds"], Json(50 * 60 + 30 + 300));
    }

    void updateTimeRefusals()
    {
        Rig rig;
        rig.authority->update_current_session_time();
        QCOMPARE(rig.prompter.shown.back().text, std::string("There is no active session to update."));
        rig.start({"PC-01"});
        const Json before = rig.authority->active_sessions();
        rig.sink.accept = false;
        rig.host.minutes_answer = 20;
        rig.authority->update_current_session_time();
        QCOMPARE(rig.prompter.shown.back().title, std::string("Update Failed"));
        QCOMPARE(rig.prompter.shown.back().text, std::string("The updated time could not be sent to any session PCs."));
        QCOMPARE(rig.authority->active_sessions(), before);
        rig.host.minutes_answer = std::nullopt;
        rig.sink.accept = true;
        rig.sink.sent.clear();
        rig.authority->update_current_session_time();
        QVERIFY(rig.sink.sent.empty());
    }

    void endingTargets()
    {
        Rig rig;
        rig.start({"PC-01", "PC-03", "PC-04"});
        rig.sink.sent.clear();
        rig.authority->end_session("PC-03");
        QCOMPARE(rig.sink.sent[0].command, std::string("end_session"));
        QCOMPARE(rig.sink.sent[0].params, Json::object());
        QCOMPARE(rig.sink.sent[0].operation_title, std::string("Ending session"));
        QCOMPARE(names(rig.authority->active_sessions()["targets"]), (std::vector<std::string>{"PC-01", "PC-04"}));
        QVERIFY(rig.logged("SESSION END [PC-03]"));
        QCOMPARE(rig.host.submission_dirs.size(), std::size_t(1));

        rig.authority->end_session_for_device_scope({"PC-01", "PC-04"});
        QCOMPARE(rig.authority->active_sessions(), Json::object());
        QCOMPARE(rig.host.submission_dirs.back(), QString()); // back to the default
        QCOMPARE(rig.store->load_sessions(), Json::object());
    }

    void endAllChoosesSelectionThenTargetsThenAll()
    {
        Rig rig;
        rig.authority->end_session("ALL");
        QCOMPARE(rig.sink.sent.back().target, Json("ALL"));
        rig.start({"PC-01", "PC-03"});
        rig.sink.sent.clear();
        rig.host.selected = {"PC-03"};
        rig.authority->end_session("ALL");
        QCOMPARE(rig.sink.sent.size(), std::size_t(1));
        QCOMPARE(rig.sink.sent[0].target, Json("PC-03"));
        rig.host.selected.clear();
        rig.authority->end_session("ALL");
        QCOMPARE(rig.sink.sent.back().target, Json("PC-01"));
        QCOMPARE(rig.authority->active_sessions(), Json::object());

        rig.host.running = false;
        rig.authority->end_session("ALL");
        QCOMPARE(rig.prompter.shown.back().title, std::string("Offline"));
    }

    void stopAll()
    {
        Rig rig;
        rig.authority->stop_all_sessions();
        QCOMPARE(rig.prompter.shown.back().title, std::string("No Active Sessions"));
        QCOMPARE(rig.prompter.shown.back().text, std::string("There are no active sessions to stop."));

        rig.host.records["PC-09"] = device_record("C1", true);
        rig.start({"PC-03", "PC-01"});
        rig.sink.sent.clear();
        rig.prompter.confirm_answers = {false};
        rig.authority->stop_all_sessions();
        QCOMPARE(rig.prompter.shown.back().title, std::string("Stop All Sessions"));
        QCOMPARE(rig.prompter.shown.back().text, std::string("Stop all active sessions for 3 target(s)?"));
        QVERIFY(rig.sink.sent.empty());

        // Every send failing still clears the record.
        rig.sink.accept = false;
        rig.prompter.confirm_answers = {true};
        rig.authority->stop_all_sessions();
        QCOMPARE(rig.sink.sent.size(), std::size_t(3));
        QVERIFY(!rig.sink.sent[0].track);
        QCOMPARE(rig.authority->active_sessions(), Json::object());
        QVERIFY(rig.logged("SESSION CLEARED [PC-01, PC-03, PC-09]"));

        rig.sink.accept = true;
        rig.prompter.confirm_answers = {true};
        rig.authority->stop_all_sessions();
        QVERIFY(rig.logged("SESSION END [PC-09]"));

        rig.host.running = false;
        rig.authority->stop_all_sessions();
        QCOMPARE(rig.prompter.shown.back().text, std::string("Start the TCP server before stopping sessions."));
    }

    void sessionEvents()
    {
        Rig rig;
        rig.start({"PC-01", "PC-03"});
        // The agent sends the session it ended as it ran; the record shows it ended.
        const Json session = {{"session_name", "Networks"}, {"active", true}, {"remaining_seconds", 0}};
        rig.authority->handle_session_event("session_ended", "{}", {{"pc_name", "PC-03"}, {"session", session}});
        Json ended = session;
        ended["active"] = false;
        QCOMPARE(rig.host.upserts.back(), (std::pair<std::string, Json>{"PC-03", {{"session", ended}}}));
        QCOMPARE(names(rig.authority->active_sessions()["targets"]), std::vector<std::string>{"PC-01"});
        QVERIFY(rig.logged("SESSION ENDED [PC-03] Networks"));

        rig.authority->handle_session_event("session_started", "{}", {{"pc_name", "PC-01"}, {"session", 3}});
        QCOMPARE(rig.host.upserts.back().second, (Json{{"session", Json::object()}}));
        QVERIFY(rig.logged("SESSION STARTED [PC-01] Session"));
        rig.authority->handle_session_event("session_ended", "{}", {{"pc_name", "PC-09"}});
        QCOMPARE(rig.host.upserts.back(), (std::pair<std::string, Json>{"PC-09", {{"session", {{"active", false}}}}}));
        rig.authority->handle_session_event("session_ended", "{}", Json::object());
        QVERIFY(rig.logged("SESSION ENDED [-] Session"));
        QCOMPARE(names(rig.authority->active_sessions()["targets"]), std::vector<std::string>{"PC-01"});

        // The transport's topic carries the event name at its end.
        rig.authority->handle_session_event("tarnwick/events/session_ended", "{}",
                                            {{"pc_name", "PC-01"}, {"session", session}});
        QVERIFY(rig.logged("SESSION ENDED [PC-01] Networks"));
        QVERIFY(rig.authority->active_sessions().empty());
    }

    void agentRequestedEnd()
    {
        Rig rig;
        rig.start({"PC-01", "PC-03"});
        rig.sink.sent.clear();
        rig.authority->handle_session_end_requested({{"hostname", "PC-03"}, {"submission_id", "submission-1"}});
        QCOMPARE(rig.sink.sent[0].target, Json("PC-03"));
        QVERIFY(rig.sink.sent[0].track);
        QVERIFY(rig.logged("SESSION END REQUEST [PC-03] submission=submission-1"));
        QCOMPARE(names(rig.authority->active_sessions()["targets"]), std::vector<std::string>{"PC-01"});
        rig.host.running = false;
        rig.authority->handle_session_end_requested({{"pc_name", "PC-01"}});
        rig.authority->handle_session_end_requested(Json::object());
        QCOMPARE(rig.sink.sent.size(), std::size_t(1));
    }

    void pushPolicyToTheSession()
    {
        Rig rig;
        rig.authority->push_current_session_policy();
        QCOMPARE(rig.prompter.shown.back().text, std::string("There is no active session policy to push."));
        rig.start({"PC-01", "PC-03"});
        rig.authority->push_current_session_policy();
        QCOMPARE(rig.host.broadcasts, (std::vector<std::string>{"PC-01", "PC-03"}));
    }

    void queries()
    {
        Rig rig;
        rig.start({"PC-01", "PC-03"});
        const std::string id = rig.authority->active_sessions()["session"]["session_id"].get<std::string>();
        QVERIFY(rig.authority->pc_in_current_session("PC-01"));
        QVERIFY(rig.authority->pc_in_current_session("PC-01", id));
        QVERIFY(!rig.authority->pc_in_current_session("PC-01", "session-other"));
        QVERIFY(!rig.authority->pc_in_current_session("PC-04"));
        QVERIFY(rig.authority->active_session_for_device("PC-03"));
        QVERIFY(!rig.authority->active_session_for_device("PC-04"));
        QCOMPARE(rig.authority->current_session_targets(), (std::vector<std::string>{"PC-01", "PC-03"}));
    }

    void timerSummary()
    {
        Rig rig;
        QCOMPARE(rig.authority->session_timer_summary(),
                 (SessionTimerSummary{QStringLiteral("No active sessions"), QString(), false}));
        rig.start({"PC-01"});
        QCOMPARE(rig.authority->session_timer_summary(),
                 (SessionTimerSummary{QStringLiteral("45:00"), QStringLiteral("Networks | 1 PC"), true}));
        rig.start({"PC-01", "PC-03"}, {{"name", ""}, {"duration_minutes", 90}});
        rig.clock.advance(1);
        QCOMPARE(rig.authority->session_timer_summary(),
                 (SessionTimerSummary{QStringLiteral("01:29:59"), QStringLiteral("Session | 2 PCs"), true}));
    }

    void formatSessionTime_data()
    {
        QTest::addColumn<int>("seconds");
        QTest::addColumn<QString>("text");
        QTest::newRow("negative") << -5 << "00:00";
        QTest::newRow("zero") << 0 << "00:00";
        QTest::newRow("under an hour") << 3599 << "59:59";
        QTest::newRow("one hour") << 3600 << "01:00:00";
        QTest::newRow("a day") << 90061 << "25:01:01";
    }
    void formatSessionTime()
    {
        QFETCH(int, seconds);
        QFETCH(QString, text);
        QCOMPARE(format_session_time(seconds), text);
    }

    void indicator()
    {
        const SessionIndicator on =
            session_indicator({QStringLiteral("12:00"), QStringLiteral("Networks | 2 PCs"), true},
                              QStringLiteral("Tarnwick TCP Monitor"));
        QVERIFY(on.visible);
        QCOMPARE(on.detail_text, QStringLiteral("12:00 remaining - Networks | 2 PCs"));
        QCOMPARE(on.window_title, QStringLiteral("[SESSION] Tarnwick TCP Monitor"));
        QCOMPARE(on.page_style, kSessionPageStyle);
        const SessionIndicator off = session_indicator({QStringLiteral("No active sessions"), QString(), false},
                                                       QStringLiteral("Tarnwick TCP Monitor"));
        QVERIFY(!off.visible);
        QCOMPARE(off.window_title, QStringLiteral("Tarnwick TCP Monitor"));
        QVERIFY(off.page_style.isEmpty());
    }

    void qtTimersFireOnlyWhileTheirContextLives()
    {
        auto context = std::make_unique<QObject>();
        QtOneShotTimers timers(context.get());
        int fired = 0;
        QTest::ignoreMessage(QtWarningMsg, "session timer failed: boom");
        timers.start_one_shot(-10, [] { throw std::runtime_error("boom"); });
        timers.start_one_shot(0, [&] { ++fired; });
        QTRY_COMPARE_WITH_TIMEOUT(fired, 1, 5000);
        timers.start_one_shot(0, [&] { ++fired; });
        context.reset();
        QCoreApplication::sendPostedEvents();
        QCoreApplication::processEvents();
        QCOMPARE(fired, 1);
    }

    void sessionTimeText()
    {
        QCOMPARE(session_time_text(utc(2025, 1, 31, 13, 5, 9)), QStringLiteral("2025-01-31T13:05:09+00:00"));
        QCOMPARE(session_time_text(utc(2025, 1, 31, 13, 5, 9, 40)), QStringLiteral("2025-01-31T13:05:09.040+00:00"));
        QVERIFY(random_id(QStringLiteral("session-"))
                    .contains(QRegularExpression(QStringLiteral("^session-[0-9a-f]{12}$"))));
    }
};

QTEST_GUILESS_MAIN(TstSessionAuthority)
#include "tst_session_authority.moc"
