#include "server/ui/tcp_monitor_window.h"

#include <QCloseEvent>

#include <algorithm>
#include <QFileInfo>
#include <QHBoxLayout>
#include <QHeaderView>
#include <QIcon>
#include <QLabel>
#include <QVBoxLayout>

#include "server/app/tcp_monitor_texts.h"
#include "server/app/value_rules.h"
#include "server/config/folders.h"
#include "server/config/tcp_settings.h"
#include "server/core/tcp_server_thread.h"

namespace tarnwick::monitor {

namespace {

enum Column { PcNameColumn, AddressColumn, VersionColumn, CapabilitiesColumn, LastSeenColumn, StateColumn };

const Json& member_or_empty(const Json& obj, const char* key)
{
    static const Json empty = Json::object();
    return obj.is_object() && obj.contains(key) ? obj.at(key) : empty;
}

} // namespace

TCPMonitorWindow::TCPMonitorWindow(QWidget* parent) : TCPMonitorWindow(load_tcp_settings(), {}, parent) {}

TCPMonitorWindow::TCPMonitorWindow(const Json& settings, TCPServerWorkerOptions options, QWidget* parent)
    : QMainWindow(parent)
{
    qRegisterMetaType<tarnwick::Json>("tarnwick::Json");
    setWindowTitle(QStringLiteral("Tarnwick Monitor TCP"));
    // The console's own icon, beside the program when installed and in the source tree otherwise.
    const QString icon = program_dir() + QStringLiteral("/assets/icons/tarnwick-monitor.svg");
    if (QFileInfo::exists(icon))
        setWindowIcon(QIcon(icon));
    resize(980, 620);

    server_thread_ = new TCPServerThread(
        text_of(settings, "host").toStdString(), static_cast<int>(whole_number_or(settings, "port", 9001)),
        static_cast<int>(whole_number_or(settings, "discovery_port", 9002)),
        text_of(settings, "auth_token").toStdString(), "", "", std::move(options), this);

    build_widgets();
    connect_worker();
    server_thread_->start();
}

TCPMonitorWindow::~TCPMonitorWindow()
{
    // The thread is a child; it must be stopped before its worker's signals lose their receiver.
    if (!stopped_)
        server_thread_->stop();
}

void TCPMonitorWindow::build_widgets()
{
    auto* central = new QWidget(this);
    auto* title = new QLabel(QStringLiteral("Tarnwick Monitor TCP"), central);
    title->setObjectName(QStringLiteral("titleLabel"));
    QFont title_font = title->font();
    title_font.setPixelSize(20);
    title_font.setBold(true);
    title->setFont(title_font);

    target_input = new QLineEdit(central);
    target_input->setObjectName(QStringLiteral("target_input"));
    target_input->setPlaceholderText(QStringLiteral("Target PC or ALL"));
    status_btn = new QPushButton(QStringLiteral("Status"), central);
    lock_btn = new QPushButton(QStringLiteral("Lock"), central);
    unlock_btn = new QPushButton(QStringLiteral("Unlock"), central);
    start_btn = new QPushButton(QStringLiteral("Start"), central);
    stop_btn = new QPushButton(QStringLiteral("Stop"), central);
    auto* command_row = new QHBoxLayout;
    command_row->addWidget(target_input, 1);
    for (QPushButton* button : {status_btn, lock_btn, unlock_btn, start_btn, stop_btn})
        command_row->addWidget(button);

    devices = new QTableWidget(0, 6, central);
    devices->setObjectName(QStringLiteral("devices"));
    devices->setHorizontalHeaderLabels({QStringLiteral("PC Name"), QStringLiteral("Address"), QStringLiteral("Version"),
                                        QStringLiteral("Capabilities"), QStringLiteral("Last Seen"),
                                        QStringLiteral("State")});
    devices->horizontalHeader()->setSectionResizeMode(QHeaderView::Stretch);
    devices->setSelectionBehavior(QAbstractItemView::SelectRows);
    devices->setEditTriggers(QAbstractItemView::NoEditTriggers);

    log = new QPlainTextEdit(central);
    log->setObjectName(QStringLiteral("log"));
    log->setReadOnly(true);
    log->setMaximumBlockCount(kTcpMonitorLogLines);

    auto* layout = new QVBoxLayout(central);
    layout->addWidget(title);
    layout->addLayout(command_row);
    layout->addWidget(devices, 1);
    layout->addWidget(log);
    setCentralWidget(central);

    connect(status_btn, &QPushButton::clicked, this, [this] { emit get_status_requested(target()); });
    connect(lock_btn, &QPushButton::clicked, this,
            [this] { emit lock_requested(target(), kRemoteLockTitle, kRemoteLockMessage, kRemoteLockReason, false); });
    connect(unlock_btn, &QPushButton::clicked, this, [this] { emit unlock_requested(target()); });
    connect(start_btn, &QPushButton::clicked, this, [this] { emit start_requested(target()); });
    connect(stop_btn, &QPushButton::clicked, this, [this] { emit stop_requested(target()); });
    connect(devices, &QTableWidget::itemSelectionChanged, this, &TCPMonitorWindow::copy_selected_pc);
}

void TCPMonitorWindow::connect_worker()
{
    TCPServerWorker* worker = server_thread_->worker();
    // The worker reports from the server's threads: everything reaches the window queued.
    const auto queued = Qt::QueuedConnection;
    connect(
        worker, &TransportWorker::started, this, [this](const Json& info) { append_log(server_started_line(info)); },
        queued);
    connect(
        worker, &TransportWorker::stopped, this,
        [this](const Json&) { append_log(QStringLiteral("TCP server stopped")); }, queued);
    connect(
        worker, &TransportWorker::error, this,
        [this](const QString& text) { append_log(QStringLiteral("ERROR: ") + text); }, queued);
    connect(
        worker, &TCPServerWorker::client_connected, this,
        [this](const Json& summary) { append_log(QStringLiteral("Connected: ") + text_of(summary, "address")); },
        queued);
    connect(
        worker, &TransportWorker::client_identified, this, [this](const Json& summary) { identify(summary); }, queued);
    connect(
        worker, &TransportWorker::client_disconnected, this,
        [this](const Json& summary) {
            const QString key = agent_row_key(summary);
            const QString connection = text_of(summary, "connection_id");
            if (row_of_connection_.value(connection) == key)
                row_of_connection_.remove(connection);
            went_offline(key);
            append_log(QStringLiteral("Disconnected: ") + key);
        },
        queued);
    connect(
        worker, &TransportWorker::status_received, this,
        [this](const Json& payload) {
            const Json& summary = member_or_empty(payload, "client");
            identify(summary);
            const Json& state = member_or_empty(member_or_empty(payload, "message"), "state");
            set_cell(rows_by_pc.value(agent_row_key(summary)), StateColumn, agent_state_summary(state));
            append_log(status_line(payload));
        },
        queued);
    connect(
        worker, &TransportWorker::reply_received, this,
        [this](const Json& payload) { append_log(reply_line(payload)); }, queued);
    connect(
        worker, &TransportWorker::event_received, this,
        [this](const Json& payload) { append_log(event_line(payload)); }, queued);
    connect(
        worker, &TransportWorker::heartbeat_received, this,
        [this](const Json& payload) { touch(member_or_empty(payload, "client")); }, queued);
    connect(
        worker, &TransportWorker::command_sent, this, [this](const Json& record) { append_log(command_line(record)); },
        queued);

    // The requests reach the worker's slots queued, so commands go out on the server thread.
    connect(this, &TCPMonitorWindow::get_status_requested, worker, &TCPServerWorker::send_get_status, queued);
    connect(this, &TCPMonitorWindow::lock_requested, worker, &TCPServerWorker::send_lock_screen, queued);
    connect(this, &TCPMonitorWindow::unlock_requested, worker, &TCPServerWorker::send_unlock_screen, queued);
    connect(this, &TCPMonitorWindow::start_requested, worker, &TCPServerWorker::send_start_all, queued);
    connect(this, &TCPMonitorWindow::stop_requested, worker, &TCPServerWorker::send_stop_all, queued);
}

QString TCPMonitorWindow::target() const
{
    return command_target(target_input->text());
}

void TCPMonitorWindow::append_log(const QString& line)
{
    log->appendPlainText(line);
}

void TCPMonitorWindow::set_cell(int row, int column, const QString& text)
{
    auto* item = new QTableWidgetItem(text);
    if (column == StateColumn)
        item->setTextAlignment(Qt::AlignCenter);
    devices->setItem(row, column, item);
}

void TCPMonitorWindow::set_max_rows(int rows)
{
    max_rows_ = std::max(rows, 1);
}

void TCPMonitorWindow::went_offline(const QString& key)
{
    if (!rows_by_pc.contains(key))
        return;
    set_cell(rows_by_pc.value(key), StateColumn, QStringLiteral("Offline"));
    RowState& state = row_states_[key];
    state.connection_id.clear();
    if (!state.offline_since)
        state.offline_since = next_offline_++;
}

void TCPMonitorWindow::make_room_for_one()
{
    if (devices->rowCount() < max_rows_)
        return;
    QString oldest;
    quint64 since = 0;
    for (auto it = row_states_.cbegin(); it != row_states_.cend(); ++it)
        if (it->offline_since && (!since || it->offline_since < since)) {
            since = it->offline_since;
            oldest = it.key();
        }
    if (!since)
        return; // every row is online: their connections are bounded by the server
    const int row = rows_by_pc.value(oldest);
    devices->removeRow(row);
    rows_by_pc.remove(oldest);
    row_states_.remove(oldest);
    for (auto it = rows_by_pc.begin(); it != rows_by_pc.end(); ++it)
        if (it.value() > row)
            --it.value();
}

void TCPMonitorWindow::identify(const Json& summary)
{
    const QString key = agent_row_key(summary);
    const QString connection = text_of(summary, "connection_id");
    // A connection that says hello under another name leaves its earlier row.
    const QString earlier = row_of_connection_.value(connection, key);
    if (earlier != key && row_states_.value(earlier).connection_id == connection)
        went_offline(earlier);
    if (!rows_by_pc.contains(key)) {
        make_room_for_one();
        const int row = devices->rowCount();
        devices->insertRow(row);
        rows_by_pc.insert(key, row);
    }
    RowState& state = row_states_[key];
    state.connection_id = connection;
    state.offline_since = 0;
    if (!connection.isEmpty())
        row_of_connection_.insert(connection, key);
    const int row = rows_by_pc.value(key);
    const QStringList cells = agent_row_cells(summary);
    for (int column = 0; column < cells.size(); ++column)
        set_cell(row, column, cells.at(column));
    append_log(QStringLiteral("Identified: ") + key);
}

void TCPMonitorWindow::touch(const Json& summary)
{
    const QString key = agent_row_key(summary);
    if (!rows_by_pc.contains(key)) {
        identify(summary);
        return;
    }
    set_cell(rows_by_pc.value(key), LastSeenColumn, text_of(summary, "last_seen_at"));
}

void TCPMonitorWindow::copy_selected_pc()
{
    const QList<QTableWidgetItem*> selected = devices->selectedItems();
    if (selected.isEmpty())
        return;
    if (QTableWidgetItem* name = devices->item(selected.first()->row(), PcNameColumn))
        target_input->setText(name->text());
}

void TCPMonitorWindow::closeEvent(QCloseEvent* event)
{
    if (!stopped_) {
        server_thread_->stop();
        stopped_ = true;
    }
    QMainWindow::closeEvent(event);
}

} // namespace tarnwick::monitor
