#pragma once

// A small window of its own for connect mode, where the agents dial in: it runs the connect-mode
// server with its discovery responder, lists every agent that identifies itself with its last
// state, logs the traffic and sends five commands to one PC or to all.

#include <QHash>
#include <QLineEdit>
#include <QMainWindow>
#include <QPlainTextEdit>
#include <QPushButton>
#include <QTableWidget>

#include "protocol/json.h"
#include "server/core/tcp_server_worker.h"

namespace tarnwick::monitor {

class TCPServerThread;

// Rows of the agent table. Agents name their rows, so past the bound a new row makes the table
// drop the row that has been offline longest; online rows stay.
inline constexpr int MAX_AGENT_ROWS = 1000;

class TCPMonitorWindow : public QMainWindow {
    Q_OBJECT
public:
    // Reads the monitor TCP settings from the console store; throws SettingsError for a bad port.
    explicit TCPMonitorWindow(QWidget* parent = nullptr);
    // The same over given settings (`host`, `port`, `discovery_port`, `auth_token`).
    explicit TCPMonitorWindow(const Json& settings, TCPServerWorkerOptions options = {}, QWidget* parent = nullptr);
    ~TCPMonitorWindow() override;

    TCPServerThread* server_thread() const { return server_thread_; }
    QString target() const;
    void append_log(const QString& line);
    void set_max_rows(int rows);

    QLineEdit* target_input;
    QPushButton* status_btn;
    QPushButton* lock_btn;
    QPushButton* unlock_btn;
    QPushButton* start_btn;
    QPushButton* stop_btn;
    QTableWidget* devices;
    QPlainTextEdit* log;
    QHash<QString, int> rows_by_pc;

signals:
    void get_status_requested(const QString& target);
    void lock_requested(const QString& target, const QString& title, const QString& message, const QString& reason,
                        bool password_required);
    void unlock_requested(const QString& target);
    void start_requested(const QString& target);
    void stop_requested(const QString& target);

protected:
    void closeEvent(QCloseEvent* event) override;

private:
    void build_widgets();
    void connect_worker();
    void identify(const Json& summary);
    void touch(const Json& summary);
    void set_cell(int row, int column, const QString& text);
    void copy_selected_pc();
    void went_offline(const QString& key);
    void make_room_for_one();

    // What the table needs to know of each row beyond its cells.
    struct RowState {
        QString connection_id;     // the connection that identified it last, "" once offline
        quint64 offline_since = 0; // order of going offline; 0 while online
    };

    TCPServerThread* server_thread_ = nullptr;
    bool stopped_ = false;
    int max_rows_ = MAX_AGENT_ROWS;
    QHash<QString, RowState> row_states_;
    QHash<QString, QString> row_of_connection_; // connection id -> row key
    quint64 next_offline_ = 1;
};

} // namespace tarnwick::monitor
