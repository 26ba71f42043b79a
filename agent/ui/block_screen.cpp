#include "agent/ui/block_screen.h"

#include <QCloseEvent>
#include <QGuiApplication>
#include <QHideEvent>
#include <QPainter>
#include <QScreen>
#include <QStyleOption>
#include <QVBoxLayout>
#include <QWindow>

#include <algorithm>
#include <cmath>

#include "protocol/handshake.h"
#include "protocol/json_access.h"

namespace tarnwick::agent {

namespace {

constexpr Qt::WindowFlags LOCK_FLAGS = Qt::Window | Qt::FramelessWindowHint | Qt::WindowStaysOnTopHint;

QString text_or(const Json& entry, const char* key, const char* fallback)
{
    const QString text = QString::fromStdString(protocol::string_or(entry, key));
    return text.isEmpty() ? QString::fromUtf8(fallback) : text;
}

bool flag_or(const Json& entry, const char* key, bool fallback)
{
    const Json* value = protocol::find_member(entry, key);
    if (!value)
        return fallback;
    return value->is_boolean() ? value->get<bool>() : protocol::truthy(*value);
}

int countdown_of(const Json& entry)
{
    const Json* value = protocol::find_member(entry, "countdown");
    if (!value)
        return 10;
    if (value->is_number_integer()) {
        const std::int64_t n = protocol::get_int(entry, "countdown").value_or(0);
        return int(std::clamp<std::int64_t>(n, -1, 86400));
    }
    if (value->is_number_float() && std::isfinite(value->get<double>()))
        return int(std::clamp(std::trunc(value->get<double>()), -1.0, 86400.0));
    return 0;
}

void paint_background(QWidget* widget)
{
    QPainter painter(widget);
    painter.fillRect(widget->rect(), widget->palette().color(QPalette::Window));
    QStyleOption option;
    option.initFrom(widget);
    widget->style()->drawPrimitive(QStyle::PE_Widget, &option, &painter, widget);
}

} // namespace

LockOffer lock_offer(bool password_required, int countdown_value)
{
    if (countdown_value > 0)
        return LockOffer::StartButton;
    return password_required ? LockOffer::PasswordPrompt : LockOffer::Nothing;
}

QString countdown_text(int seconds)
{
    return QStringLiteral("Unlocking in ") + QString::number(seconds) + QStringLiteral(" seconds...");
}

std::string password_in_force(const Json& entry_password, const std::string& configured)
{
    const std::string own = entry_password.is_string() ? entry_password.get<std::string>() : std::string();
    return own.empty() ? configured : own;
}

bool password_unlocks(const std::string& typed, const std::string& in_force)
{
    return !in_force.empty() && protocol::constant_time_equals(typed, in_force);
}

// A tool window, so the covers stay off the taskbar without help from the shell.
LockCover::LockCover(QWidget* parent) : QWidget(parent, LOCK_FLAGS | Qt::Tool)
{
    setObjectName(QStringLiteral("blockscreenCover"));
    setWindowTitle(QStringLiteral("Blocked Screen"));
    setAttribute(Qt::WA_TranslucentBackground);
}

void LockCover::paintEvent(QPaintEvent*)
{
    paint_background(this);
}

void LockCover::closeEvent(QCloseEvent* event)
{
    event->ignore();
}

UBLOCKSCREEN::UBLOCKSCREEN(const UiAssetBundle& assets, QWidget* parent) : QWidget(parent, LOCK_FLAGS)
{
    const Json& settings = assets.blockscreen;
    password_ = protocol::string_or(settings, "lock_screen_password");
    password_required_ = flag_or(settings, "password_required", false);

    setObjectName(QStringLiteral("blockscreen"));
    setWindowTitle(QStringLiteral("Blocked Screen"));
    setAttribute(Qt::WA_TranslucentBackground);

    auto* layout = new QVBoxLayout(this);
    layout->setContentsMargins(50, 50, 50, 50);
    layout->setSpacing(20);

    title_label_ = new QLabel(text_or(settings, "title", "ACCESS BLOCKED"), this);
    title_label_->setObjectName(QStringLiteral("titleLabel"));
    message_label_ = new QLabel(text_or(settings, "message", "Your PC is blocked"), this);
    message_label_->setObjectName(QStringLiteral("messageLabel"));
    reason_label_ = new QLabel(text_or(settings, "action", "Press start to continue"), this);
    reason_label_->setObjectName(QStringLiteral("reasonLabel"));
    for (QLabel* label : {title_label_, message_label_, reason_label_}) {
        label->setAlignment(Qt::AlignCenter);
        label->setWordWrap(true);
        layout->addWidget(label);
    }

    password_input_ = new QLineEdit(this);
    password_input_->setObjectName(QStringLiteral("passwordInput"));
    password_input_->setEchoMode(QLineEdit::Password);
    password_input_->setPlaceholderText(QStringLiteral("Enter Password"));
    password_input_->setAlignment(Qt::AlignCenter);
    password_input_->hide();
    layout->addWidget(password_input_, 0, Qt::AlignHCenter);

    start_button_ = new QPushButton(QStringLiteral("<<Start>>"), this);
    start_button_->setObjectName(QStringLiteral("startButton"));
    start_button_->hide();
    layout->addWidget(start_button_, 0, Qt::AlignHCenter);
    connect(start_button_, &QPushButton::clicked, this, &UBLOCKSCREEN::start_countdown);

    countdown_timer_.setInterval(1000);
    connect(&countdown_timer_, &QTimer::timeout, this, &UBLOCKSCREEN::update_countdown);
    connect(this, &UBLOCKSCREEN::clear_password_signal, this, &UBLOCKSCREEN::clear_password);

    // A monitor plugged in while a lock is shown is covered too.
    auto refresh_covers = [this] {
        if (!isVisible())
            return;
        if (QScreen* primary = QGuiApplication::primaryScreen())
            setGeometry(primary->geometry());
        cover_other_screens();
    };
    connect(qGuiApp, &QGuiApplication::screenAdded, this, refresh_covers);
    connect(qGuiApp, &QGuiApplication::screenRemoved, this, refresh_covers);
    connect(qGuiApp, &QGuiApplication::primaryScreenChanged, this, refresh_covers);

    if (!assets.qss.isEmpty())
        setStyleSheet(assets.qss);
}

UBLOCKSCREEN::~UBLOCKSCREEN() = default;

std::string UBLOCKSCREEN::password() const
{
    std::lock_guard<std::mutex> guard(password_mutex_);
    return password_;
}

std::vector<LockCover*> UBLOCKSCREEN::covers() const
{
    std::vector<LockCover*> out;
    for (const auto& cover : covers_)
        out.push_back(cover.get());
    return out;
}

void UBLOCKSCREEN::show_lock_screen(const Json& entry)
{
    if (QScreen* primary = QGuiApplication::primaryScreen())
        setGeometry(primary->geometry());

    current_message_ = protocol::string_or(entry, "message");
    current_lock_source_ = protocol::string_or(entry, "lock_source");
    if (current_lock_source_.empty())
        current_lock_source_ = "manual";

    countdown_timer_.stop();
    password_input_->clear();

    title_label_->setText(text_or(entry, "title", "Access Blocked"));
    message_label_->setText(text_or(entry, "message", "PC Blocked"));
    reason_label_->setText(text_or(entry, "reason", "Press start to continue"));

    const Json* own_password = protocol::find_member(entry, "password");
    password_in_force_ = password_in_force(own_password ? *own_password : Json(nullptr), password());
    countdown_value_ = countdown_of(entry);
    password_required_ = flag_or(entry, "password_required", false);

    password_input_->hide();
    switch (lock_offer(password_required_, countdown_value_)) {
    case LockOffer::PasswordPrompt:
        start_button_->hide();
        open_password_prompt();
        break;
    case LockOffer::Nothing:
        start_button_->hide();
        break;
    case LockOffer::StartButton:
        start_button_->show();
        break;
    }

    cover_other_screens();
    show();
    raise();
    activateWindow();
    setFocus();
    if (password_input_->isVisible())
        password_input_->setFocus();
}

void UBLOCKSCREEN::open_password_prompt()
{
    message_label_->setText(QStringLiteral("Enter password to unlock"));
    password_input_->show();
    password_input_->setFocus();
    if (!password_check_)
        password_check_ = connect(password_input_, &QLineEdit::textChanged, this, &UBLOCKSCREEN::check_password);
}

void UBLOCKSCREEN::start_countdown()
{
    start_button_->hide();
    if (password_required_) {
        open_password_prompt();
        return;
    }
    message_label_->setText(countdown_text(countdown_value_));
    countdown_timer_.start();
}

void UBLOCKSCREEN::update_countdown()
{
    countdown_value_ -= 1;
    if (countdown_value_ > 0) {
        message_label_->setText(countdown_text(countdown_value_));
        return;
    }
    countdown_timer_.stop();
    finish("countdown");
}

void UBLOCKSCREEN::check_password()
{
    if (!password_unlocks(password_input_->text().toStdString(), password_in_force_))
        return;
    disconnect(password_check_);
    password_check_ = {};
    password_input_->hide();
    finish("password");
}

void UBLOCKSCREEN::finish(const char* method)
{
    QWidget::hide();
    Json report = Json::object();
    report["data"] = current_message_;
    report["lock_source"] = current_lock_source_;
    report["method"] = method;
    emit unlock_completed(report);
}

void UBLOCKSCREEN::hide()
{
    countdown_timer_.stop();
    password_input_->hide();
    start_button_->hide();
    QWidget::hide();
}

void UBLOCKSCREEN::clear_password()
{
    if (password_input_->isVisible())
        password_input_->clear();
}

void UBLOCKSCREEN::cover_other_screens()
{
    remove_covers();
    QScreen* primary = QGuiApplication::primaryScreen();
    for (QScreen* screen : QGuiApplication::screens()) {
        if (screen == primary)
            continue;
        auto cover = std::make_unique<LockCover>();
        cover->setStyleSheet(styleSheet());
        cover->setGeometry(screen->geometry());
        cover->show();
        cover->raise();
        covers_.push_back(std::move(cover));
    }
}

void UBLOCKSCREEN::remove_covers()
{
    covers_.clear();
}

void UBLOCKSCREEN::paintEvent(QPaintEvent*)
{
    paint_background(this);
}

void UBLOCKSCREEN::closeEvent(QCloseEvent* event)
{
    if (force_close_) {
        event->accept();
        return;
    }
    event->ignore();
}

void UBLOCKSCREEN::hideEvent(QHideEvent* event)
{
    QWidget::hideEvent(event);
    if (!event->spontaneous())
        remove_covers();
}

} // namespace tarnwick::agent
