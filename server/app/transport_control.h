#pragma once

// The console's control of its transport: building a fresh client thread from the TCP settings,
// applying changed settings (saved first, then a fresh thread that knows every discovered device),
// the CONNECT/DISCONNECT toggle and the automatic start. The widgets it touches are reached
// through hooks that the window fills. The TCP settings record is the caller's: the window reads
// it everywhere, so the control reads and replaces it in place.

#include <functional>
#include <memory>
#include <string>
#include <vector>

#include "protocol/json.h"
#include "server/app/console_services.h"
#include "server/core/transport_thread.h"

namespace tarnwick::monitor {

class OperationBanner;
class TransportBinding;

struct TransportControlHooks {
    // Stores the settings and returns the cleaned record; throws when they cannot be saved.
    std::function<Json(const Json& settings)> save_tcp_settings;
    // Refills the connection page's fields.
    std::function<void(const Json& settings)> apply_connection_fields;
    // The window's save of its persistent settings (which applies the connection page's fields);
    // a failure is logged and the connect goes on.
    std::function<void()> save_persistent_settings;
    // The connection page's state ("connecting", ...) with a detail.
    std::function<void(const std::string& state, const std::string& detail)> set_connection_state;
    // The window goes online or offline.
    std::function<void(bool online)> update_status;
    // Every discovered device, in order.
    std::function<std::vector<Json>()> discovered_devices;
    // A fresh, not started transport thread for the settings; a TCPClientThread when unset.
    std::function<std::unique_ptr<TransportThread>(const Json& settings)> make_thread;
};

class TransportControl {
public:
    TransportControl(TransportBinding& binding, OperationBanner& banner, ActivityLog& log, Prompter& prompter,
                     TransportControlHooks hooks, Json& tcp_settings);

    const Json& tcp_settings() const { return tcp_settings_; }
    // Replaces settings without saving, as the preferences do for their keys.
    void set_tcp_settings(Json settings) { tcp_settings_ = std::move(settings); }

    // A fresh thread built with the token, monitor id and monitor name of the settings.
    void configure_tcp_client_thread();
    // False (and the old thread left in place, stopped) when the save fails. The scan values of
    // the preferences (agent_port, scan_timeout_ms) are kept when the save does not return them.
    bool apply_tcp_settings(const Json& settings, bool restart = true);
    void toggle_conn();
    void auto_connect_tcp();

    std::string server_status_text() const;

private:
    TransportBinding& binding_;
    OperationBanner& banner_;
    ActivityLog& log_;
    Prompter& prompter_;
    TransportControlHooks hooks_;
    Json& tcp_settings_;
};

} // namespace tarnwick::monitor
