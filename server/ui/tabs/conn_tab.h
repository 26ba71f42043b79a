#pragma once

// The "Connection settings" page: bind host, agent TCP port, discovery UDP port and the shared
// agent token, the transport's state and its start/stop button. The token field is masked and
// the token is never written to a log.

#include <QString>
#include <QWidget>

#include "protocol/json.h"

class QLabel;
class QLineEdit;
class QProgressBar;
class QPushButton;

namespace tarnwick::monitor {

class ConnTab : public QWidget {
    Q_OBJECT

public:
    // Fills the form from the stored TCP settings.
    explicit ConnTab(QWidget* parent = nullptr);

    // "connecting", "connected", "offline" or any other state word, with an optional detail.
    void set_connection_state(const QString& state, const QString& detail = QString());
    // {host, port, discovery_port, auth_token} from the form.
    Json settings_dict() const;
    void apply_settings(const Json& settings);
    void save_settings();
    void load_settings();

    QLineEdit* host_input;
    QLineEdit* port_input;
    QLineEdit* discovery_port_input;
    QLineEdit* auth_token_input;
    QLabel* status_label;
    QProgressBar* progress;
    QPushButton* btn_save_settings;
    QPushButton* btn_connect;

signals:
    void settings_changed(const tarnwick::Json& settings);
};

// The label text of a transport state: "Connecting...", "Connected", "Offline", else the state's
// words capitalised; a non-empty detail follows after " - ".
QString connection_state_text(const QString& state, const QString& detail);

// A typed port: trimmed, a decimal whole number, else the fallback.
int port_from_text(const QString& text, int fallback);

} // namespace tarnwick::monitor
