// Pictures of every agent window in its main states, saved into the build folder for a look.

#include <QApplication>
#include <QDir>
#include <QFile>
#include <QImageReader>
#include <QDragEnterEvent>
#include <QMimeData>
#include <QPainter>
#include <QTemporaryDir>
#include <QTest>
#include <QUrl>

#include "agent/ui/attendance_window.h"
#include "agent/ui/block_screen.h"
#include "agent/ui/drop_point_window.h"
#include "agent/ui/status_window.h"

using tarnwick::Json;
using namespace tarnwick::agent;

namespace {

QString style_sheet()
{
    QFile file(qEnvironmentVariable("TARNWICK_AGENT_QSS"));
    return file.open(QIODevice::ReadOnly) ? QString::fromUtf8(file.readAll()) : QString();
}

// The window drawn over a grey desktop, so translucent parts show as they would.
void save(QWidget& window, const QString& name)
{
    QApplication::processEvents();
    const QPixmap grabbed = window.grab();
    QImage picture(grabbed.size(), QImage::Format_ARGB32);
    picture.fill(QColor("#7A8699"));
    QPainter painter(&picture);
    painter.drawPixmap(0, 0, grabbed);
    painter.end();
    const QDir dir(qEnvironmentVariable("TARNWICK_SCREENSHOT_DIR", QDir::currentPath()));
    QVERIFY(QDir().mkpath(dir.path()));
    const QString path = dir.filePath(name + ".png");
    QVERIFY2(picture.save(path), qPrintable(path));
    qInfo("screenshot %s", qPrintable(path));
}

void drop_files(DropPointWindow& window, const QStringList& paths)
{
    QMimeData mime;
    QList<QUrl> urls;
    for (const QString& path : paths)
        urls.append(QUrl::fromLocalFile(path));
    mime.setUrls(urls);
    QDragEnterEvent enter(QPoint(10, 10), Qt::CopyAction, &mime, Qt::LeftButton, Qt::NoModifier);
    QApplication::sendEvent(&window, &enter);
    QDropEvent event(QPointF(10, 10), Qt::CopyAction, &mime, Qt::LeftButton, Qt::NoModifier);
    QApplication::sendEvent(&window, &event);
}

} // namespace

class AgentUiScreenshots : public QObject {
    Q_OBJECT

private slots:
    void initTestCase()
    {
        qRegisterMetaType<Json>();
        qss_ = style_sheet();
        QVERIFY2(!qss_.isEmpty(), "the built style sheet is missing");
        qApp->setStyleSheet(qss_);
    }

    void lockScreen()
    {
        UiAssetBundle assets;
        assets.qss = qss_;
        assets.blockscreen = Json{{"lock_screen_password", "cfg"}};
        UBLOCKSCREEN screen(assets);
        screen.show_lock_screen(Json{{"lock_source", "manual"},
                                     {"title", "PC Access Locked"},
                                     {"message", "Your PC has been locked remotely."},
                                     {"reason", "Please wait for the lecturer."},
                                     {"password_required", false},
                                     {"countdown", 0}});
        save(screen, "lock_waiting");
        screen.show_lock_screen(Json{{"lock_source", "policy"},
                                     {"title", "Blocked Website"},
                                     {"message", "Access to Mail is restricted."},
                                     {"reason", nullptr},
                                     {"password_required", false},
                                     {"countdown", 5}});
        save(screen, "lock_start_button");
        screen.start_countdown();
        screen.update_countdown();
        save(screen, "lock_counting_down");
        screen.show_lock_screen(Json{{"lock_source", "usb"},
                                     {"title", "PC Access Locked"},
                                     {"message", "USB device detected. Remove USB or enter password to continue."},
                                     {"reason", "Remove E:\\ to unlock this PC."},
                                     {"password_required", true},
                                     {"password", "cfg"},
                                     {"countdown", 0}});
        QTest::keyClicks(screen.password_input(), "cf");
        save(screen, "lock_password");
    }

    void statusWindow()
    {
        UiAssetBundle assets;
        assets.qss = qss_;
        USTATUSWINDOW window(assets, Json{{"version", "4.0.1"}}, nullptr, "LAB2-PC07");
        window.show();
        window.set_usb_state(Json(true));
        window.set_browser_state(Json(false));
        window.set_app_state(Json(-1));
        save(window, "status_summary");
        window.set_connection_state(Json(1));
        window.set_content(Json{{"mode", "minimal"}});
        save(window, "status_minimal");
        window.set_content(Json{{"mode", "message"},
                                {"title", "Lab Notice"},
                                {"message", "The lab closes at five. Save your work to the network drive."},
                                {"level", "warning"},
                                {"duration_seconds", 30}});
        save(window, "status_message_warning");
        window.set_content(Json{{"mode", "message"},
                                {"title", "Files Submitted"},
                                {"message", "Sent 3 file(s). Session ending."},
                                {"level", "success"}});
        save(window, "status_message_success");
        window.set_content(Json{{"mode", "timer"}, {"title", "Exam"}, {"seconds", 3725}});
        save(window, "status_timer");
        window.set_session(Json{{"session_name", "Networks Lab"}, {"remaining_seconds", 1790}});
        save(window, "status_session");
        window.set_session(Json{{"session_name", "Networks Lab"},
                                {"remaining_seconds", 300},
                                {"submission", {{"end_session_on_submit", false}}}});
        save(window, "status_session_submit_files");
    }

    void attendanceWindow()
    {
        QTemporaryDir dir;
        UATTENDANCEWINDOW::Services services;
        services.presence = [](int) { return Json{{"idle_seconds", 1}, {"likely_present", true}}; };
        services.file_path = [&dir] { return dir.filePath("TarnwickAttendance/attendance.xls"); };
        services.log_error = [](const std::exception_ptr&) {};
        services.hostname = "LAB2-PC07";
        UATTENDANCEWINDOW window(Json{{"attendance_window_runtime", 60}}, nullptr, services);
        window.show();
        save(window, "attendance_form");
        window.surname_input()->setText("Smith-Jones");
        window.initials_input()->setText("JP");
        window.stunumber_input()->setText("2123");
        window.send_attendance();
        save(window, "attendance_invalid");
        window.surname_input()->setText("Smith");
        window.stunumber_input()->setText("212345678");
        window.send_attendance();
        save(window, "attendance_saved");

        window.reset_form();
        QFile blocker(dir.filePath("blocked"));
        QVERIFY(blocker.open(QIODevice::WriteOnly));
        blocker.close();
        services.file_path = [&dir] { return dir.filePath("blocked/attendance.xls"); };
        UATTENDANCEWINDOW failing(Json::object(), nullptr, services);
        failing.show();
        failing.surname_input()->setText("Smith");
        failing.initials_input()->setText("JP");
        failing.stunumber_input()->setText("212345678");
        failing.send_attendance();
        save(failing, "attendance_not_saved");
    }

    void dropPoint()
    {
        DropPointWindow window;
        window.show();
        save(window, "drop_point_start");
        window.configure(Json{{"title", "Drop session work here"},
                              {"message", "Drop files or folders to submit them for this session."},
                              {"extensions", "PDF, .docx, ,"},
                              {"defer_submission", true}});
        save(window, "drop_point_session");
        drop_files(window, {"/tmp/report.pdf", "/tmp/notes.docx"});
        save(window, "drop_point_ready");
        window.submit_selection();
        window.show_result(Json{{"collected", 0}, {"skipped", 2}});
        save(window, "drop_point_needs_files");
        window.show_result(Json{{"collected", 2}, {"skipped", 0}}, true);
        save(window, "drop_point_submitted_more");
        window.configure(Json{{"extensions", Json::array()}});
        drop_files(window, {"/tmp/report.pdf"});
        save(window, "drop_point_immediate_sending");
    }

    // The images beside the program, drawn large enough to judge.
    void artwork()
    {
        const QDir program(qEnvironmentVariable("TARNWICK_AGENT_PROGRAM_DIR"));
        const QDir out(qEnvironmentVariable("TARNWICK_SCREENSHOT_DIR", QDir::currentPath()));
        QImageReader icon(program.filePath("assets/icons/tarnwick-agent.svg"));
        icon.setScaledSize(QSize(256, 256));
        const QImage icon_image = icon.read();
        QVERIFY2(!icon_image.isNull(), qPrintable(icon.errorString()));
        QVERIFY(icon_image.save(out.filePath("artwork_icon.png")));
        QImageReader loading(program.filePath("assets/giphy.gif"));
        QImage strip(64 * 12, 64, QImage::Format_ARGB32);
        strip.fill(Qt::white);
        QPainter painter(&strip);
        for (int frame = 0; frame < 12; ++frame)
            painter.drawImage(64 * frame, 0, loading.read());
        painter.end();
        QVERIFY(strip.save(out.filePath("artwork_loading_frames.png")));
        const QImage eyes(program.filePath("assets/eyes_blue.webp"));
        if (!eyes.isNull())
            QVERIFY(eyes.save(out.filePath("artwork_eyes.png")));
    }

private:
    QString qss_;
};

QTEST_MAIN(AgentUiScreenshots)
#include "tst_agent_ui_screenshots.moc"
