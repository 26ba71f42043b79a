#include "server/app/transport_control.h"

#include <exception>

#include "protocol/json_access.h"
#include "server/app/inbound_traffic.h"
#include "server/app/operation_tracker.h"
#include "server/app/transport_binding.h"
#include "server/app/value_rules.h"
#include "server/core/tcp_client_thread.h"

namespace tarnwick::monitor {

TransportControl::TransportControl(TransportBinding& binding, OperationBanner& banner, ActivityLog& log,
                                   Prompter& prompter, TransportControlHooks hooks, Json& tcp_settings)
    : binding_(binding), banner_(banner), log_(log), prompter_(prompter), hooks_(std::move(hooks)),
      tcp_settings_(tcp_settings)
{
    if (!tcp_settings_.is_object())
        tcp_settings_ = Json::object();
}

std::string TransportControl::server_status_text() const
{
    return InboundTraffic::server_status_text(tcp_settings_);
}

void TransportControl::configure_tcp_client_thread()
{
    std::unique_ptr<TransportThread> fresh;
    if (hooks_.make_thread)
        fresh = hooks_.make_thread(tcp_settings_);
    else
        fresh = std::make_unique<TCPClientThread>(text_of(tcp_settings_, "auth_token").toStdString(),
                                                  text_of(tcp_settings_, "monitor_id").toStdString(),
                                                  text_of(tcp_settings_, "monitor_name").toStdString());
    binding_.replace(std::move(fresh));
}

bool TransportControl::apply_tcp_settings(const Json& settings, bool restart)
{
    const bool was_running = binding_.is_running();
    if (was_running) {
        binding_.stop();
        // The stopped worker's own notice is dropped once its thread is replaced, so the window
        // goes offline here.
        if (hooks_.update_status)
            hooks_.update_status(false);
    }

    Json to_save = settings.is_object() ? settings : Json::object();
    for (const char* key : {"monitor_id", "monitor_name"}) {
        if (const Json* current = protocol::find_member(tcp_settings_, key))
            to_save[key] = *current;
        else
            to_save.erase(key);
    }
    Json saved;
    try {
        saved = hooks_.save_tcp_settings ? hooks_.save_tcp_settings(to_save) : to_save;
    } catch (const std::exception& e) {
        log_.append_log(std::string("TCP settings save failed: ") + e.what());
        prompter_.warning("TCP Settings", std::string("Could not save TCP settings:\n") + e.what());
        return false;
    }
    if (!saved.is_object())
        saved = Json::object();
    // The scan values come from the preferences; a connection save does not drop them.
    for (const char* key : {"agent_port", "scan_timeout_ms"})
        if (!saved.contains(key))
            if (const Json* current = protocol::find_member(tcp_settings_, key))
                saved[key] = *current;
    tcp_settings_ = std::move(saved);
    if (hooks_.apply_connection_fields)
        hooks_.apply_connection_fields(tcp_settings_);

    configure_tcp_client_thread();
    if (auto* client = dynamic_cast<TCPClientWorker*>(binding_.worker()); client && hooks_.discovered_devices)
        for (const auto& device : hooks_.discovered_devices())
            client->add_device(device);

    if (restart && was_running)
        binding_.start();
    return true;
}

void TransportControl::toggle_conn()
{
    if (!binding_.is_running()) {
        banner_.show_operation("Starting TCP connections...", server_status_text(), "info", 0);
        if (hooks_.save_persistent_settings) {
            try {
                hooks_.save_persistent_settings();
            } catch (const std::exception& e) {
                log_.append_log(std::string("Settings save failed: ") + e.what());
            }
        }
        if (hooks_.set_connection_state)
            hooks_.set_connection_state("connecting", text_of(tcp_settings_, "host").toStdString());
        binding_.start();
        return;
    }
    banner_.show_operation("Stopping TCP connections...", "Disconnecting monitor transport.", "warning", 0);
    binding_.stop();
    if (hooks_.update_status)
        hooks_.update_status(false);
}

void TransportControl::auto_connect_tcp()
{
    if (binding_.is_running())
        return;
    log_.append_log("Starting outbound TCP connections...");
    banner_.show_operation("Starting TCP connections...", "Auto-starting monitor transport.", "info", 0);
    toggle_conn();
}

} // namespace tarnwick::monitor
