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

    TCPServerThread* server_thread_ = nullptr;
    bool stopped_ = false;
};

} // namespace tarnwick::monitor
