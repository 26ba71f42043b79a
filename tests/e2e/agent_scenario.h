#pragma once

// What a console does with a real agent, the same in both connection modes: commands through the
// console core's transport worker, answers read from its signals, and the agent's windows seen
// and used on the test's display.

#include <QDateTime>
#include <QDir>
#include <QElapsedTimer>
#include <QFile>
#include <QImage>
#include <QSet>
#include <QTest>

#include <filesystem>
#include <fstream>
#include <optional>
#include <random>
#include <string>

#include "protocol/json_access.h"
#include "server/core/transport_worker.h"
#include "tests/e2e/agent_process.h"
#include "tests/e2e/screen_checks.h"
#include "tests/e2e/x11_desktop.h"
#include "tests/support/signal_log.h"

namespace tarnwick::test {

constexpr int E2E_WAIT_MS = 20000;

// Every signal of a console transport, collected on the test thread.
class ConsoleLog : public SignalLog {
public:
    explicit ConsoleLog(monitor::TransportWorker* w)
    {
        using monitor::TransportWorker;
        record(w, &TransportWorker::started, "started");
        record(w, &TransportWorker::client_identified, "identified");
        record(w, &TransportWorker::client_disconnected, "disconnected");
        record(w, &TransportWorker::reply_received, "reply");
        record(w, &TransportWorker::status_received, "status");
        record(w, &TransportWorker::event_received, "event");
        record(w, &TransportWorker::heartbeat_received, "heartbeat");
        record(w, &TransportWorker::file_saved, "saved");
        record(w, &TransportWorker::file_error, "file_error");
        record_text(w, &TransportWorker::error, "error");
    }
    std::optional<Json> reply_to(const std::string& id) const
    {
        for (const auto& r : of("reply"))
            if (protocol::string_or(r["message"], "id") == id)
                return r["message"];
        return std::nullopt;
    }
    // The newest event of this name, its data.
    std::optional<Json> event_data(const std::string& name) const
    {
        const auto events = of("event");
        for (auto it = events.rbegin(); it != events.rend(); ++it)
            if (protocol::string_or((*it)["message"], "event") == name)
                return (*it)["message"].value("data", Json::object());
        return std::nullopt;
    }
    std::size_t event_count(const std::string& name) const
    {
        std::size_t n = 0;
        for (const auto& e : of("event"))
            n += protocol::string_or(e["message"], "event") == name ? 1 : 0;
        return n;
    }
};

// One console driving one agent by its PC name.
class ConsoleDriver {
public:
    ConsoleDriver(monitor::TransportWorker& worker, ConsoleLog& log, std::string pc)
        : worker_(worker), log_(log), pc_(std::move(pc))
    {
    }

    // Sends a command and waits for its reply; null when none came.
    Json command(const std::string& name, const Json& params = Json::object())
    {
        const auto sent = worker_.send_command(Json(pc_), name, params);
        if (sent.sent != 1)
            return nullptr;
        std::optional<Json> reply;
        QElapsedTimer clock;
        clock.start();
        while (!(reply = log_.reply_to(sent.id)) && clock.elapsed() < E2E_WAIT_MS)
            QTest::qWait(20);
        return reply ? *reply : Json(nullptr);
    }
    Json state()
    {
        const Json reply = command("get_status");
        return reply.is_object() ? reply.value("state", Json::object()) : Json::object();
    }
    monitor::TransportWorker& worker() { return worker_; }
    ConsoleLog& log() { return log_; }
    const std::string& pc() const { return pc_; }

private:
    monitor::TransportWorker& worker_;
    ConsoleLog& log_;
    std::string pc_;
};

// Waits until two readings of the screen in a row agree and differ from `before`: what was
// typed has been drawn.
inline bool screen_changed_and_settled(Desktop& desktop, const QImage& before, QImage& last)
{
    const QImage now = desktop.grab_screen();
    const bool settled = now != before && now == last;
    last = now;
    return settled;
}

// What was typed into an area has been drawn: two readings in a row agree and differ from `before`.
inline bool area_changed_and_settled(Desktop& desktop, const QRect& area, const QImage& before, QImage& last)
{
    const QImage now = desktop.grab_screen().copy(area);
    const bool settled = now != before && now == last;
    last = now;
    return settled;
}

// The agent's attendance form and its session status window, found by their sizes.
inline std::optional<ScreenWindow> attendance_form(Desktop& desktop)
{
    return desktop.find_window({}, QSize(320, 180));
}

inline std::optional<ScreenWindow> status_window(Desktop& desktop)
{
    return desktop.find_window({}, QSize(180, 116));
}

// The windows on a screen, for failure messages.
inline QString window_list(Desktop& desktop)
{
    QString text;
    for (const ScreenWindow& sw : desktop.visible_windows())
        text += QStringLiteral("\n  \"%1\" %2,%3 %4x%5")
                    .arg(sw.title)
                    .arg(sw.geometry.x())
                    .arg(sw.geometry.y())
                    .arg(sw.geometry.width())
                    .arg(sw.geometry.height());
    return text;
}

inline bool lock_window_covers_screen(Desktop& desktop)
{
    const auto w = desktop.find_window("Blocked Screen");
    return w && w->geometry.width() >= 1280 && w->geometry.height() >= 800;
}

// lock_screen shows the lock window over the whole screen and the state says so; unlock_screen
// takes it away.
inline void check_lock_and_unlock(ConsoleDriver& console, Desktop& desktop, const QString& shot)
{
    const Json reply = console.command("lock_screen", Json{{"title", "Exam in progress"},
                                                           {"message", "Eyes on your own screen"},
                                                           {"reason", "Locked by the e2e console"},
                                                           {"password_required", false}});
    QVERIFY2(reply.is_object(), "no reply to lock_screen");
    QCOMPARE(reply.value("ok", false), true);
    QTRY_VERIFY_WITH_TIMEOUT(console.state().value("blockscreen_visible", false), E2E_WAIT_MS);
    QTRY_VERIFY_WITH_TIMEOUT(lock_window_covers_screen(desktop), E2E_WAIT_MS);
    QTRY_VERIFY_WITH_TIMEOUT(painted(desktop, QRect(0, 0, 1280, 800)), E2E_WAIT_MS);
    save_screen(desktop, shot);

    QCOMPARE(console.command("unlock_screen").value("ok", false), true);
    QTRY_VERIFY_WITH_TIMEOUT(!console.state().value("blockscreen_visible", true), E2E_WAIT_MS);
    QTRY_VERIFY_WITH_TIMEOUT(!desktop.find_window("Blocked Screen"), E2E_WAIT_MS);
}

// A session of a few seconds shows on the status window and in the state, then ends by itself.
inline void check_session_expiry(ConsoleDriver& console, Desktop& desktop, const QString& shot)
{
    const std::string ends_at = QDateTime::currentDateTimeUtc().addSecs(8).toString(Qt::ISODate).toStdString();
    const Json session{{"session_id", "session-e2e000000001"},
                       {"session_name", "Networks Practical"},
                       {"topic", "Sockets"},
                       {"ends_at", ends_at},
                       {"duration_seconds", 8},
                       // The test machine's own programs and drives are left alone.
                       {"start_monitors", false},
                       {"configs", Json{{"tarnwick", Json{{"enabled", false}, {"persist", false}}}}},
                       {"submission", Json{{"enabled", true}}}};
    const Json reply = console.command("start_session", session);
    QVERIFY2(reply.is_object(), "no reply to start_session");
    QCOMPARE(reply.value("ok", false), true);
    const Json state = console.state();
    QVERIFY2(state.contains("session"), state.dump().c_str());
    QCOMPARE(state["session"].value("active", false), true);
    QCOMPARE(state["session"].value("session_name", ""), std::string("Networks Practical"));
    const auto left = protocol::get_int(state["session"], "remaining_seconds");
    QVERIFY(left && *left >= 0 && *left <= 8);
    QTRY_VERIFY_WITH_TIMEOUT(console.log().event_count("session_started") >= 1, E2E_WAIT_MS);
    // The status window comes up with the session.
    QTRY_VERIFY_WITH_TIMEOUT(!desktop.visible_windows().empty(), E2E_WAIT_MS);
    const ScreenWindow status = desktop.visible_windows().back();
    QTRY_VERIFY_WITH_TIMEOUT(painted(desktop, status.geometry), E2E_WAIT_MS);
    save_screen(desktop, shot);

    QTRY_VERIFY_WITH_TIMEOUT(console.log().event_count("session_ended") >= 1, 3 * E2E_WAIT_MS);
    const Json ended = *console.log().event_data("session_ended");
    QCOMPARE(ended["session"].value("session_id", ""), std::string("session-e2e000000001"));
    QVERIFY(!console.state().contains("session"));
}

// show_attendance puts up the form; a student fills it in on the keyboard, and the capture
// reaches the console as the attendance event and lands in the attendance file.
inline void check_attendance_capture(ConsoleDriver& console, Desktop& desktop, const AgentProcess& agent,
                                     const QString& shot)
{
    const std::size_t before = console.log().event_count("attendance");
    const Json prompt{{"session_id", "session-e2e000000002"},
                      {"session_name", "Networks Practical"},
                      {"topic", "Sockets"},
                      {"attendance_prompt_id", "attendance-e2e000000001"}};
    QCOMPARE(console.command("show_attendance", prompt).value("ok", false), true);
    std::optional<ScreenWindow> form;
    QTRY_VERIFY_WITH_TIMEOUT((form = desktop.find_window({}, QSize(320, 180))).has_value(), E2E_WAIT_MS);
    QTRY_VERIFY_WITH_TIMEOUT(painted(desktop, form->geometry), E2E_WAIT_MS);
    const QImage empty_form = desktop.grab_screen();
    desktop.focus(form->id);
    // Surname, initials and student number, in the form's tab order.
    desktop.type("Mokoena\tTK\t212345678");
    QImage last;
    QTRY_VERIFY_WITH_TIMEOUT(screen_changed_and_settled(desktop, empty_form, last), E2E_WAIT_MS);
    save_screen(desktop, shot);
    desktop.type("\t ");

    QTRY_VERIFY_WITH_TIMEOUT(console.log().event_count("attendance") > before, E2E_WAIT_MS);
    // The event carries the form's report: the record under "data".
    const Json record = console.log().event_data("attendance")->value("data", Json::object());
    QCOMPARE(record.value("surname", ""), std::string("Mokoena"));
    QCOMPARE(record.value("initials", ""), std::string("TK"));
    QCOMPARE(record.value("stunumber", ""), std::string("212345678"));
    QCOMPARE(record.value("session_id", ""), std::string("session-e2e000000002"));
    QCOMPARE(record.value("attendance_prompt_id", ""), std::string("attendance-e2e000000001"));
    QCOMPARE(record.value("hostname", ""), console.pc());
    QFile sheet(agent.work_dir() + "/attendance.xls");
    QVERIFY2(sheet.open(QIODevice::ReadOnly), qPrintable(sheet.fileName()));
    QVERIFY(sheet.readAll().contains("212345678"));
    // The form thanks the student and goes away.
    QTRY_VERIFY_WITH_TIMEOUT(!desktop.find_window({}, QSize(320, 180)), E2E_WAIT_MS);
}

// collect_files of one real file: the console receives it byte for byte, and the agent keeps the
// console's acknowledgement as its latest receipt.
inline void check_collection(ConsoleDriver& console, monitor::ServerCommandDispatcher& dispatcher,
                             const std::filesystem::path& root)
{
    namespace fs = std::filesystem;
    const fs::path source = root / "work" / "essay final.bin";
    fs::create_directories(source.parent_path());
    std::string content(300000, '\0');
    std::mt19937 rng(7);
    for (auto& c : content)
        c = static_cast<char>(rng());
    std::ofstream(source, std::ios::binary) << content;

    const fs::path collected = root / "collected";
    dispatcher.file_receiver().set_collection_dir(collected);
    const std::size_t before = console.log().count("saved");
    const Json reply =
        console.command("collect_files", Json{{"mode", "paths"}, {"paths", Json::array({source.string()})}});
    QVERIFY2(reply.is_object(), "no reply to collect_files");
    QCOMPARE(reply.value("ok", false), true);
    QTRY_COMPARE_WITH_TIMEOUT(console.log().count("saved"), before + 1, E2E_WAIT_MS);
    QCOMPARE(console.log().count("file_error"), std::size_t(0));
    const Json file = console.log().of("saved").back()["file"];
    QCOMPARE(file.value("kind", ""), std::string("collected_file"));
    const fs::path saved = file.value("path", "");
    QCOMPARE(saved, collected / console.pc() / "essay final.bin");
    std::ifstream in(saved, std::ios::binary);
    QVERIFY(std::string(std::istreambuf_iterator<char>(in), {}) == content);

    Json receipt;
    QTRY_VERIFY_WITH_TIMEOUT((receipt = console.state().value("latest_file_receipt", Json::object())).value("id", "") ==
                                 file.value("id", ""),
                             E2E_WAIT_MS);
    QCOMPARE(receipt.value("state", ""), std::string("saved"));
    QCOMPARE(receipt.value("message", ""), std::string("Saved and verified"));
}

// SIGTERM: the agent logs its orderly stop, ends with code 0 and a console still connected sees
// it go. With `console`, the lock screen is up first: windows that refuse to close must not hold
// the stop back.
inline void check_sigterm_ends_in_order(AgentProcess& agent, ConsoleLog* log, ConsoleDriver* console = nullptr,
                                        Desktop* desktop = nullptr)
{
    if (console && desktop) {
        QCOMPARE(console->command("lock_screen", Json{{"title", "Closing time"}, {"password_required", false}})
                     .value("ok", false),
                 true);
        QTRY_VERIFY_WITH_TIMEOUT(lock_window_covers_screen(*desktop), E2E_WAIT_MS);
    }
    const std::size_t before = log ? log->count("disconnected") : 0;
    QVERIFY2(agent.terminate(), agent.log_text().constData());
    QCOMPARE(agent.process().exitStatus(), QProcess::NormalExit);
    QCOMPARE(agent.process().exitCode(), 0);
    const QByteArray text = agent.log_text();
    const qsizetype received = text.lastIndexOf("Received signal 15, stopping agent");
    const qsizetype stopping = text.indexOf("Stopping agent", received + 1);
    const qsizetype stopped = text.indexOf("Agent stopped", stopping + 1);
    QVERIFY2(received >= 0 && stopping > received && stopped > stopping, text.constData());
    if (log)
        QTRY_VERIFY_WITH_TIMEOUT(log->count("disconnected") > before, E2E_WAIT_MS);
}

} // namespace tarnwick::test
