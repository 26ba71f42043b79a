#include "server/ui/main_window.h"

#include <QCloseEvent>
#include <QFileInfo>
#include <QFrame>
#include <QIcon>
#include <QLabel>
#include <QScreen>
#include <QScrollBar>
#include <QTabWidget>
#include <QTextBlock>
#include <QTextCursor>
#include <QTextDocument>
#include <QTextEdit>
#include <QThread>
#include <QTimer>
#include <QWindow>

#include <algorithm>
#include <functional>
#include <set>
#include <utility>

#include "protocol/json_access.h"
#include "server/app/monitor_preferences.h"
#include "server/app/state_rules.h"
#include "server/app/value_rules.h"
#include "server/config/config_handler.h"
#include "server/config/folders.h"
#include "server/config/monitor_store.h"
#include "server/config/tcp_settings.h"
#include "server/core/tcp_client_thread.h"
#include "server/ui/bundle_dialogs.h"
#include "server/ui/device_icons.h"
#include "server/ui/dialog_prompter.h"
#include "server/ui/screen_viewer_window.h"
#include "server/ui/tabs/applied_rules_tab.h"
#include "server/ui/tabs/collect_tab.h"
#include "server/ui/tabs/config_tab.h"
#include "server/ui/tabs/conn_tab.h"
#include "server/ui/tabs/control_tab.h"
#include "server/ui/tabs/dashboard_tab.h"
#include "server/ui/tabs/device_map_tab.h"
#include "server/ui/tabs/session_tab.h"
#include "server/ui/tabs/settings_tab.h"
#include "server/ui/tabs/status_content_tab.h"

namespace tarnwick::monitor {
namespace {

struct BannerColours {
    const char* background;
    const char* border;
    const char* title;
};

BannerColours banner_colours(const QString& level)
{
    if (level == QLatin1String("success"))
        return {"#ECFDF3", "#ABEFC6", "#067647"};
    if (level == QLatin1String("warning"))
        return {"#FFF7E6", "#FEDF89", "#B26A00"};
    if (level == QLatin1String("error"))
        return {"#FEF3F2", "#FDA29B", "#B42318"};
    return {"#E8F2FF", "#9EC5FE", "#0F4C81"};
}

} // namespace

MainWindow::MainWindow(MainWindowOptions options, QWidget* parent) : QWidget(parent), options_(std::move(options))
{
    setObjectName(QStringLiteral("mainWindow"));
    program_dir_ = options_.program_dir.isEmpty() ? monitor::program_dir() : options_.program_dir;
    data_dir_ = options_.data_dir.isEmpty() ? monitor::monitor_data_dir() : options_.data_dir;
    policy_file_ = options_.policy_file.isEmpty() ? ConfigHandler::get_config_path() : options_.policy_file;
    clock_ = options_.clock ? options_.clock : protocol::system_clock();
    if (!options_.prompter)
        own_prompter_ = std::make_unique<MessageBoxPrompter>(this);
    if (!options_.bundle_prompter)
        own_bundle_prompter_ = std::make_unique<DialogBundlePrompter>(this);
    // The transport's control works on tcp_settings, which the store fills below.
    operation_tracker();
    tcp_binding = std::make_unique<TransportBinding>();
    tcp_control = std::make_unique<TransportControl>(*tcp_binding, *operation_banner_output, *this, prompter(),
                                                     transport_control_hooks(), tcp_settings);
    init_device_records();

    // 1. The window icon, when its file is there.
    const QString icon_file = icon_path(QStringLiteral("tarnwick-monitor.svg"));
    if (QFileInfo::exists(icon_file))
        setWindowIcon(QIcon(icon_file));

    // 2-4. The store first: the TCP settings are read from it.
    CredentialProtector protector =
        options_.secret_store ? CredentialProtector(options_.secret_store) : CredentialProtector();
    settings = std::make_unique<MonitorStore>(options_.store_path, true, protector, options_.legacy_tcp_settings_file);
    QString settings_problem;
    try {
        tcp_settings = load_tcp_settings(*settings);
    } catch (const std::exception& e) {
        // A bad port in the environment or the store: the defaults keep the console usable.
        settings_problem = QString::fromStdString(e.what());
        tcp_settings = default_tcp_settings();
    }
    configure_tcp_client_thread();

    // 5. The desired state and the policy document, whose rule cache starts with both modes empty.
    init_policy_state();

    // 6.
    tab_home = new DashboardTab(this);
    tab_map = new DeviceMapTab(this);
    tab_ctrl = new ControlTab(this);
    tab_conf = new ConfigTab(this);
    tab_session = new SessionTab(this);
    tab_collect = new CollectTab(this);
    tab_status_content = new StatusContentTab(this);
    tab_applied_rules = new AppliedRulesTab(this);
    tab_conn = new ConnTab(this);
    tab_settings = new SettingsTab(this);

    // 7-8.
    init_ui();
    connect_signals();

    // 9-10.
    operation_hide_timer = new QTimer(this);
    operation_hide_timer->setSingleShot(true);
    connect(operation_hide_timer, &QTimer::timeout, this, [this] { hide_operation(); });
    incident_alert_timer = new QTimer(this);
    incident_alert_timer->setSingleShot(true);
    connect(incident_alert_timer, &QTimer::timeout, this, [this] { hide_incident_alert(); });
    show_operation(QStringLiteral("Initializing monitor..."),
                   QStringLiteral("Loading settings, sessions and the TCP configuration."), QStringLiteral("info"), 0);
    if (!settings_problem.isEmpty())
        append_log(QStringLiteral("TCP settings could not be loaded, using defaults: ") + settings_problem);

    // 11.
    timer = new QTimer(this);
    timer->setInterval(15000);
    connect(timer, &QTimer::timeout, this, [this] { update_connections(); });
    connect(timer, &QTimer::timeout, this, [this] { update_device_health(); });
    device_map_refresh_timer = new QTimer(this);
    device_map_refresh_timer->setSingleShot(true);
    device_map_refresh_timer->setInterval(250);
    connect(device_map_refresh_timer, &QTimer::timeout, this, [this] { refresh_device_map(); });
    session_authority_timer = new QTimer(this);
    connect(session_authority_timer, &QTimer::timeout, this, [this] { on_session_tick(); });
    routine_scan_timer = new QTimer(this);
    routine_scan_timer->setInterval(60000);
    connect(routine_scan_timer, &QTimer::timeout, this, [this] { check_routine_network_scan(); });

    // 12-14.
    load_persistent_settings();
    load_active_sessions();
    restore_window_state();

    // 15.
    try {
        const auto [created, path] = ConfigHandler::ensure_default_exists(policy_file_);
        append_log((created ? QStringLiteral("Initialized factory config at: ")
                            : QStringLiteral("Project config detected: ")) +
                   path);
    } catch (const std::exception& e) {
        append_log(QStringLiteral("Policy file could not be created: ") + QString::fromStdString(e.what()));
    }

    // 16.
    Json stored_policy;
    try {
        stored_policy = settings->load_policy();
    } catch (const std::exception& e) {
        append_log(QStringLiteral("Stored policy could not be read: ") + QString::fromStdString(e.what()));
    }
    if (stored_policy.is_object())
        load_config_file(std::nullopt, stored_policy);
    else
        load_config_file(policy_file_);

    // 17-19.
    session_authority_timer->start(1000);
    update_dashboard();
    show_operation(QStringLiteral("Monitor ready"), QStringLiteral("Startup checks completed."),
                   QStringLiteral("success"), 1800);
    if (options_.auto_connect)
        QTimer::singleShot(0, this, [this] { auto_connect_tcp(); });
}

MainWindow::~MainWindow()
{
    // The transport's last notifications are queued to this window; none may arrive once it goes.
    if (tcp_binding)
        tcp_binding->stop();
    // Open screen viewers are children, destroyed after the members; each one's end would reach
    // screen_viewers once it is gone.
    const auto viewers = std::exchange(screen_viewers, {});
    for (const auto& [name, viewer] : viewers)
        delete viewer.data();
}

Prompter& MainWindow::prompter()
{
    return options_.prompter ? *options_.prompter : *own_prompter_;
}

BundlePrompter& MainWindow::bundle_prompter()
{
    return options_.bundle_prompter ? *options_.bundle_prompter : *own_bundle_prompter_;
}

const Clock& MainWindow::clock() const
{
    return *clock_;
}

QString MainWindow::icon_path(const QString& name) const
{
    return program_dir_ + QStringLiteral("/assets/icons/") + name;
}

void MainWindow::load_persistent_settings()
{
    tab_conn->apply_settings(tcp_settings);
    load_lab_definitions();
    load_monitor_preferences();
}

void MainWindow::save_persistent_settings()
{
    apply_tcp_settings(tab_conn->settings_dict(), false);
    save_lab_definitions();
    settings->setValue(QString::fromLatin1(PREFERENCES_KEY),
                       QString::fromStdString(preferences_store_text(tab_settings->values())));
}

void MainWindow::restore_window_state()
{
    const QRect available = screen() ? screen()->availableGeometry() : QRect();
    const QVariant stored = settings->value(QString::fromLatin1(WINDOW_GEOMETRY_KEY));
    const QByteArray bytes = stored.toByteArray();
    bool restored = stored.isValid() && !bytes.isEmpty() && restoreGeometry(bytes);
    if (restored && !available.isEmpty() && !(windowState() & (Qt::WindowMaximized | Qt::WindowFullScreen))) {
        // A geometry saved on a larger screen does not fit this one: start as without one.
        if (width() > available.width() || height() > available.height())
            restored = false;
        else if (!available.contains(geometry()))
            move(std::clamp(x(), available.left(), available.right() + 1 - width()),
                 std::clamp(y(), available.top(), available.bottom() + 1 - height()));
    }
    if (!restored)
        maximise_on_available_area();

    const QString index_text =
        settings->value(QString::fromLatin1(WINDOW_TAB_INDEX_KEY), QStringLiteral("0")).toString();
    const long long index = whole_number_or(index_text, -1);
    if (index >= 0 && index < tabs->count())
        show_page(static_cast<int>(index));
}

void MainWindow::maximise_on_available_area()
{
    // Without a window manager that maximises, the window stays at this geometry.
    if (QScreen* on = screen()) {
        const QMargins frame = windowHandle() ? windowHandle()->frameMargins() : QMargins();
        setGeometry(on->availableGeometry().marginsRemoved(frame));
    }
    setWindowState(windowState() | Qt::WindowMaximized);
}

void MainWindow::closeEvent(QCloseEvent* event)
{
    // Each step is guarded, so one failing step never keeps the window open or skips the others.
    auto step = [this](const QString& failure_prefix, const std::function<void()>& body) {
        try {
            body();
        } catch (const std::exception& e) {
            append_log(failure_prefix + QString::fromStdString(e.what()));
        }
    };
    step(QStringLiteral("Window state save failed: "), [this] {
        settings->setValue(QString::fromLatin1(WINDOW_GEOMETRY_KEY), saveGeometry());
        settings->setValue(QString::fromLatin1(WINDOW_TAB_INDEX_KEY), QString::number(tabs->currentIndex()));
    });
    step(QStringLiteral("TCP settings save skipped during shutdown: "), [this] { save_persistent_settings(); });
    step(QStringLiteral("Session save failed: "), [this] { save_active_sessions(); });
    // Cancels, waits up to 3 s and abandons a scan that is still running.
    cancel_routine_scan();
    if (transport_running())
        tcp_binding->stop();
    append_log("Application shutting down safely...");
    event->accept();
}

void MainWindow::append_log(const std::string& message)
{
    append_log(QString::fromStdString(message));
}

void MainWindow::append_log(const char* message)
{
    append_log(QString::fromUtf8(message));
}

void MainWindow::append_log(const QString& message)
{
    if (!tab_ctrl || !tab_home)
        return;
    QTextDocument* document = tab_ctrl->log_console->document();
    QTextCursor cursor(document);
    cursor.movePosition(QTextCursor::End);
    if (!document->isEmpty())
        cursor.insertBlock();
    // Inserted as plain text, so a PC name or agent message can never become markup; one message
    // stays one paragraph.
    QString line = message;
    line.replace(QLatin1Char('\n'), QChar::LineSeparator);
    cursor.insertText(line);

    tab_home->add_recent_event(message);

    const int excess = document->blockCount() - max_log_lines;
    if (excess > 0) {
        QTextCursor top(document);
        top.movePosition(QTextCursor::Start);
        top.movePosition(QTextCursor::NextBlock, QTextCursor::KeepAnchor, excess);
        top.removeSelectedText();
    }
    QScrollBar* bar = tab_ctrl->log_console->verticalScrollBar();
    bar->setValue(bar->maximum());
}

void MainWindow::show_operation(const QString& title, const QString& detail, const QString& level, int timeout_ms)
{
    if (!operation_banner || !operation_hide_timer)
        return;
    const BannerColours colours = banner_colours(level);
    operation_banner->setProperty("level", level);
    operation_banner->setStyleSheet(
        QStringLiteral("QFrame#operationBanner { background: %1; border: 1px solid %2; border-radius: 6px; }")
            .arg(QLatin1String(colours.background), QLatin1String(colours.border)));
    operation_title_lbl->setStyleSheet(
        QStringLiteral("font-weight: bold; color: %1; background: transparent; border: none;")
            .arg(QLatin1String(colours.title)));
    operation_title_lbl->setText(title);
    operation_detail_lbl->setText(detail);
    operation_banner->setVisible(true);
    operation_hide_timer->stop();
    if (timeout_ms != 0)
        operation_hide_timer->start(timeout_ms);
}

void MainWindow::hide_operation()
{
    if (operation_banner)
        operation_banner->setVisible(false);
}

DashboardCounts MainWindow::dashboard_counts() const
{
    DashboardCounts counts;
    std::set<QString> labs;
    bool any_session = false;
    for (const auto& [name, record] : devices()) {
        if (record_online(record))
            ++counts.online;
        if (record_has_incident(record))
            ++counts.incidents;
        const Json& state = record_state(record);
        if (exactly_true(state, "blockscreen_visible"))
            ++counts.locked;
        if (session_active(state))
            any_session = true;
        labs.insert(device_lab(name, state));
    }
    counts.offline = std::max<long long>(0, static_cast<long long>(devices().size()) - counts.online);
    if (session_timer_summary().active)
        any_session = true;
    counts.sessions = any_session ? 1 : 0;
    counts.labs = static_cast<long long>(labs.size());
    return counts;
}

void MainWindow::update_dashboard()
{
    if (!tab_home || !tab_session)
        return;
    tab_home->set_connection(transport_running(), _server_status_text());
    const DashboardCounts c = dashboard_counts();
    tab_home->set_summary(c.online, c.offline, c.incidents, c.locked, c.sessions, c.labs);
    const SessionTimerSummary summary = session_timer_summary();
    tab_home->set_session_timer(summary.label, summary.detail, summary.active);
    tab_session->set_session_timer(summary.label, summary.detail, summary.active);
    update_session_progress();
    update_session_indicator(summary);
}

} // namespace tarnwick::monitor
