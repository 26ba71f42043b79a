#include <QDir>
#include <QFile>
#include <QRegularExpression>
#include <QSignalSpy>
#include <QTemporaryDir>
#include <QTest>

#include "agent/core/command_params.h"
#include "tests/agent/core/policy_rig.h"

using tarnwick::Json;
using namespace tarnwick::agent;
using namespace tarnwick::agent::testing;
namespace protocol = tarnwick::protocol;

// The rig's clock starts at 1700000000, which is 2023-11-14T22:13:20Z. The test runs with the
// local zone fixed at UTC+2 (TZ in the test's environment).

namespace {

Json parse(const QString& text)
{
    return protocol::parse_json_text(text.toStdString());
}

Json session_doc(const Json& extra = Json::object())
{
    Json doc{{"session_id", "s-1"},
             {"session_name", "Networks lab"},
             {"topic", "Routing"},
             {"ends_at", "2023-11-14T22:14:50Z"},
             {"duration_seconds", 90},
             {"configs", Json::object()},
             {"submission", {{"enabled", true}}}};
    for (auto it = extra.begin(); it != extra.end(); ++it)
        doc[it.key()] = it.value();
    return doc;
}

void write_file(const QString& path, const QByteArray& bytes = "x")
{
    QDir().mkpath(QFileInfo(path).absolutePath());
    QFile f(path);
    QVERIFY(f.open(QIODevice::WriteOnly));
    f.write(bytes);
}

} // namespace

class TestControllerSessions : public QObject {
    Q_OBJECT

private slots:
    void remainingSeconds_data()
    {
        QTest::addColumn<QString>("session");
        QTest::addColumn<qint64>("remaining");

        QTest::newRow("utc-z") << R"({"ends_at":"2023-11-14T22:14:50Z"})" << qint64(90);
        QTest::newRow("utc-offset") << R"({"ends_at":"2023-11-14T22:14:50+00:00"})" << qint64(90);
        QTest::newRow("other-offset") << R"({"ends_at":"2023-11-15T00:14:50+02:00"})" << qint64(90);
        QTest::newRow("negative-offset") << R"({"ends_at":"2023-11-14T17:14:50-05:00"})" << qint64(90);
        QTest::newRow("no-offset-is-local") << R"({"ends_at":"2023-11-15T00:14:50"})" << qint64(90);
        QTest::newRow("blank-separator") << R"({"ends_at":"2023-11-14 22:14:50Z"})" << qint64(90);
        QTest::newRow("fraction-cut-toward-zero") << R"({"ends_at":"2023-11-14T22:14:50.999999Z"})" << qint64(90);
        QTest::newRow("passed") << R"({"ends_at":"2023-11-14T22:13:19Z","duration_seconds":600})" << qint64(0);
        QTest::newRow("bad-date-uses-duration") << R"({"ends_at":"tomorrow","duration_seconds":600})" << qint64(600);
        QTest::newRow("null-date-uses-duration") << R"({"ends_at":null,"duration_seconds":"600"})" << qint64(600);
        QTest::newRow("fractional-duration") << R"({"duration_seconds":12.7})" << qint64(12);
        QTest::newRow("negative-duration") << R"({"duration_seconds":-30})" << qint64(0);
        QTest::newRow("text-duration") << R"({"duration_seconds":"abc"})" << qint64(0);
        QTest::newRow("object-duration") << R"({"duration_seconds":{"m":5}})" << qint64(0);
        QTest::newRow("nothing") << R"({})" << qint64(0);
    }

    void remainingSeconds()
    {
        QFETCH(QString, session);
        QFETCH(qint64, remaining);
        PolicyRig rig;
        QCOMPARE(rig.controller->_session_remaining_seconds(parse(session)), remaining);
    }

    void sessionCountsDownAndExpiresOnItsOwnClock()
    {
        PolicyRig rig;
        rig.transport.connected_ = false;
        QSignalSpy status_window(rig.controller.get(), &LocalAgentController::session_status_requested);
        QSignalSpy hide(rig.controller.get(), &LocalAgentController::hide_status_requested);

        const Json result = rig.controller->start_session(session_doc());
        QCOMPARE(result.at("session").at("active"), Json(true));
        QCOMPARE(result.at("session").at("remaining_seconds"), Json(90));
        rig.controller->lock_screen(Json{{"lock_source", "session"}});
        rig.controller->lock_screen(Json{{"lock_source", "manual"}});

        rig.clock->advance(30);
        QCOMPARE(rig.controller->get_status().at("session").at("remaining_seconds"), Json(60));
        rig.controller->check_session_expiry();
        QVERIFY(rig.events("session_ended").empty());

        rig.clock->advance(60);
        rig.controller->check_session_expiry();
        const auto ended = rig.events("session_ended");
        QCOMPARE(ended.size(), std::size_t(1));
        QCOMPARE(ended[0].at("session").at("session_id"), Json("s-1"));
        QVERIFY(!rig.usb.activated_ && !rig.apps.enabled_ && !rig.browser.enabled_);
        const Json doc = rig.controller->get_status();
        QVERIFY(!doc.contains("session"));
        QCOMPARE(doc.at("lock_reasons"), (Json{"manual"}));
        QCOMPARE(hide.count(), 1);
        QCOMPARE(spy_json(status_window, status_window.count() - 1), Json::object());

        // Ended once: later tests find nothing to end.
        rig.controller->check_session_expiry();
        QCOMPARE(rig.events("session_ended").size(), std::size_t(1));
    }

    void expiryTimerEndsASessionWithoutAnyMonitor()
    {
        PolicyRig rig;
        rig.transport.connected_ = false;
        rig.transport.accept_all_ = false;
        rig.controller->start_session(session_doc(Json{{"ends_at", "2023-11-14T22:13:00Z"}}));
        // The controller's own one-second timer runs the test; nothing here calls it.
        QTRY_VERIFY_WITH_TIMEOUT(rig.controller->active_session().empty(), 5000);
        QCOMPARE(rig.events("session_ended").size(), std::size_t(1));
    }

    void sessionWithoutEndTimeExpiresOnlyWithAPositiveDuration_data()
    {
        QTest::addColumn<QString>("extra");
        QTest::addColumn<bool>("expires");

        QTest::newRow("past-end") << R"({"ends_at":"2023-11-14T20:00:00Z"})" << true;
        QTest::newRow("positive-duration-never") << R"({"ends_at":null,"duration_seconds":600})" << false;
        QTest::newRow("negative-duration") << R"({"ends_at":null,"duration_seconds":-600})" << true;
        QTest::newRow("text-duration") << R"({"ends_at":"","duration_seconds":"ten minutes"})" << true;
        QTest::newRow("no-duration") << R"({"ends_at":"soon","duration_seconds":null})" << true;
    }

    void sessionWithoutEndTimeExpiresOnlyWithAPositiveDuration()
    {
        QFETCH(QString, extra);
        QFETCH(bool, expires);
        PolicyRig rig;
        Json doc = session_doc(parse(extra));
        rig.controller->start_session(doc);
        // Whatever the duration holds, the state document still builds.
        QVERIFY(rig.controller->get_status().at("session").at("remaining_seconds").is_number_integer());

        rig.clock->advance(10000);
        rig.controller->check_session_expiry();
        QCOMPARE(rig.events("session_ended").size(), std::size_t(expires ? 1 : 0));
        QCOMPARE(rig.controller->active_session().empty(), expires);
        if (!expires)
            QCOMPARE(rig.controller->get_status().at("session").at("remaining_seconds"), Json(600));
    }

    void startAppliesSessionRulesAndSwitches()
    {
        PolicyRig rig;
        rig.apps.set_block_list(Json{"old.exe"});
        QSignalSpy show(rig.controller.get(), &LocalAgentController::show_status_requested);

        rig.controller->start_session(
            session_doc(Json{{"configs",
                              {{"browser", {{"mode", "Enable everything except..."}, {"persist", false}}},
                               {"tarnwick", {{"enabled", false}}}}}}));

        // Only a browser section given: the application list is applied empty.
        QVERIFY(rig.apps.app_list().empty());
        QCOMPARE(rig.browser.config().at("mode"), Json("Enable everything except..."));
        QVERIFY(!rig.usb.activated_);
        QVERIFY(rig.apps.enabled_ && rig.browser.enabled_);
        QCOMPARE(show.count(), 1);
        QCOMPARE(rig.event_names(), (std::vector<std::string>{"session_started"}));
        QCOMPARE(rig.statuses(), std::size_t(1));
        QCOMPARE(rig.db.app_rule_writes, 0);
    }

    void startWithoutRulesOrMonitorsLeavesThemAlone()
    {
        PolicyRig rig;
        rig.apps.set_block_list(Json{"old.exe"});
        QSignalSpy show(rig.controller.get(), &LocalAgentController::show_status_requested);

        rig.controller->start_session(
            session_doc(Json{{"configs", "not an object"}, {"start_monitors", "false"}, {"show_status", false}}));

        QCOMPARE(rig.apps.app_list(), (std::vector<std::string>{"old.exe"}));
        QVERIFY(rig.usb.activated_); // the tarnwick section defaults to enabled
        QVERIFY(!rig.apps.enabled_ && !rig.browser.enabled_);
        QCOMPARE(show.count(), 0);
    }

    void startWithBadRulesFailsBeforeTheSessionIsActive()
    {
        PolicyRig rig;
        bool failed = false;
        try {
            rig.controller->start_session(session_doc(Json{{"configs", {{"app", {{"apps", {"ok.exe", 5}}}}}}}));
        } catch (const std::exception&) {
            failed = true;
        }
        QVERIFY(failed);
        QVERIFY(rig.controller->active_session().empty());
        QVERIFY(rig.events("session_started").empty());
    }

    void sessionLockPasswordIsNeverReported()
    {
        PolicyRig rig;
        const Json result = rig.controller->start_session(
            session_doc(Json{{"lockscreen", {{"title", "Exam"}, {"password", "Sesame-99"}, {"countdown", 0}}}}));
        QCOMPARE(result.at("session").at("lockscreen"), (Json{{"title", "Exam"}, {"countdown", 0}}));
        rig.controller->publish_status();
        rig.controller->end_session();
        QVERIFY(rig.everything_sent().find("Sesame-99") == std::string::npos);
    }

    void restoreInactiveClearsOnlyTheSessionLockSilently()
    {
        PolicyRig rig;
        rig.controller->start_session(session_doc());
        rig.controller->lock_screen(Json{{"lock_source", "manual"}});
        rig.controller->lock_screen(Json{{"lock_source", "session"}});
        rig.transport.clear();
        QSignalSpy status_window(rig.controller.get(), &LocalAgentController::session_status_requested);

        const Json result = rig.controller->restore_session(Json{{"active", "false"}});

        QCOMPARE(result, (Json{{"session", {{"active", false}}}}));
        QVERIFY(rig.controller->active_session().empty());
        QCOMPARE(rig.controller->get_status().at("lock_reasons"), (Json{"manual"}));
        QVERIFY(rig.events("session_ended").empty());
        QVERIFY(rig.usb.activated_ && rig.apps.enabled_ && rig.browser.enabled_);
        QCOMPARE(status_window.count(), 1);
        QCOMPARE(spy_json(status_window, 0), Json::object());
        QCOMPARE(rig.statuses(), std::size_t(1));
    }

    void restoreActiveStartsAndAnnouncesTheRestore()
    {
        PolicyRig rig;
        QSignalSpy show(rig.controller.get(), &LocalAgentController::show_status_requested);
        Json reply = session_doc(Json{{"active", true},
                                      {"pc_name", "LAB-PC-07"},
                                      {"monitor_now", "2023-11-14T22:13:20Z"},
                                      {"remaining_seconds", 1234},
                                      {"show_status", false}});

        const Json result = rig.controller->restore_session(reply);

        QCOMPARE(rig.event_names(), (std::vector<std::string>{"session_started", "session_restored"}));
        QCOMPARE(show.count(), 1);
        QCOMPARE(result.at("session").at("active"), Json(true));
        QCOMPARE(result.at("session").at("remaining_seconds"), Json(90));
        QCOMPARE(result.at("session").at("show_status"), Json(true));
        QCOMPARE(rig.events("session_restored")[0], (Json{{"session", result.at("session")}}));
    }

    void updateChangesTheActiveSession()
    {
        PolicyRig rig;
        auto fails_with = [&rig](const Json& params) {
            try {
                rig.controller->update_session(params);
            } catch (const std::exception& e) {
                return std::string(e.what());
            }
            return std::string();
        };
        QCOMPARE(fails_with(Json{{"ends_at", "2023-11-14T23:00:00Z"}}), std::string("No active session to update"));

        rig.controller->start_session(session_doc());
        QCOMPARE(fails_with(Json{{"session_id", "other"}, {"ends_at", "2023-11-14T23:00:00Z"}}),
                 std::string("Session ID does not match the active session"));
        QCOMPARE(rig.controller->active_session().at("ends_at"), Json("2023-11-14T22:14:50Z"));

        QSignalSpy status_window(rig.controller.get(), &LocalAgentController::session_status_requested);
        const Json result = rig.controller->update_session(Json{{"ends_at", "2023-11-14T22:23:20Z"}});
        QCOMPARE(result.at("session").at("remaining_seconds"), Json(600));
        QCOMPARE(result.at("session").at("duration_seconds"), Json(90));
        QCOMPARE(spy_json(status_window, 0), result.at("session"));
        QCOMPARE(rig.events("session_updated").back(), result);

        // With the matching id, and with a null end time the duration counts.
        const Json again =
            rig.controller->update_session(Json{{"session_id", "s-1"}, {"ends_at", nullptr}, {"duration_seconds", 45}});
        QCOMPARE(again.at("session").at("ends_at"), Json(nullptr));
        QCOMPARE(again.at("session").at("remaining_seconds"), Json(45));
    }

    void endWithoutSessionStillEnds()
    {
        PolicyRig rig;
        rig.controller->lock_screen(Json{{"lock_source", "session"}});
        QCOMPARE(rig.controller->end_session(), (Json{{"session", {{"active", false}}}}));
        QCOMPARE(rig.events("session_ended"), (std::vector<Json>{Json{{"session", Json::object()}}}));
        QCOMPARE(rig.controller->get_status().at("lock_reasons"), Json::array());
    }

    void submissionSendsMatchingFilesUpToTheLimit()
    {
        QTemporaryDir dir;
        QVERIFY(dir.isValid());
        for (int i = 0; i < 600; ++i)
            write_file(dir.filePath(QString("work/part%1/file%2.txt").arg(i % 3).arg(i, 3, 10, QChar('0'))));
        write_file(dir.filePath("work/notes.bin"));
        PolicyRig rig;

        const Json request{{"student_name", "Ada"},
                           {"session_id", "s-1"},
                           {"session_name", "Networks lab"},
                           {"hostname", "LAB-PC-07"},
                           {"paths", {dir.filePath("work").toStdString(), "  ", dir.filePath("gone").toStdString()}},
                           {"request_end", false},
                           {"extensions", "TXT"}};
        const Json result = rig.controller->submit_session(request);

        QCOMPARE(result.at("submitted"), Json(true));
        QCOMPARE(result.at("files_sent"), Json(500));
        QCOMPARE(result.at("skipped"), Json(0));
        const auto events = rig.events("session_submission");
        QCOMPARE(events.size(), std::size_t(1));
        const Json& record = events[0];
        std::vector<std::string> keys;
        for (auto it = record.begin(); it != record.end(); ++it)
            keys.push_back(it.key());
        QCOMPARE(keys, (std::vector<std::string>{"student_name", "session_id", "session_name", "hostname",
                                                 "request_end", "extensions", "submission_id", "pc_name", "file_count",
                                                 "files", "timestamp"}));
        QCOMPARE(record.at("file_count"), Json(500));
        QCOMPARE(record.at("files").size(), std::size_t(500));
        QCOMPARE(record.at("pc_name"), Json("LAB-PC-07"));
        QCOMPARE(record.at("timestamp"), Json("2023-11-15 00:13:20"));
        const std::string id = record.at("submission_id").get<std::string>();
        QVERIFY(QRegularExpression("^submission-[0-9a-f]{12}$").match(QString::fromStdString(id)).hasMatch());
        QCOMPARE(result.at("submission_id"), Json(id));

        QCOMPARE(rig.sent_files.size(), std::size_t(500));
        const Json& first = record.at("files").at(0);
        QCOMPARE(first.at("file_id"), Json(rig.sent_files[0].file_id));
        QCOMPARE(first.at("filename"), Json("file000.txt"));
        QCOMPARE(first.at("size"), Json(1));
        QVERIFY(QRegularExpression("^" + QString::fromStdString(id) + "-[0-9a-f]{8}$")
                    .match(QString::fromStdString(rig.sent_files[0].file_id))
                    .hasMatch());
        QCOMPARE(rig.sent_files[0].mime_type, std::string("text/plain"));
    }

    void submissionStreamsEachFileToEveryMonitor()
    {
        QTemporaryDir dir;
        write_file(dir.filePath("report.pdf"), QByteArray(40000, 'r'));
        write_file(dir.filePath("empty.pdf"), QByteArray());
        PolicyRig rig;
        rig.services.send_submission_file = nullptr;
        rig.apply_services();

        const Json result = rig.controller->submit_session(
            Json{{"paths", {dir.filePath("report.pdf").toStdString(), dir.filePath("empty.pdf").toStdString()}}});

        QCOMPARE(result.at("files_sent"), Json(2));
        QCOMPARE(result.at("skipped"), Json(0));
        const auto starts = rig.transport.of_type("file_start");
        QCOMPARE(starts.size(), std::size_t(2));
        QCOMPARE(starts[0].at("kind"), Json("session_submission"));
        QCOMPARE(starts[0].at("filename"), Json("report.pdf"));
        QCOMPARE(starts[0].at("mime_type"), Json("application/pdf"));
        QCOMPARE(starts[0].at("size"), Json(40000));
        QCOMPARE(starts[0].at("id"), rig.events("session_submission")[0].at("files").at(0).at("file_id"));
        const auto ends = rig.transport.of_type("file_end");
        QCOMPARE(ends.size(), std::size_t(2));
        QCOMPARE(ends[0].at("chunks"), Json(2));
        QCOMPARE(ends[1].at("chunks"), Json(0));
        for (const auto& sent : rig.transport.sent())
            QVERIFY(sent.to_all); // submitted work goes to every monitor
        // The event announcing the files leaves before the first file.
        QCOMPARE(protocol::string_or(rig.transport.sent().front().message, "event"), std::string("session_submission"));
    }

    void submissionCountsWhatCouldNotBeSent_data()
    {
        QTest::addColumn<QStringList>("files");
        QTest::addColumn<QStringList>("unsendable");
        QTest::addColumn<QString>("extensions");
        QTest::addColumn<QString>("expected");

        QTest::newRow("nothing-matches")
            << QStringList{"a.exe", "b.dll"} << QStringList{} << R"(["pdf", ".DOCX"])"
            << R"({"submitted":false,"files_sent":0,"skipped":2,"message":"No matching files were submitted"})";
        QTest::newRow("every-file-when-no-extensions") << QStringList{"a.exe", "b.dll"} << QStringList{} << R"([])"
                                                       << R"({"submitted":true,"files_sent":2,"skipped":0})";
        QTest::newRow("one-transfer-fails") << QStringList{"a.pdf", "b.pdf"} << QStringList{"a.pdf"} << R"("pdf, docx")"
                                            << R"({"submitted":true,"files_sent":1,"skipped":1})";
        QTest::newRow("no-transfer-succeeds")
            << QStringList{"a.pdf", "b.pdf"} << QStringList{"a.pdf", "b.pdf"} << R"(".pdf")"
            << R"({"submitted":false,"files_sent":0,"skipped":2,"message":"No submitted file could be sent"})";
    }

    void submissionCountsWhatCouldNotBeSent()
    {
        QFETCH(QStringList, files);
        QFETCH(QStringList, unsendable);
        QFETCH(QString, extensions);
        QFETCH(QString, expected);
        QTemporaryDir dir;
        PolicyRig rig;
        Json paths = Json::array();
        for (const auto& f : files) {
            write_file(dir.filePath(f));
            paths.push_back(dir.filePath(f).toStdString());
        }
        for (const auto& u : unsendable)
            rig.unsendable.insert(u.toStdString());

        Json result = rig.controller->submit_session(Json{{"paths", paths}, {"extensions", parse(extensions)}});
        result.erase("submission_id");

        QCOMPARE(result, parse(expected));
        const bool announced = parse(expected).at("submitted") == true || !unsendable.isEmpty();
        QCOMPARE(rig.events("session_submission").size(), std::size_t(announced ? 1 : 0));
    }

    // The status window hears of a started session once, with the session as the agent keeps it
    // (active, remaining seconds, no lock password), after the request to show itself.
    void startSessionTellsTheStatusWindow_data()
    {
        QTest::addColumn<QString>("command");
        QTest::addColumn<Json>("extra");
        QTest::addColumn<bool>("shown");
        QTest::newRow("start-shows-by-default") << "start_session" << Json::object() << true;
        QTest::newRow("start-without-showing") << "start_session" << Json{{"show_status", "no"}} << false;
        QTest::newRow("restore-always-shows")
            << "session_restore_reply" << Json{{"active", true}, {"show_status", false}} << true;
    }
    void startSessionTellsTheStatusWindow()
    {
        QFETCH(QString, command);
        QFETCH(Json, extra);
        QFETCH(bool, shown);
        PolicyRig rig;
        std::vector<std::string> requests;
        std::vector<Json> sessions;
        QObject::connect(rig.controller.get(), &LocalAgentController::show_status_requested,
                         [&requests] { requests.push_back("show"); });
        QObject::connect(rig.controller.get(), &LocalAgentController::session_status_requested,
                         [&requests, &sessions](const Json& session) {
                             requests.push_back("session");
                             sessions.push_back(session);
                         });

        Json doc = session_doc(extra);
        doc["lockscreen"] = Json{{"title", "Exam"}, {"password", "exam-secret"}};
        const Json result =
            command == "start_session" ? rig.controller->start_session(doc) : rig.controller->restore_session(doc);

        QCOMPARE(requests,
                 shown ? (std::vector<std::string>{"show", "session"}) : (std::vector<std::string>{"session"}));
        QCOMPARE(sessions.size(), std::size_t(1));
        const Json& told = sessions.front();
        QCOMPARE(told, result.at("session"));
        QCOMPARE(told.at("session_id"), Json("s-1"));
        QCOMPARE(told.at("session_name"), Json("Networks lab"));
        QCOMPARE(told.at("ends_at"), Json("2023-11-14T22:14:50Z"));
        QCOMPARE(told.at("active"), Json(true));
        QCOMPARE(told.at("remaining_seconds"), Json(90));
        QCOMPARE(told.at("lockscreen"), (Json{{"title", "Exam"}}));
    }
};

QTEST_GUILESS_MAIN(TestControllerSessions)
#include "tst_controller_sessions.moc"
