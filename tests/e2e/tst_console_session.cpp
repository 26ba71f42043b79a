// The console window runs a one-minute session on two real agents in listen mode: started through
// the session wizard, locked as the session says, attendance taken on each PC's own screen and
// written to the session's sheet, work handed in by dragging files onto an agent's drop point,
// and the session ended on both when its time is up.

#include <QtTest>

#include <QDir>
#include <QFile>
#include <QLineEdit>
#include <QListWidget>
#include <QPlainTextEdit>
#include <QSpinBox>
#include <QTextBlock>
#include <QTextDocument>
#include <QTextEdit>

#include <algorithm>
#include <memory>

#include "protocol/json_access.h"
#include "server/core/ip_range_scanner.h"
#include "server/core/tcp_client_thread.h"
#include "server/ui/main_window.h"
#include "server/ui/session_wizard_dialog.h"
#include "server/ui/tabs/control_tab.h"
#include "tests/e2e/agent_scenario.h"
#include "tests/e2e/x11_pointer.h"
#include "tests/support/main_window_fixture.h"
#include "tests/support/widget_test.h"

using namespace tarnwick;
using namespace tarnwick::monitor;

using tarnwick::test::log_lines;

namespace {

constexpr int WAIT_MS = test::E2E_WAIT_MS;
const char TOKEN[] = "e2e-session-token";
const QString SESSION_NAME = QStringLiteral("Networks Practical");
const QString LOCK_PASSWORD = QStringLiteral("opensesame7");

// One lab PC: its own screen and its own agent.
struct LabPc {
    QString name;
    QString student_surname;
    QString student_number;
    test::PrivateDisplay display;
    std::unique_ptr<test::Desktop> desktop;
    std::unique_ptr<test::Pointer> pointer;
    std::unique_ptr<test::AgentProcess> agent;
    int port = 0;
};

int log_count(const MainWindow& w, const QString& prefix)
{
    const QStringList lines = log_lines(w);
    return int(std::count_if(lines.begin(), lines.end(), [&](const QString& l) { return l.startsWith(prefix); }));
}

bool log_has(const MainWindow& w, const QString& prefix)
{
    return log_count(w, prefix) > 0;
}

Json device_state(const MainWindow& w, const QString& pc)
{
    const auto it = w.devices().find(pc.toStdString());
    return it == w.devices().end() ? Json::object() : protocol::object_or_empty(it->second, "state");
}

bool session_shown_active(const MainWindow& w, const QString& pc)
{
    const Json state = device_state(w, pc);
    const Json* session = protocol::find_member(state, "session");
    return session && session->is_object() && session->value("active", false) == true;
}

bool shows_lock(const MainWindow& w, const QString& pc)
{
    return device_state(w, pc).value("blockscreen_visible", false) == true;
}

// The lines of the sheet that are attendance rows, not its metadata or header.
QStringList sheet_rows(const QString& path)
{
    QFile file(path);
    if (!file.open(QIODevice::ReadOnly))
        return {};
    QStringList rows;
    for (const QString& line : QString::fromUtf8(file.readAll()).split(QLatin1Char('\n')))
        if (line.contains(QLatin1String("tarnwick_tcp")))
            rows << line;
    return rows;
}

QStringList all_sheet_rows(const QString& folder)
{
    QStringList rows;
    for (const QString& name : QDir(folder).entryList({QStringLiteral("Attendance_*.csv")}, QDir::Files))
        rows += sheet_rows(QDir(folder).filePath(name));
    return rows;
}

} // namespace

class TestConsoleSession : public QObject {
    Q_OBJECT
private:
    QTemporaryDir root_;
    std::unique_ptr<test::MainWindowFixture> fixture_;
    MainWindow* window_ = nullptr;
    std::vector<std::unique_ptr<LabPc>> pcs_;
    QString sheet_dir_;
    QString submission_dir_;
    std::string session_id_;

    MainWindow& w() { return *window_; }
    LabPc& pc(int i) { return *pcs_[std::size_t(i)]; }

    QString agent_logs()
    {
        QString text;
        for (const auto& p : pcs_)
            text += QStringLiteral("\n--- ") + p->name + QStringLiteral(" ---\n") +
                    QString::fromUtf8(p->agent->log_text().right(4000));
        text += QStringLiteral("\n--- console ---\n") + log_lines(w()).join(QLatin1Char('\n'));
        return text;
    }

    void shoot_console(const QString& name)
    {
        w().show_page(MainWindow::SESSION);
        QVERIFY(!test::save_screenshot(&w(), name).isEmpty());
    }

    // A student fills the attendance form on the PC's own keyboard and submits it.
    void fill_attendance(LabPc& p, const QString& shot)
    {
        std::optional<test::ScreenWindow> form;
        QTRY_VERIFY_WITH_TIMEOUT((form = test::attendance_form(*p.desktop)).has_value(), WAIT_MS);
        QTRY_VERIFY_WITH_TIMEOUT(test::painted(*p.desktop, form->geometry), WAIT_MS);
        // The inputs, below the title that counts the seconds down.
        const QRect inputs = form->geometry.adjusted(0, 40, 0, 0);
        const QImage empty_form = p.desktop->grab_screen().copy(inputs);
        p.desktop->focus(form->id);
        p.desktop->type(p.student_surname + QStringLiteral("\tTK\t") + p.student_number);
        QImage last;
        QTRY_VERIFY_WITH_TIMEOUT(test::area_changed_and_settled(*p.desktop, inputs, empty_form, last), WAIT_MS);
        test::save_screen(*p.desktop, shot);
        p.desktop->type(QStringLiteral("\t "));
    }

private slots:
    void initTestCase()
    {
        QVERIFY(root_.isValid());
        sheet_dir_ = root_.filePath(QStringLiteral("sheets"));
        submission_dir_ = root_.filePath(QStringLiteral("submissions"));
        const QString names[] = {QStringLiteral("LAB-PC-01"), QStringLiteral("LAB-PC-02")};
        const QString surnames[] = {QStringLiteral("Mokoena"), QStringLiteral("Varga")};
        const QString numbers[] = {QStringLiteral("212345678"), QStringLiteral("218765432")};
        for (int i = 0; i < 2; ++i) {
            auto p = std::make_unique<LabPc>();
            p->name = names[i];
            p->student_surname = surnames[i];
            p->student_number = numbers[i];
            QVERIFY2(p->display.start(), "Xvfb did not start");
            p->desktop = std::make_unique<test::Desktop>(p->display.name());
            p->pointer = std::make_unique<test::Pointer>(p->display.name());
            QVERIFY(p->desktop->ok() && p->pointer->ok());
            p->agent = std::make_unique<test::AgentProcess>(root_.filePath(p->name), p->display.name());
            p->agent->set_host_name(p->name);
            p->port = test::free_local_port();
            QVERIFY(p->port > 0);
            const Json settings{
                {"connection_mode", "listen"}, {"listen_host", "127.0.0.1"},
                {"server_port", p->port},      {"device_id", "device-e2e-session-0" + std::to_string(i + 1)},
                {"auth_token", TOKEN},         {"monitors", Json::array()}};
            QVERIFY(p->agent->start(settings, TOKEN));
            pcs_.push_back(std::move(p));
        }
        for (auto& p : pcs_)
            QTRY_VERIFY_WITH_TIMEOUT(p->agent->accepts_connections(p->port), 3 * WAIT_MS);

        // The console on the real clock: the agents count the session down on theirs.
        fixture_ = std::make_unique<test::MainWindowFixture>();
        fixture_->adjust = [](MainWindowOptions& o) {
            o.clock = protocol::system_clock();
            o.hub_options.retry_delays = {std::chrono::milliseconds(50), std::chrono::milliseconds(200),
                                          std::chrono::milliseconds(500)};
        };
        window_ = &fixture_->build();
        w().setWindowState(Qt::WindowNoState);
        QVERIFY(test::show_at(window_, 1280, 800));
        w().apply_tcp_settings(Json{{"host", "127.0.0.1"},
                                    {"port", pc(0).port},
                                    {"discovery_port", test::free_local_port()},
                                    {"auth_token", TOKEN}},
                               false);
        w().toggle_conn();
        QTRY_VERIFY_WITH_TIMEOUT(w().transport_running(), WAIT_MS);

        // What a lab scan of 127.0.0.1 finds on each agent's port.
        std::vector<Json> found;
        for (auto& p : pcs_) {
            IPRangeScanner scanner(p->port, 2.0, 4, TOKEN, protocol::string_or(w().tcp_settings, "monitor_id"),
                                   "E2E Console");
            const auto devices = scanner.scan("127.0.0.1");
            QCOMPARE(int(devices.size()), 1);
            QCOMPARE(QString::fromStdString(protocol::string_or(devices[0], "pc_name")), p->name);
            found.push_back(devices[0]);
        }
        w().add_discovered_devices(found);
        for (auto& p : pcs_)
            QTRY_VERIFY2_WITH_TIMEOUT(w().agent_identified(p->name.toStdString()), qPrintable(agent_logs()), WAIT_MS);
        QTRY_VERIFY2_WITH_TIMEOUT(!device_state(w(), pc(0).name).empty() && !device_state(w(), pc(1).name).empty(),
                                  qPrintable(agent_logs()), WAIT_MS);
        shoot_console(QStringLiteral("console_session_before_start"));
    }

    void cleanupTestCase()
    {
        if (window_ && w().transport_running())
            w().toggle_conn();
        for (auto& p : pcs_)
            if (p->agent)
                p->agent->terminate();
        fixture_.reset();
        pcs_.clear();
    }

    void theWizardStartsALockedSessionOnBothAgents()
    {
        int wizards = 0;
        w().session_wizard_runner = [&](SessionWizardDialog& d) {
            ++wizards;
            d.name_input->setText(SESSION_NAME);
            d.duration_input->setValue(1);
            d.set_selected_devices({pc(0).name, pc(1).name});
            // The test machine's own programs and drives are left alone.
            d.start_monitors_check->setChecked(false);
            d.tarnwick_check->setChecked(false);
            d.start_locked_check->setChecked(true);
            d.lock_title_input->setText(SESSION_NAME);
            d.lock_message_input->setPlainText(QStringLiteral("Wait for the lecturer."));
            d.password_required_check->setChecked(true);
            d.password_input->setText(LOCK_PASSWORD);
            d.attendance_check->setChecked(true);
            d.attendance_minutes_input->setValue(0);
            d.attendance_dir_input->setText(sheet_dir_);
            d.submission_check->setChecked(true);
            d.end_on_submit_check->setChecked(false);
            d.lock_on_submit_check->setChecked(false);
            d.file_types_input->setText(QStringLiteral("txt"));
            d.submission_dir_input->setText(submission_dir_);
            d.validate_and_accept();
            return d.result() == QDialog::Accepted;
        };
        w().start_session_action->trigger();
        QCOMPARE(wizards, 1);
        QVERIFY2(log_has(w(), QStringLiteral("SESSION START [LAB-PC-01, LAB-PC-02] Networks Practical (1 min)")),
                 qPrintable(agent_logs()));
        QVERIFY(log_has(w(), QStringLiteral("ATTENDANCE SCHEDULED [LAB-PC-01, LAB-PC-02] Networks Practical (now)")));
        const std::optional<Json> session = w().current_session();
        QVERIFY(session);
        session_id_ = protocol::string_or(*session, "session_id");
        QCOMPARE(w().current_session_targets(), (std::vector<std::string>{"LAB-PC-01", "LAB-PC-02"}));

        // Both agents run the session and show the session's lock over their whole screen.
        for (auto& p : pcs_) {
            QTRY_VERIFY2_WITH_TIMEOUT(session_shown_active(w(), p->name), qPrintable(agent_logs()), WAIT_MS);
            QTRY_VERIFY_WITH_TIMEOUT(test::lock_window_covers_screen(*p->desktop), WAIT_MS);
            QTRY_VERIFY2_WITH_TIMEOUT(shows_lock(w(), p->name), qPrintable(agent_logs()), WAIT_MS);
        }
        QVERIFY(log_has(w(), QStringLiteral("SESSION STARTED [LAB-PC-01] Networks Practical")));
        QVERIFY(log_has(w(), QStringLiteral("SESSION STARTED [LAB-PC-02] Networks Practical")));
        QVERIFY(w().session_banner->isVisibleTo(window_));
        QVERIFY(w().windowTitle().startsWith(QStringLiteral("[SESSION] ")));
        shoot_console(QStringLiteral("console_session_started"));
    }

    void attendanceOnEachPcIsWrittenOnceToTheSessionSheet()
    {
        QVERIFY(!session_id_.empty());
        // The session's prompt is up on both screens, above the lock.
        for (int i = 0; i < 2; ++i) {
            fill_attendance(pc(i), QStringLiteral("console_session_attendance_") + pc(i).name);
            if (QTest::currentTestFailed())
                return;
        }
        for (auto& p : pcs_)
            QTRY_VERIFY2_WITH_TIMEOUT(log_has(w(), QStringLiteral("ATTENDANCE saved [") + p->name + "]"),
                                      qPrintable(agent_logs()), WAIT_MS);
        for (auto& p : pcs_)
            QTRY_VERIFY_WITH_TIMEOUT(!test::attendance_form(*p->desktop), WAIT_MS);

        const QStringList sheets = QDir(sheet_dir_).entryList({QStringLiteral("*.csv")}, QDir::Files);
        QCOMPARE(sheets.size(), 1);
        QVERIFY2(sheets[0].startsWith(QStringLiteral("Attendance_Networks_Practical_")), qPrintable(sheets[0]));
        const QString sheet = QDir(sheet_dir_).filePath(sheets[0]);
        QFile file(sheet);
        QVERIFY(file.open(QIODevice::ReadOnly));
        const QString text = QString::fromUtf8(file.readAll());
        QVERIFY2(text.contains(QStringLiteral("Attendance Session")) && text.contains(SESSION_NAME), qPrintable(text));
        const QStringList rows = sheet_rows(sheet);
        QCOMPARE(rows.size(), 2);
        for (int i = 0; i < 2; ++i) {
            const auto row = std::find_if(rows.begin(), rows.end(),
                                          [&](const QString& r) { return r.contains(pc(i).student_number); });
            QVERIFY2(row != rows.end(), qPrintable(text));
            QVERIFY2(row->contains(pc(i).student_surname) && row->contains(QStringLiteral("Present")) &&
                         row->contains(QStringLiteral("PC: ") + pc(i).name),
                     qPrintable(*row));
        }
        // Each agent keeps its own record too.
        for (auto& p : pcs_) {
            QFile own(p->agent->work_dir() + "/attendance.xls");
            QVERIFY2(own.open(QIODevice::ReadOnly), qPrintable(own.fileName()));
            QVERIFY(own.readAll().contains(p->student_number.toLatin1()));
        }
        shoot_console(QStringLiteral("console_session_attendance_saved"));
    }

    void theSessionPasswordUnlocksOnePc()
    {
        QVERIFY(!session_id_.empty());
        LabPc& p = pc(0);
        const auto lock = p.desktop->find_window(QStringLiteral("Blocked Screen"));
        QVERIFY(lock);
        test::save_screen(*p.desktop, QStringLiteral("console_session_locked_") + p.name);
        p.desktop->focus(lock->id);
        p.desktop->type(LOCK_PASSWORD);
        QTRY_VERIFY2_WITH_TIMEOUT(!p.desktop->find_window(QStringLiteral("Blocked Screen")), qPrintable(agent_logs()),
                                  WAIT_MS);
        QTRY_VERIFY2_WITH_TIMEOUT(!shows_lock(w(), p.name), qPrintable(agent_logs()), WAIT_MS);
        // The other PC stays locked for the session.
        QVERIFY(test::lock_window_covers_screen(*pc(1).desktop));
        QVERIFY(shows_lock(w(), pc(1).name));
        std::optional<test::ScreenWindow> status;
        QTRY_VERIFY_WITH_TIMEOUT((status = test::status_window(*p.desktop)).has_value(), WAIT_MS);
        QTRY_VERIFY_WITH_TIMEOUT(test::painted(*p.desktop, status->geometry), WAIT_MS);
        test::save_screen(*p.desktop, QStringLiteral("console_session_unlocked_") + p.name);
    }

    void workDroppedOnTheAgentIsSavedInTheSubmissionFolder()
    {
        QVERIFY(!session_id_.empty());
        LabPc& p = pc(0);
        // The student's work, and a file the session does not take.
        const QString work = p.agent->work_dir() + "/handin";
        QVERIFY(QDir().mkpath(work));
        const QByteArray report = QByteArray("Networks practical report\n").repeated(2000);
        for (const auto& [name, content] : {std::pair{QStringLiteral("report.txt"), report},
                                            std::pair{QStringLiteral("photo.png"), QByteArray("not taken")}}) {
            QFile f(work + "/" + name);
            QVERIFY(f.open(QIODevice::WriteOnly));
            f.write(content);
        }

        // Submit on the status window. The session does not end on submit, so nothing asks
        // whether to end it early.
        const auto status = test::status_window(*p.desktop);
        QVERIFY(status);
        p.pointer->click(QPoint(status->geometry.center().x(), status->geometry.bottom() - 4 - 11));

        // Attendance first, then the drop point.
        fill_attendance(p, QStringLiteral("console_session_submit_attendance_") + p.name);
        if (QTest::currentTestFailed())
            return;
        QVERIFY(!p.desktop->find_window(QStringLiteral("End Session Early")));
        std::optional<test::ScreenWindow> drop;
        QTRY_VERIFY2_WITH_TIMEOUT(
            (drop = p.desktop->find_window(QStringLiteral("Tarnwick File Collection"))).has_value(),
            qPrintable(test::window_list(*p.desktop) + agent_logs()), WAIT_MS);
        QTRY_VERIFY_WITH_TIMEOUT(test::painted(*p.desktop, drop->geometry), WAIT_MS);
        test::save_screen(*p.desktop, QStringLiteral("console_session_drop_point_") + p.name);
        const QImage before = p.desktop->grab_screen().copy(drop->geometry);
        QVERIFY2(p.pointer->drop_files(drop->id, drop->geometry.center(), {work + "/report.txt", work + "/photo.png"}),
                 qPrintable(agent_logs()));
        QImage last;
        QTRY_VERIFY_WITH_TIMEOUT(test::area_changed_and_settled(*p.desktop, drop->geometry, before, last), WAIT_MS);
        test::save_screen(*p.desktop, QStringLiteral("console_session_dropped_") + p.name);
        // "Submit selected files", the first button of the row.
        p.desktop->focus(drop->id);
        p.desktop->type(QStringLiteral("\t "));

        const QString saved = submission_dir_ + "/" + p.name + "/report.txt";
        QTRY_VERIFY2_WITH_TIMEOUT(QFile::exists(saved), qPrintable(agent_logs()), WAIT_MS);
        QFile file(saved);
        QTRY_VERIFY_WITH_TIMEOUT(file.size() == report.size(), WAIT_MS);
        QVERIFY(file.open(QIODevice::ReadOnly));
        QVERIFY(file.readAll() == report);
        QVERIFY(!QFile::exists(submission_dir_ + "/" + p.name + "/photo.png"));
        QTRY_VERIFY2_WITH_TIMEOUT(log_has(w(), QStringLiteral("SESSION SUBMITTED [LAB-PC-01] submission-")),
                                  qPrintable(agent_logs()), WAIT_MS);
        const QStringList lines = log_lines(w());
        const auto submitted = std::find_if(lines.begin(), lines.end(), [](const QString& l) {
            return l.startsWith(QStringLiteral("SESSION SUBMITTED [LAB-PC-01]"));
        });
        QVERIFY2(submitted->endsWith(QStringLiteral(" files=1 [report.txt]")), qPrintable(*submitted));
        // The session goes on: it does not end on submit.
        QVERIFY(!log_has(w(), QStringLiteral("SESSION END REQUEST")));
        QCOMPARE(w().current_session_targets(), (std::vector<std::string>{"LAB-PC-01", "LAB-PC-02"}));
        // The submission's own attendance goes to the session's sheet of the minute it is saved in.
        QTRY_VERIFY_WITH_TIMEOUT(all_sheet_rows(sheet_dir_).filter(pc(0).student_number).size() == 2, WAIT_MS);
        QCOMPARE(all_sheet_rows(sheet_dir_).size(), 3);
        const QImage submitting = last;
        QTRY_VERIFY_WITH_TIMEOUT(test::area_changed_and_settled(*p.desktop, drop->geometry, submitting, last), WAIT_MS);
        test::save_screen(*p.desktop, QStringLiteral("console_session_submitted_") + p.name);
        shoot_console(QStringLiteral("console_session_submitted"));
    }

    void expiryEndsTheSessionOnBothAgents()
    {
        QVERIFY(!session_id_.empty());
        // Up to the end of the minute and a little more.
        QTRY_VERIFY2_WITH_TIMEOUT(log_has(w(), QStringLiteral("SESSION EXPIRED [Networks Practical]")) ||
                                      (log_has(w(), QStringLiteral("SESSION ENDED [LAB-PC-01]")) &&
                                       log_has(w(), QStringLiteral("SESSION ENDED [LAB-PC-02]"))),
                                  qPrintable(agent_logs()), 90000);
        for (auto& p : pcs_) {
            QTRY_VERIFY2_WITH_TIMEOUT(log_has(w(), QStringLiteral("SESSION ENDED [") + p->name + "]"),
                                      qPrintable(agent_logs()), WAIT_MS);
            // The session's lock goes with it and the status window is put away.
            QTRY_VERIFY_WITH_TIMEOUT(!p->desktop->find_window(QStringLiteral("Blocked Screen")), WAIT_MS);
            QTRY_VERIFY_WITH_TIMEOUT(!test::status_window(*p->desktop), WAIT_MS);
            QTRY_VERIFY2_WITH_TIMEOUT(!shows_lock(w(), p->name), qPrintable(agent_logs()), WAIT_MS);
            QTRY_VERIFY2_WITH_TIMEOUT(!session_shown_active(w(), p->name),
                                      qPrintable(QString::fromStdString(device_state(w(), p->name).dump())), WAIT_MS);
            test::save_screen(*p->desktop, QStringLiteral("console_session_ended_") + p->name);
        }
        QVERIFY(!w().current_session());
        QVERIFY(w().active_sessions.empty());
        QTRY_VERIFY_WITH_TIMEOUT(!w().session_banner->isVisibleTo(window_), WAIT_MS);
        QCOMPARE(w().windowTitle(), w().base_window_title);
        QCOMPARE(w().dashboard_counts().sessions, 0LL);
        shoot_console(QStringLiteral("console_session_ended"));
    }
};

TARNWICK_WIDGET_TEST_MAIN(TestConsoleSession)
#include "tst_console_session.moc"
