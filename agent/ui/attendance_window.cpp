#include "agent/ui/attendance_window.h"

#include <QCloseEvent>
#include <QHBoxLayout>
#include <QHostInfo>
#include <QIntValidator>
#include <QMouseEvent>
#include <QPainter>
#include <QVBoxLayout>

#include <algorithm>
#include <cmath>

#include "agent/core/presence.h"
#include "agent/shell/exception_logging.h"
#include "agent/ui/attendance_file.h"
#include "agent/ui/attendance_rules.h"
#include "protocol/json_access.h"

namespace tarnwick::agent {

namespace {

const QColor NORMAL_BACKGROUND(255, 255, 255, 150);
const QColor FAILURE_BACKGROUND(255, 0, 0, 150);
const QColor SUCCESS_BACKGROUND(0, 255, 0, 150);
const QString INPUT_STYLE = QStringLiteral("QLineEdit {border: 2px solid #555;border-radius: 6px;padding: 4px;}");

int setting(const Json& config, const char* key, int fallback)
{
    const std::optional<std::int64_t> value = protocol::get_int(config, key);
    return value && *value > 0 && *value < 86400 ? int(*value) : fallback;
}

} // namespace

UATTENDANCEWINDOW::UATTENDANCEWINDOW(const Json& config, QWidget* parent, Services services)
    : QWidget(parent, Qt::Window | Qt::FramelessWindowHint | Qt::WindowStaysOnTopHint | Qt::Tool),
      services_(std::move(services)), background_(NORMAL_BACKGROUND)
{
    if (!services_.presence)
        services_.presence = [](int threshold) { return get_presence_info(threshold); };
    if (!services_.clock)
        services_.clock = protocol::system_clock();
    if (!services_.file_path)
        services_.file_path = [] { return tarnwick::agent::attendance_file_path(); };
    if (!services_.log_error)
        services_.log_error = [](const std::exception_ptr& error) { log_unhandled_exception(error); };
    hostname_ = services_.hostname.isEmpty() ? QHostInfo::localHostName() : services_.hostname;
    runtime_ = setting(config, "attendance_window_runtime", ATTENDANCE_WINDOW_RUNTIME);
    idle_threshold_ = setting(config, "presence_idle_threshold", ATTENDANCE_IDLE_THRESHOLD);
    remaining_ = runtime_;

    setFixedSize(320, 180);
    setAttribute(Qt::WA_TranslucentBackground);

    auto* layout = new QVBoxLayout(this);
    layout->setAlignment(Qt::AlignTop);
    layout->setSpacing(20);

    title_label_ = new QLabel(this);
    title_label_->setObjectName(QStringLiteral("attendanceTitle"));
    title_label_->setAlignment(Qt::AlignCenter);
    title_label_->setStyleSheet(QStringLiteral("font-size: 16px; color: black; font-weight: bold;"));
    layout->addWidget(title_label_);

    surname_ = new QLineEdit(this);
    surname_->setObjectName(QStringLiteral("attendanceSurname"));
    surname_->setPlaceholderText(QStringLiteral("Surname"));
    initials_ = new QLineEdit(this);
    initials_->setObjectName(QStringLiteral("attendanceInitials"));
    initials_->setPlaceholderText(QStringLiteral("Iniials"));
    initials_->setFixedWidth(80);
    stunumber_ = new QLineEdit(this);
    stunumber_->setObjectName(QStringLiteral("attendanceStudentNumber"));
    stunumber_->setPlaceholderText(QStringLiteral("Student Number"));
    // Admits up to nine digits while typing whatever their value; the check at submit decides.
    stunumber_->setValidator(new QIntValidator(200000000, 300000000, stunumber_));
    for (QLineEdit* input : {surname_, initials_, stunumber_}) {
        input->setAlignment(Qt::AlignCenter);
        input->setMinimumHeight(30);
        input->setStyleSheet(INPUT_STYLE);
    }
    auto* names = new QHBoxLayout();
    names->addWidget(surname_);
    names->addWidget(initials_);
    layout->addLayout(names);
    layout->addWidget(stunumber_);

    submit_ = new QPushButton(QStringLiteral("Submit"), this);
    submit_->setObjectName(QStringLiteral("attendanceSubmit"));
    submit_->setMinimumHeight(30);
    layout->addWidget(submit_);
    connect(submit_, &QPushButton::clicked, this, &UATTENDANCEWINDOW::send_attendance);

    countdown_timer_.setInterval(1000);
    connect(&countdown_timer_, &QTimer::timeout, this, &UATTENDANCEWINDOW::tick);
    status_timer_.setSingleShot(true);
    connect(&status_timer_, &QTimer::timeout, this, &UATTENDANCEWINDOW::time_out);

    render_title();
}

void UATTENDANCEWINDOW::configure_context(const Json& prompt)
{
    context_ = prompt.is_object() ? prompt : Json::object();
}

void UATTENDANCEWINDOW::reset_form()
{
    // A status hide still pending from an earlier prompt must not hide this one.
    status_timer_.stop();
    remaining_ = runtime_;
    save_failed_ = false;
    background_ = NORMAL_BACKGROUND;
    if (auto* box = qobject_cast<QVBoxLayout*>(layout()))
        box->setAlignment(Qt::AlignTop);
    set_entries_visible(true);
    for (QLineEdit* input : {surname_, initials_, stunumber_}) {
        input->setStyleSheet(INPUT_STYLE);
        input->clear();
    }
    // Typing starts at the surname again, not on the button an earlier submit left the focus on.
    surname_->setFocus();
    render_title();
    update();
}

void UATTENDANCEWINDOW::set_entries_visible(bool visible)
{
    for (QWidget* widget : std::initializer_list<QWidget*>{surname_, initials_, stunumber_, submit_})
        widget->setVisible(visible);
}

void UATTENDANCEWINDOW::render_title()
{
    if (save_failed_)
        title_label_->setText(QStringLiteral("ATTENDANCE NOT SAVED : [") + QString::number(remaining_) +
                              QStringLiteral("]"));
    else
        title_label_->setText(attendance_title(hostname_, remaining_));
}

Json UATTENDANCEWINDOW::get_details()
{
    const AttendanceValidity valid = validate_attendance(surname_->text(), initials_->text(), stunumber_->text());
    const std::pair<QLineEdit*, bool> checks[] = {
        {surname_, valid.surname}, {initials_, valid.initials}, {stunumber_, valid.stunumber}};
    for (const auto& [input, ok] : checks)
        input->setStyleSheet(ok ? QStringLiteral("background-color: white;")
                                : QStringLiteral("background-color: pink;"));
    if (!valid.all())
        return nullptr;
    return build_attendance_record(
        surname_->text(), initials_->text(), stunumber_->text(), hostname_, context_,
        services_.presence(idle_threshold_),
        QDateTime::fromMSecsSinceEpoch(std::llround(services_.clock->wall_seconds() * 1000.0)));
}

void UATTENDANCEWINDOW::send_attendance()
{
    const Json record = get_details();
    if (record.is_null())
        return;
    try {
        save_attendance(record);
    } catch (...) {
        // Logged and shown; the entries stay for another try and nothing counts as captured.
        services_.log_error(std::current_exception());
        save_failed_ = true;
        background_ = FAILURE_BACKGROUND;
        render_title();
        update();
        return;
    }
    set_status(1, QStringLiteral("Attendance saved"), 2);
    Json report = Json::object();
    report["data"] = record;
    emit attendance_captured(report);
}

void UATTENDANCEWINDOW::save_attendance(const Json& record)
{
    write_attendance_record(attendance_file_path(), record);
}

QString UATTENDANCEWINDOW::attendance_file_path() const
{
    return services_.file_path();
}

void UATTENDANCEWINDOW::set_status(int mode, const QString& message, int seconds)
{
    countdown_timer_.stop();
    if (auto* box = qobject_cast<QVBoxLayout*>(layout()))
        box->setAlignment(Qt::AlignCenter);
    set_entries_visible(false);
    title_label_->setText(message);
    background_ = mode == 1 ? SUCCESS_BACKGROUND : mode == 0 ? FAILURE_BACKGROUND : NORMAL_BACKGROUND;
    repaint();
    status_timer_.start(std::max(seconds, 0) * 1000);
}

void UATTENDANCEWINDOW::time_out()
{
    hide();
}

void UATTENDANCEWINDOW::tick()
{
    remaining_ -= 1;
    render_title();
    if (remaining_ <= 0)
        hide();
}

void UATTENDANCEWINDOW::paintEvent(QPaintEvent*)
{
    QPainter painter(this);
    painter.fillRect(rect(), background_);
}

void UATTENDANCEWINDOW::closeEvent(QCloseEvent* event)
{
    event->ignore();
}

void UATTENDANCEWINDOW::showEvent(QShowEvent* event)
{
    QWidget::showEvent(event);
    if (event->spontaneous())
        return;
    reset_form();
    countdown_timer_.start();
}

void UATTENDANCEWINDOW::hideEvent(QHideEvent* event)
{
    QWidget::hideEvent(event);
    if (!event->spontaneous())
        countdown_timer_.stop();
}

void UATTENDANCEWINDOW::mousePressEvent(QMouseEvent* event)
{
    if (event->button() == Qt::LeftButton) {
        drag_offset_ = event->globalPosition().toPoint() - frameGeometry().topLeft();
        event->accept();
        return;
    }
    QWidget::mousePressEvent(event);
}

void UATTENDANCEWINDOW::mouseMoveEvent(QMouseEvent* event)
{
    if (drag_offset_ && (event->buttons() & Qt::LeftButton)) {
        move(event->globalPosition().toPoint() - *drag_offset_);
        event->accept();
        return;
    }
    QWidget::mouseMoveEvent(event);
}

void UATTENDANCEWINDOW::mouseReleaseEvent(QMouseEvent* event)
{
    if (event->button() == Qt::LeftButton)
        drag_offset_.reset();
    QWidget::mouseReleaseEvent(event);
}

} // namespace tarnwick::agent
