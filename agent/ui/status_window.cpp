#include "agent/ui/status_window.h"

#include <QCloseEvent>
#include <QGuiApplication>
#include <QHBoxLayout>
#include <QHostInfo>
#include <QMouseEvent>
#include <QPainter>
#include <QScreen>
#include <QVBoxLayout>

#include <algorithm>

#include "agent/ui/status_rules.h"
#include "protocol/json_access.h"

namespace tarnwick::agent {

namespace {

const char* const LIGHT_LETTERS[] = {"U", "B", "A", "C"};
const char* const LIGHT_TIPS[] = {"Tarnwick", "Browser Monitor", "App Monitor", "TCP Connection"};

QString alive_style(bool bright)
{
    return QStringLiteral("font-size: 9px; font-weight: 700; color: ") +
           (bright ? QStringLiteral("#A7F3D0") : QStringLiteral("#067647")) + QLatin1Char(';');
}

} // namespace

USTATUSWINDOW::USTATUSWINDOW(const UiAssetBundle& assets, const Json& app_settings, QWidget* parent,
                             const QString& hostname, std::shared_ptr<const protocol::Clock> clock)
    : QWidget(parent, Qt::Window | Qt::FramelessWindowHint | Qt::WindowStaysOnTopHint | Qt::Tool),
      clock_(clock ? std::move(clock) : protocol::system_clock())
{
    pc_name_ = hostname.isEmpty() ? QHostInfo::localHostName() : hostname;
    pc_number_ = pc_number_from_hostname(pc_name_);
    version_ = QString::fromStdString(protocol::string_or(app_settings, "version"));

    setObjectName(QStringLiteral("statuswindow"));
    setAttribute(Qt::WA_TranslucentBackground);
    setAttribute(Qt::WA_ShowWithoutActivating);
    if (!assets.qss.isEmpty())
        setStyleSheet(assets.qss);

    auto* layout = new QVBoxLayout(this);
    layout->setContentsMargins(7, 4, 7, 4);
    layout->setSpacing(2);

    auto* header = new QHBoxLayout();
    header->setContentsMargins(0, 0, 0, 0);
    header->setSpacing(4);
    pc_number_label_ = new QLabel(QStringLiteral("PC ") + pc_number_, this);
    pc_number_label_->setObjectName(QStringLiteral("statusPcNumber"));
    pc_number_label_->setStyleSheet(QStringLiteral("font-size: 14px; color: #111827; font-weight: 700;"));
    alive_indicator_ = new QLabel(QStringLiteral("● LIVE"), this);
    alive_indicator_->setObjectName(QStringLiteral("statusAliveIndicator"));
    alive_indicator_->setToolTip(QStringLiteral("Flashing means the Agent interface is responsive"));
    alive_indicator_->setStyleSheet(alive_style(false));
    header->addWidget(pc_number_label_, 1);
    header->addWidget(alive_indicator_, 0);
    layout->addLayout(header);

    title_label_ = new QLabel(this);
    title_label_->setObjectName(QStringLiteral("statusTitle"));
    title_label_->setAlignment(Qt::AlignCenter);
    title_label_->setWordWrap(true);
    layout->addWidget(title_label_);

    body_label_ = new QLabel(this);
    body_label_->setObjectName(QStringLiteral("statusBody"));
    body_label_->setAlignment(Qt::AlignCenter);
    body_label_->setWordWrap(true);
    layout->addWidget(body_label_, 1);

    auto* lights = new QHBoxLayout();
    lights->setSpacing(3);
    lights->addStretch(1);
    for (int i = 0; i < 4; ++i) {
        auto* light = new QLabel(QStringLiteral("● ") + QLatin1String(LIGHT_LETTERS[i]), this);
        light->setObjectName(QStringLiteral("statusLetter"));
        light->setFixedWidth(31);
        light->setToolTip(QLatin1String(LIGHT_TIPS[i]));
        lights_[std::size_t(i)] = light;
        lights->addWidget(light);
    }
    lights->addStretch(1);
    layout->addLayout(lights);
    for (int i = 0; i < 4; ++i)
        set_light(i, Json(nullptr));

    submit_button_ = new QPushButton(this);
    submit_button_->setObjectName(QStringLiteral("statusSubmitButton"));
    submit_button_->setFixedSize(92, 22);
    submit_button_->setStyleSheet(
        QStringLiteral("QPushButton#statusSubmitButton { font-size: 9px; padding: 1px 6px; min-height: 18px; }"));
    submit_button_->hide();
    layout->addWidget(submit_button_, 0, Qt::AlignHCenter);
    connect(submit_button_, &QPushButton::clicked, this, &USTATUSWINDOW::session_submit_requested);

    alive_timer_.setInterval(750);
    connect(&alive_timer_, &QTimer::timeout, this, &USTATUSWINDOW::toggle_alive);
    alive_timer_.start();

    countdown_timer_.setInterval(1000);
    connect(&countdown_timer_, &QTimer::timeout, this, &USTATUSWINDOW::tick_countdown);

    return_timer_.setSingleShot(true);
    connect(&return_timer_, &QTimer::timeout, this, [this] { return_to_resting_view(return_generation_); });

    // Built at the desktop's origin; the first placement pulls it onto the available area.
    setGeometry(QRect(QPoint(0, 0), status_mode_size(QStringLiteral("summary"))));
    set_content(Json(nullptr));
}

void USTATUSWINDOW::set_content(const Json& payload_in)
{
    const std::uint64_t generation = ++content_generation_;
    Json payload = payload_in.is_object() ? payload_in : Json::object();
    QString mode = status_mode(payload);
    if (mode == QLatin1String("summary") && session_active()) {
        payload = active_session_payload();
        mode = QStringLiteral("session");
    }

    countdown_timer_.stop();
    remaining_seconds_ = 0;
    // Newer content always replaces the pending return of older content.
    return_timer_.stop();

    mode_ = mode;
    place_for(mode);
    if (mode == QLatin1String("message"))
        show_message(payload);
    else if (mode == QLatin1String("timer"))
        show_timer(payload);
    else if (mode == QLatin1String("minimal"))
        show_minimal(payload);
    else if (mode == QLatin1String("session"))
        show_session(payload);
    else
        show_summary();

    if (mode != QLatin1String("session") && mode != QLatin1String("timer")) {
        const std::int64_t duration = seconds_member(payload, "duration_seconds").value_or(0);
        if (duration > 0) {
            return_generation_ = generation;
            return_timer_.start(int(std::min<std::int64_t>(duration, 86400) * 1000));
        }
    }
}

void USTATUSWINDOW::return_to_resting_view(std::uint64_t generation)
{
    if (generation != content_generation_)
        return;
    set_content(Json(nullptr));
}

void USTATUSWINDOW::set_session(const Json& session)
{
    active_session_ = session.is_object() ? session : Json::object();
    if (active_session_.empty()) {
        session_deadline_.reset();
        set_content(Json(nullptr));
        return;
    }
    const std::int64_t seconds = seconds_or(active_session_, "remaining_seconds", "duration_seconds");
    session_deadline_ = clock_->steady_seconds() + static_cast<double>(seconds);
    set_content(active_session_payload());
}

Json USTATUSWINDOW::active_session_payload() const
{
    Json payload = active_session_;
    std::int64_t remaining = 0;
    if (session_deadline_) {
        // Rounded up, so the time just set is shown whole rather than a second short.
        const auto left = static_cast<std::int64_t>((*session_deadline_ - clock_->steady_seconds()) * 1000.0);
        remaining = std::max<std::int64_t>((left + 999) / 1000, 0);
    }
    payload["remaining_seconds"] = remaining;
    payload["mode"] = "session";
    return payload;
}

void USTATUSWINDOW::place_for(const QString& mode)
{
    const QRect target = resized_keeping_bottom_right(geometry(), status_mode_size(mode));
    QScreen* screen = QGuiApplication::screenAt(target.center());
    if (!screen)
        screen = QGuiApplication::primaryScreen();
    const QRect placed = screen ? moved_into(target, screen->availableGeometry()) : target;
    setFixedSize(placed.size());
    setGeometry(placed);
}

void USTATUSWINDOW::show_summary()
{
    title_label_->clear();
    title_label_->hide();
    body_label_->clear();
    body_label_->setToolTip(QString());
    body_label_->hide();
    submit_button_->hide();
}

void USTATUSWINDOW::show_message(const Json& payload)
{
    submit_button_->hide();
    const Json* level = protocol::find_member(payload, "level");
    title_label_->setStyleSheet(QStringLiteral("font-size: 12px; color: ") + level_colour(level ? *level : Json()) +
                                QStringLiteral("; font-weight: bold;"));
    const QString title = QString::fromStdString(protocol::string_or(payload, "title"));
    title_label_->setText(title.isEmpty() ? QStringLiteral("Message") : title);
    title_label_->show();
    const QString message = QString::fromStdString(protocol::string_or(payload, "message"));
    body_label_->setWordWrap(true);
    body_label_->setStyleSheet(QStringLiteral("font-size: 9px; color: #111827;"));
    body_label_->setText(message);
    body_label_->setToolTip(message);
    body_label_->show();
}

void USTATUSWINDOW::show_timer(const Json& payload)
{
    submit_button_->hide();
    title_label_->setStyleSheet(QStringLiteral("font-size: 11px; color: #0F4C81; font-weight: bold;"));
    const QString title = QString::fromStdString(protocol::string_or(payload, "title"));
    title_label_->setText(title.isEmpty() ? QStringLiteral("Timer") : title);
    title_label_->show();
    body_label_->setWordWrap(false);
    body_label_->setStyleSheet(QStringLiteral("font-size: 18px; color: #111827; font-weight: bold;"));
    body_label_->setToolTip(QString());
    body_label_->show();
    remaining_seconds_ = seconds_or(payload, "seconds", "duration_seconds");
    render_time();
    if (remaining_seconds_ > 0)
        countdown_timer_.start();
}

void USTATUSWINDOW::show_minimal(const Json& payload)
{
    submit_button_->hide();
    title_label_->clear();
    title_label_->hide();
    const QString text = minimal_text(payload, version_);
    body_label_->setWordWrap(false);
    body_label_->setStyleSheet(QStringLiteral("font-size: 9px; color: #1F2937; font-weight: 600;"));
    body_label_->setText(text);
    body_label_->setToolTip(text);
    body_label_->show();
}

void USTATUSWINDOW::show_session(const Json& payload)
{
    // A lone "&" would mark a shortcut letter instead of showing.
    submit_button_->setText(session_submit_text(payload).replace(QLatin1Char('&'), QStringLiteral("&&")));
    submit_button_->setVisible(session_submit_visible(payload));
    title_label_->setStyleSheet(QStringLiteral("font-size: 11px; color: #0F4C81; font-weight: bold;"));
    title_label_->setText(session_title(payload));
    title_label_->show();
    body_label_->setWordWrap(false);
    body_label_->setStyleSheet(QStringLiteral("font-size: 14px; color: #111827; font-weight: bold;"));
    body_label_->setToolTip(QString());
    body_label_->show();
    remaining_seconds_ = seconds_or(payload, "remaining_seconds", "duration_seconds");
    render_time();
    if (remaining_seconds_ > 0)
        countdown_timer_.start();
}

void USTATUSWINDOW::render_time()
{
    body_label_->setText(format_remaining(remaining_seconds_));
}

void USTATUSWINDOW::tick_countdown()
{
    remaining_seconds_ = std::max<std::int64_t>(remaining_seconds_ - 1, 0);
    render_time();
    if (remaining_seconds_ == 0)
        countdown_timer_.stop();
}

void USTATUSWINDOW::toggle_alive()
{
    alive_bright_ = !alive_bright_;
    alive_indicator_->setStyleSheet(alive_style(alive_bright_));
}

void USTATUSWINDOW::set_light(int index, const Json& state)
{
    lights_[std::size_t(index)]->setStyleSheet(light_style(state));
}

void USTATUSWINDOW::set_usb_state(const Json& state)
{
    set_light(0, state);
}

void USTATUSWINDOW::set_browser_state(const Json& state)
{
    set_light(1, state);
}

void USTATUSWINDOW::set_app_state(const Json& state)
{
    set_light(2, state);
}

void USTATUSWINDOW::set_connection_state(const Json& state)
{
    set_light(3, state);
}

void USTATUSWINDOW::paintEvent(QPaintEvent*)
{
    QPainter painter(this);
    painter.setRenderHint(QPainter::Antialiasing);
    painter.setPen(QPen(QColor(15, 76, 129, 150), 1));
    painter.setBrush(QColor(255, 255, 255, 235));
    painter.drawRoundedRect(QRectF(rect().adjusted(0, 0, -1, -1)), 7, 7);
}

void USTATUSWINDOW::closeEvent(QCloseEvent* event)
{
    event->ignore();
}

void USTATUSWINDOW::mousePressEvent(QMouseEvent* event)
{
    if (event->button() == Qt::LeftButton) {
        drag_offset_ = event->globalPosition().toPoint() - frameGeometry().topLeft();
        event->accept();
        return;
    }
    QWidget::mousePressEvent(event);
}

void USTATUSWINDOW::mouseMoveEvent(QMouseEvent* event)
{
    if (drag_offset_ && (event->buttons() & Qt::LeftButton)) {
        move(event->globalPosition().toPoint() - *drag_offset_);
        event->accept();
        return;
    }
    QWidget::mouseMoveEvent(event);
}

void USTATUSWINDOW::mouseReleaseEvent(QMouseEvent* event)
{
    if (event->button() == Qt::LeftButton)
        drag_offset_.reset();
    QWidget::mouseReleaseEvent(event);
}

} // namespace tarnwick::agent
