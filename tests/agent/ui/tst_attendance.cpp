#include <QApplication>
#include <QCloseEvent>
#include <QDir>
#include <QFile>
#include <QSignalSpy>
#include <QTemporaryDir>
#include <QTest>

#include <exception>
#include <stdexcept>

#include "agent/ui/attendance_file.h"
#include "agent/ui/attendance_rules.h"
#include "agent/ui/attendance_window.h"
#include "protocol/json_text.h"
#include "tests/support/manual_clock.h"

using tarnwick::Json;
using namespace tarnwick::agent;

namespace {

const Json PRESENCE = {
    {"idle_seconds", 4}, {"idle_threshold_seconds", 120}, {"session_locked", false}, {"likely_present", true}};

Json sample_record(const std::string& session_name = "Networks & Labs")
{
    return Json{{"surname", "Smith"},
                {"initials", "JP"},
                {"stunumber", "212345678"},
                {"hostname", "LAB-PC07"},
                {"timestamp", "2025-03-04 09:05:00"},
                {"session_name", session_name},
                {"session_id", "s-1"},
                {"topic", "Routing <basics>"},
                {"attendance_prompt_id", "attendance-0123456789ab"},
                {"presence", PRESENCE},
                {"idle_seconds", 4},
                {"session_locked", false},
                {"likely_present", true}};
}

QByteArray read_all(const QString& path)
{
    QFile file(path);
    if (!file.open(QIODevice::ReadOnly))
        return {};
    return file.readAll();
}

const char* const HEADER_ROW =
    "<Row><Cell><Data ss:Type=\"String\">timestamp</Data></Cell><Cell><Data ss:Type=\"String\">session_name</Data>"
    "</Cell><Cell><Data ss:Type=\"String\">topic</Data></Cell><Cell><Data ss:Type=\"String\">hostname</Data></Cell>"
    "<Cell><Data ss:Type=\"String\">surname</Data></Cell><Cell><Data ss:Type=\"String\">initials</Data></Cell>"
    "<Cell><Data ss:Type=\"String\">stunumber</Data></Cell><Cell><Data ss:Type=\"String\">likely_present</Data>"
    "</Cell><Cell><Data ss:Type=\"String\">idle_seconds</Data></Cell><Cell><Data ss:Type=\"String\">"
    "session_locked</Data></Cell></Row>";

const char* const SAMPLE_ROW =
    "<Row><Cell><Data ss:Type=\"String\">2025-03-04 09:05:00</Data></Cell><Cell><Data ss:Type=\"String\">Networks "
    "&amp; Labs</Data></Cell><Cell><Data ss:Type=\"String\">Routing &lt;basics&gt;</Data></Cell><Cell><Data "
    "ss:Type=\"String\">LAB-PC07</Data></Cell><Cell><Data ss:Type=\"String\">Smith</Data></Cell><Cell><Data "
    "ss:Type=\"String\">JP</Data></Cell><Cell><Data ss:Type=\"String\">212345678</Data></Cell><Cell><Data "
    "ss:Type=\"String\">True</Data></Cell><Cell><Data ss:Type=\"String\">4</Data></Cell><Cell><Data "
    "ss:Type=\"String\">False</Data></Cell></Row>";

// A window whose outside world is the test's: a fixed presence and time, a file in a folder of
// the test, and a log the test reads.
struct Rig {
    QTemporaryDir dir;
    QString path = dir.filePath("TarnwickAttendance/attendance.xls");
    QStringList logged;
    std::unique_ptr<UATTENDANCEWINDOW> window;

    explicit Rig(const Json& config = Json{{"attendance_window_runtime", 60}, {"presence_idle_threshold", 120}})
    {
        UATTENDANCEWINDOW::Services services;
        services.presence = [](int threshold) {
            Json p = PRESENCE;
            p["idle_threshold_seconds"] = threshold;
            return p;
        };
        services.clock = std::make_shared<tarnwick::test::ManualClock>(
            static_cast<double>(QDateTime(QDate(2025, 3, 4), QTime(9, 5, 0)).toSecsSinceEpoch()));
        services.file_path = [this] { return path; };
        services.log_error = [this](const std::exception_ptr& error) {
            try {
                std::rethrow_exception(error);
            } catch (const std::exception& e) {
                logged.append(QString::fromStdString(e.what()));
            }
        };
        services.hostname = "LAB-PC07";
        window = std::make_unique<UATTENDANCEWINDOW>(config, nullptr, services);
    }

    void fill(const QString& surname, const QString& initials, const QString& number)
    {
        window->surname_input()->setText(surname);
        window->initials_input()->setText(initials);
        window->stunumber_input()->setText(number);
    }
};

} // namespace

class AttendanceTest : public QObject {
    Q_OBJECT

private slots:
    void initTestCase() { qRegisterMetaType<Json>(); }

    // ---- Validation.

    void validation_data()
    {
        QTest::addColumn<QString>("surname");
        QTest::addColumn<QString>("initials");
        QTest::addColumn<QString>("number");
        QTest::addColumn<bool>("surname_ok");
        QTest::addColumn<bool>("initials_ok");
        QTest::addColumn<bool>("number_ok");
        QTest::newRow("valid") << "Smith"
                               << "JP"
                               << "212345678" << true << true << true;
        QTest::newRow("blanks-around-are-trimmed") << "  Smith "
                                                   << " jp"
                                                   << " 212345678 " << true << true << true;
        QTest::newRow("outside-validator-range-accepted") << "Smith"
                                                          << "JP"
                                                          << "123456789" << true << true << true;
        QTest::newRow("eight-digits") << "Smith"
                                      << "JP"
                                      << "12345678" << true << true << false;
        QTest::newRow("ten-digits") << "Smith"
                                    << "JP"
                                    << "1234567890" << true << true << false;
        QTest::newRow("blank-inside-number") << "Smith"
                                             << "JP"
                                             << "1234 5678" << true << true << false;
        QTest::newRow("non-ascii-digits") << "Smith"
                                          << "JP" << QString::fromUtf8("١٢٣٤٥٦٧٨٩") << true << true << false;
        QTest::newRow("hyphen") << "Smith-Jones"
                                << "JP"
                                << "212345678" << false << true << true;
        QTest::newRow("apostrophe") << "O'Neil"
                                    << "JP"
                                    << "212345678" << false << true << true;
        QTest::newRow("accented") << QString::fromUtf8("Müller") << "JP"
                                  << "212345678" << false << true << true;
        QTest::newRow("inner-blank") << "van Dyk"
                                     << "JP"
                                     << "212345678" << false << true << true;
        QTest::newRow("empty-initials") << "Smith"
                                        << ""
                                        << "212345678" << true << false << true;
        QTest::newRow("initials-with-dots") << "Smith"
                                            << "J.P."
                                            << "212345678" << true << false << true;
        QTest::newRow("all-empty") << ""
                                   << ""
                                   << "" << false << false << false;
    }
    void validation()
    {
        QFETCH(QString, surname);
        QFETCH(QString, initials);
        QFETCH(QString, number);
        QFETCH(bool, surname_ok);
        QFETCH(bool, initials_ok);
        QFETCH(bool, number_ok);
        const AttendanceValidity valid = validate_attendance(surname, initials, number);
        QCOMPARE(valid.surname, surname_ok);
        QCOMPARE(valid.initials, initials_ok);
        QCOMPARE(valid.stunumber, number_ok);

        // The form marks each input and reports only a wholly valid entry.
        Rig rig;
        QSignalSpy captured(rig.window.get(), &UATTENDANCEWINDOW::attendance_captured);
        rig.window->show();
        rig.fill(surname, initials, number);
        rig.window->send_attendance();
        const std::pair<QLineEdit*, bool> inputs[] = {{rig.window->surname_input(), surname_ok},
                                                      {rig.window->initials_input(), initials_ok},
                                                      {rig.window->stunumber_input(), number_ok}};
        for (const auto& [input, ok] : inputs)
            QCOMPARE(input->styleSheet(),
                     ok ? QString("background-color: white;") : QString("background-color: pink;"));
        QCOMPARE(captured.count(), valid.all() ? 1 : 0);
        QCOMPARE(QFile::exists(rig.path), valid.all());
        if (!valid.all()) {
            QVERIFY(rig.window->timer()->isActive());
            QVERIFY(rig.window->submit_button()->isVisible());
        }
    }

    void studentNumberInputAdmitsNineDigitsWhileTyping()
    {
        Rig rig;
        rig.window->show();
        QTest::keyClicks(rig.window->stunumber_input(), "1234567890x");
        QCOMPARE(rig.window->stunumber_input()->text(), QString("123456789"));
    }

    // ---- The file.

    void cellText_data()
    {
        QTest::addColumn<QString>("value");
        QTest::addColumn<QString>("text");
        QTest::newRow("text") << "\"plain\""
                              << "plain";
        QTest::newRow("entities") << "\"a&b<c>d\\\"e\'f\""
                                  << "a&amp;b&lt;c&gt;d&quot;e&#x27;f";
        QTest::newRow("true") << "true"
                              << "True";
        QTest::newRow("false") << "false"
                               << "False";
        QTest::newRow("number") << "42"
                                << "42";
        QTest::newRow("negative") << "-7"
                                  << "-7";
        QTest::newRow("null-is-empty") << "null"
                                       << "";
    }
    void cellText()
    {
        QFETCH(QString, value);
        QFETCH(QString, text);
        QCOMPARE(QString::fromStdString(attendance_cell_text(Json::parse(value.toStdString()))), text);
    }

    void newFileThenAppendedRow()
    {
        QTemporaryDir dir;
        const QString path = dir.filePath("TarnwickAttendance/attendance.xls");
        write_attendance_record(path, sample_record(), "\r\n");
        const QByteArray first = QByteArray("<?xml version=\"1.0\"?>\r\n"
                                            "<?mso-application progid=\"Excel.Sheet\"?>\r\n"
                                            "<Workbook xmlns=\"urn:schemas-microsoft-com:office:spreadsheet\"\r\n"
                                            " xmlns:ss=\"urn:schemas-microsoft-com:office:spreadsheet\">\r\n"
                                            "<Worksheet ss:Name=\"Attendance\"><Table>\r\n") +
                                 HEADER_ROW + "\r\n" + SAMPLE_ROW + "\r\n" + "</Table></Worksheet></Workbook>\r\n";
        QCOMPARE(read_all(path), first);

        Json second = Json{{"timestamp", "2025-03-04 09:06:00"}, {"surname", "Ng"}, {"likely_present", false}};
        write_attendance_record(path, second, "\r\n");
        const QByteArray row2 =
            "<Row><Cell><Data ss:Type=\"String\">2025-03-04 09:06:00</Data></Cell><Cell><Data ss:Type=\"String\">"
            "</Data></Cell><Cell><Data ss:Type=\"String\"></Data></Cell><Cell><Data ss:Type=\"String\"></Data></Cell>"
            "<Cell><Data ss:Type=\"String\">Ng</Data></Cell><Cell><Data ss:Type=\"String\"></Data></Cell><Cell><Data "
            "ss:Type=\"String\"></Data></Cell><Cell><Data ss:Type=\"String\">False</Data></Cell><Cell><Data "
            "ss:Type=\"String\"></Data></Cell><Cell><Data ss:Type=\"String\"></Data></Cell></Row>";
        QByteArray expected = first;
        expected.replace("</Table>", row2 + "\r\n</Table>");
        QCOMPARE(read_all(path), expected);
        // No byte-order mark; rows stay in capture order.
        QVERIFY(!read_all(path).startsWith("\xEF\xBB\xBF"));
        QVERIFY(read_all(path).indexOf("Smith") < read_all(path).indexOf(">Ng<"));
    }

    void appendGoesBeforeEveryTableEnd()
    {
        const std::string twice = "<Table>\n</Table>\n<Table>\n</Table>\n";
        const std::string out = append_attendance_row(twice, Json{{"surname", "A"}}, "\n");
        const std::string row = attendance_row(Json{{"surname", "A"}});
        QCOMPARE(out, "<Table>\n" + row + "\n</Table>\n<Table>\n" + row + "\n</Table>\n");
        QCOMPARE(platform_line_ending(), std::string("\n"));
    }

    void filePlace_data()
    {
        QTest::addColumn<QStringList>("drives");
        QTest::addColumn<QString>("path");
        QTest::newRow("d-first") << QStringList{"D:/", "E:/"} << "D:/TarnwickAttendance/attendance.xls";
        QTest::newRow("e-when-no-d") << QStringList{"E:/"} << "E:/TarnwickAttendance/attendance.xls";
        QTest::newRow("working-folder") << QStringList{} << "/work/here/attendance.xls";
    }
    void filePlace()
    {
        QFETCH(QStringList, drives);
        QFETCH(QString, path);
        QCOMPARE(attendance_file_path([&](const QString& d) { return drives.contains(d); }, "/work/here"), path);
    }

    void unreadableFolderIsRaised()
    {
        QTemporaryDir dir;
        // A file where the folder should be.
        QFile blocker(dir.filePath("TarnwickAttendance"));
        QVERIFY(blocker.open(QIODevice::WriteOnly));
        blocker.close();
        QVERIFY_THROWS_EXCEPTION(
            std::runtime_error,
            write_attendance_record(dir.filePath("TarnwickAttendance/attendance.xls"), sample_record()));
    }

    // ---- The window.

    void formLook()
    {
        Rig rig;
        QCOMPARE(rig.window->size(), QSize(320, 180));
        QVERIFY(rig.window->windowFlags() & Qt::FramelessWindowHint);
        QVERIFY(rig.window->windowFlags() & Qt::WindowStaysOnTopHint);
        QVERIFY(rig.window->windowFlags() & Qt::Tool);
        QCOMPARE(rig.window->surname_input()->placeholderText(), QString("Surname"));
        QCOMPARE(rig.window->initials_input()->placeholderText(), QString("Iniials"));
        QCOMPARE(rig.window->stunumber_input()->placeholderText(), QString("Student Number"));
        QCOMPARE(rig.window->initials_input()->width(), 80);
        QCOMPARE(rig.window->submit_button()->text(), QString("Submit"));
        rig.window->show();
        QCOMPARE(rig.window->title_label()->text(), QString("ATTENDANCE: LAB-PC07 : [60]"));
        QCOMPARE(rig.window->background(), QColor(255, 255, 255, 150));
    }

    void validSubmitSavesReportsAndShowsGreen()
    {
        Rig rig;
        QSignalSpy captured(rig.window.get(), &UATTENDANCEWINDOW::attendance_captured);
        rig.window->configure_context(Json{{"attendance_prompt_id", "attendance-0123456789ab"},
                                           {"session_name", "Networks & Labs"},
                                           {"topic", "Routing <basics>"},
                                           {"session_id", "s-1"},
                                           {"extra", "kept"}});
        rig.window->show();
        rig.fill("Smith", "JP", "212345678");
        QTest::mouseClick(rig.window->submit_button(), Qt::LeftButton);
        QCOMPARE(captured.count(), 1);
        const Json report = captured.at(0).at(0).value<Json>();
        QCOMPARE(tarnwick::protocol::to_wire_text(report["data"]), tarnwick::protocol::to_wire_text(sample_record()));
        // The report keeps the name unchanged; the file escapes it.
        QVERIFY(report["data"]["session_name"] == Json("Networks & Labs"));
        QVERIFY(read_all(rig.path).contains("Networks &amp; Labs"));
        QCOMPARE(rig.window->title_label()->text(), QString("Attendance saved"));
        QCOMPARE(rig.window->background(), QColor(0, 255, 0, 150));
        QVERIFY(rig.window->surname_input()->isHidden());
        QVERIFY(rig.window->submit_button()->isHidden());
        QVERIFY(!rig.window->timer()->isActive());
        QVERIFY(rig.window->status_timer()->isActive());
        QCOMPARE(rig.window->status_timer()->interval(), 2000);
        QVERIFY(rig.window->isVisible());
        QTRY_VERIFY_WITH_TIMEOUT(!rig.window->isVisible(), 5000);
    }

    void statusView_data()
    {
        QTest::addColumn<int>("mode");
        QTest::addColumn<QColor>("colour");
        QTest::newRow("plain") << -1 << QColor(255, 255, 255, 150);
        QTest::newRow("failure") << 0 << QColor(255, 0, 0, 150);
        QTest::newRow("success") << 1 << QColor(0, 255, 0, 150);
    }
    void statusView()
    {
        QFETCH(int, mode);
        QFETCH(QColor, colour);
        Rig rig;
        rig.window->show();
        rig.window->set_status(mode, "Closed by the lecturer", 3);
        QCOMPARE(rig.window->background(), colour);
        QCOMPARE(rig.window->title_label()->text(), QString("Closed by the lecturer"));
        QVERIFY(!rig.window->timer()->isActive());
        for (QWidget* entry :
             std::initializer_list<QWidget*>{rig.window->surname_input(), rig.window->initials_input(),
                                             rig.window->stunumber_input(), rig.window->submit_button()})
            QVERIFY(entry->isHidden());
        QCOMPARE(rig.window->status_timer()->interval(), 3000);
        rig.window->time_out();
        QVERIFY(!rig.window->isVisible());
    }

    void timeOutHidesAndWritesNothing()
    {
        Rig rig(Json{{"attendance_window_runtime", 3}, {"presence_idle_threshold", 120}});
        QSignalSpy captured(rig.window.get(), &UATTENDANCEWINDOW::attendance_captured);
        rig.window->show();
        rig.fill("Smith", "JP", "212345678");
        QCOMPARE(rig.window->title_label()->text(), QString("ATTENDANCE: LAB-PC07 : [3]"));
        QCOMPARE(rig.window->timer()->interval(), 1000);
        rig.window->tick();
        rig.window->tick();
        QCOMPARE(rig.window->title_label()->text(), QString("ATTENDANCE: LAB-PC07 : [1]"));
        QVERIFY(rig.window->isVisible());
        rig.window->tick();
        QVERIFY(!rig.window->isVisible());
        QVERIFY(!rig.window->timer()->isActive());
        QCOMPARE(captured.count(), 0);
        QVERIFY(!QFile::exists(rig.path));
    }

    void newPromptIsNeverHiddenByAnEarlierStatus()
    {
        Rig rig;
        rig.window->show();
        rig.fill("Smith", "JP", "212345678");
        rig.window->send_attendance();
        QVERIFY(rig.window->status_timer()->isActive());
        // The shell's answer to a new prompt reaching the visible window.
        rig.window->configure_context(Json{{"attendance_prompt_id", "attendance-2"}});
        rig.window->reset_form();
        rig.window->timer()->start();
        QVERIFY(!rig.window->status_timer()->isActive());
        QVERIFY(rig.window->surname_input()->isVisible());
        QCOMPARE(rig.window->surname_input()->text(), QString());
        QCOMPARE(rig.window->background(), QColor(255, 255, 255, 150));
        QCOMPARE(rig.window->title_label()->text(), QString("ATTENDANCE: LAB-PC07 : [60]"));
        QVERIFY(rig.window->context()["attendance_prompt_id"] == Json("attendance-2"));
    }

    // A form shown again after a submit with the button starts typing at the surname.
    void shownAgainTheFormTypesIntoTheSurname()
    {
        Rig rig;
        rig.window->show();
        QVERIFY(QTest::qWaitForWindowExposed(rig.window.get()));
        rig.fill("Smith", "JP", "212345678");
        rig.window->submit_button()->setFocus();
        rig.window->send_attendance();
        rig.window->hide();
        rig.window->show();
        QCOMPARE(rig.window->focusWidget(), rig.window->surname_input());
        QTest::keyClicks(rig.window->focusWidget(), "Mokoena");
        QCOMPARE(rig.window->surname_input()->text(), QString("Mokoena"));
    }

    void failedWriteIsLoggedShownAndNotReported()
    {
        Rig rig;
        QFile blocker(rig.dir.filePath("TarnwickAttendance"));
        QVERIFY(blocker.open(QIODevice::WriteOnly));
        blocker.close();
        QSignalSpy captured(rig.window.get(), &UATTENDANCEWINDOW::attendance_captured);
        rig.window->show();
        rig.fill("Smith", "JP", "212345678");
        rig.window->send_attendance();
        QCOMPARE(captured.count(), 0);
        QCOMPARE(rig.logged.size(), 1);
        QVERIFY(rig.logged.first().contains("TarnwickAttendance"));
        QCOMPARE(rig.window->background(), QColor(255, 0, 0, 150));
        QVERIFY(rig.window->title_label()->text().startsWith("ATTENDANCE NOT SAVED"));
        QVERIFY(rig.window->isVisible());
        QVERIFY(rig.window->submit_button()->isVisible());
        QCOMPARE(rig.window->surname_input()->text(), QString("Smith"));
        QVERIFY(rig.window->timer()->isActive());
        QVERIFY(!rig.window->status_timer()->isActive());
        // Once the place can be written, the same entries are saved.
        QVERIFY(QFile::remove(rig.dir.filePath("TarnwickAttendance")));
        rig.window->send_attendance();
        QCOMPARE(captured.count(), 1);
        QVERIFY(QFile::exists(rig.path));
    }

    void nullPromptIsEmpty()
    {
        Rig rig;
        rig.window->configure_context(nullptr);
        QVERIFY(rig.window->context().is_object() && rig.window->context().empty());
        rig.window->show();
        rig.fill("Smith", "JP", "212345678");
        const Json record = rig.window->get_details();
        QVERIFY(record["session_name"] == Json(""));
        QVERIFY(record["attendance_prompt_id"] == Json(""));
        QVERIFY(record["presence"]["idle_threshold_seconds"] == Json(120));
    }

    void closeRequestsAreIgnored()
    {
        Rig rig;
        rig.window->show();
        QVERIFY(!rig.window->close());
        QVERIFY(rig.window->isVisible());
    }
};

QTEST_MAIN(AttendanceTest)
#include "tst_attendance.moc"
