#include "agent/core/update_power_commands.h"

#include <QDebug>
#include <QString>
#include <QUrl>

#include <exception>
#include <optional>

#include "agent/core/command_catalogue.h"
#include "agent/core/command_params.h"
#include "agent/core/log_category.h"
#include "protocol/json_access.h"
#include "protocol/json_text.h"

namespace tarnwick::agent {

using protocol::find_member;

namespace {

constexpr const char* NO_DATABASE = "Agent config database is not available";
constexpr const char* NO_UPDATER = "Updater is not configured";

Json object_params(const Json& params)
{
    return params.is_object() ? params : Json::object();
}

// Whole https address with a host.
bool is_https_address(const std::string& text)
{
    const QUrl url(QString::fromStdString(text), QUrl::StrictMode);
    return url.isValid() && url.scheme().compare(QLatin1String("https"), Qt::CaseInsensitive) == 0 &&
           !url.host().isEmpty();
}

// The result with the offer's keys appended to it and to its update status.
Json with_offer(Json result, Json status, const Json& offer)
{
    for (auto it = offer.begin(); it != offer.end(); ++it) {
        result[it.key()] = it.value();
        status[it.key()] = it.value();
    }
    result["update_status"] = std::move(status);
    return result;
}

} // namespace

UpdatePowerCommands::UpdatePowerCommands(ControllerContext& context, UpdaterInterface* updater,
                                         AgentConfigDatabase* cfgsql)
    : context_(context), updater_(updater), cfgsql_(cfgsql)
{
}

void UpdatePowerCommands::add_handlers(HandlerTable& table)
{
    using Method = Json (UpdatePowerCommands::*)(const Json&);
    const std::pair<const char*, Method> methods[] = {
        {"check_update", &UpdatePowerCommands::check_update},
        {"install_update", &UpdatePowerCommands::install_update},
        {"set_update_config", &UpdatePowerCommands::set_update_config},
        {"set_admin_password", &UpdatePowerCommands::set_admin_password},
        {"set_start_with_windows", &UpdatePowerCommands::set_start_with_windows},
        {"reboot", &UpdatePowerCommands::reboot},
        {"shutdown", &UpdatePowerCommands::shutdown},
    };
    for (const auto& [key, method] : methods)
        table.emplace(key, [this, method](const Json& params) { return (this->*method)(params); });
}

Json UpdatePowerCommands::latest_update_status() const
{
    std::lock_guard<std::mutex> guard(status_mutex_);
    return latest_update_status_;
}

// ---- Updates.

void UpdatePowerCommands::publish_update_event(const std::string& status, const Json& data)
{
    Json record = data.is_object() ? data : Json::object();
    if (data.is_string())
        record["message"] = data;
    record["status"] = status;
    {
        std::lock_guard<std::mutex> guard(status_mutex_);
        latest_update_status_ = record;
    }
    context_.send_event(update_event_name(status), record);
}

Json UpdatePowerCommands::check_update(const Json&)
{
    if (!updater_)
        return Json{{"available", false}, {"message", NO_UPDATER}};
    try {
        const std::optional<Json> offer = updater_->check_once();
        if (!offer || !offer->is_object()) {
            const std::string version = updater_->version();
            return Json{{"available", false},
                        {"version", version},
                        {"update_status", Json{{"status", "complete"}, {"available", false}, {"version", version}}}};
        }
        Json result{{"available", true}};
        Json status{{"status", "available"}, {"available", true}};
        return with_offer(std::move(result), std::move(status), *offer);
    } catch (const std::exception& e) {
        const std::string text = e.what();
        publish_update_event("error", Json{{"message", text}});
        return Json{{"available", false},
                    {"error", text},
                    {"update_status", Json{{"status", "error"}, {"available", false}, {"message", text}}}};
    }
}

Json UpdatePowerCommands::install_update(const Json&)
{
    if (!updater_)
        return Json{{"started", false}, {"message", NO_UPDATER}};
    try {
        const std::optional<Json> offer = updater_->check_once();
        if (!offer || !offer->is_object()) {
            const std::string version = updater_->version();
            return Json{{"started", false},
                        {"available", false},
                        {"version", version},
                        {"update_status", Json{{"status", "complete"}, {"available", false}, {"version", version}}}};
        }
        publish_update_event("installing", *offer);
        updater_->install_update(*offer);
        Json result{{"started", true}, {"available", true}};
        Json status{{"status", "installing"}, {"started", true}, {"available", true}};
        return with_offer(std::move(result), std::move(status), *offer);
    } catch (const std::exception& e) {
        const std::string text = e.what();
        publish_update_event("error", Json{{"message", text}});
        return Json{{"started", false},
                    {"error", text},
                    {"update_status", Json{{"status", "error"}, {"started", false}, {"message", text}}}};
    }
}

Json UpdatePowerCommands::set_update_config(const Json& raw)
{
    if (!cfgsql_)
        return Json{{"updated", false}, {"message", NO_DATABASE}};
    const Json params = object_params(raw);
    Json changes = Json::object();

    for (const char* key : {"version_url", "app_url"}) {
        const Json* v = find_member(params, key);
        if (!v || v->is_null())
            continue;
        const std::string address = trimmed(protocol::as_text(*v));
        if (address.empty())
            continue;
        if (!is_https_address(address))
            throw CommandError(std::string(key) + " must be an https address with a host");
        changes[key] = address;
    }

    const Json* check = find_member(params, "check_interval");
    const Json* upd = find_member(params, "upd_interval");
    if (check || upd) {
        Json chosen = 0;
        if (check && protocol::truthy(*check))
            chosen = *check;
        else if (upd && protocol::truthy(*upd))
            chosen = *upd;
        const auto seconds = to_whole_number(chosen);
        if (!seconds)
            throw CommandError("check_interval must be a whole number of seconds, not " +
                               protocol::to_wire_text(chosen).substr(0, 80));
        if (*seconds < 60)
            throw CommandError("check_interval must be at least 60 seconds");
        changes["check_interval"] = *seconds;
        changes["upd_interval"] = *seconds;
    }

    const std::pair<const char*, const char*> flags[] = {{"auto_update", "auto_update"},
                                                         {"auto_update_install", "auto_update_install"},
                                                         {"silent", "auto_update_silent"},
                                                         {"auto_update_silent", "auto_update_silent"}};
    for (const auto& [given, stored] : flags)
        if (const Json* v = find_member(params, given))
            changes[stored] = protocol::truthy(*v);

    if (changes.empty())
        return Json{{"updated", false}, {"message", "No updater values provided"}};

    bool stored = true;
    for (auto it = changes.begin(); it != changes.end(); ++it)
        stored = cfgsql_->try_set_app(it.key(), it.value()) && stored;
    // Settings the database did not keep would be lost at the next start: not reported as applied.
    if (!stored)
        return Json{{"updated", false}, {"message", "The update settings could not be stored"}};

    if (updater_) {
        updater_->update_config(changes);
        const bool enabled = updater_->enabled();
        const bool running = updater_->isRunning();
        if (enabled && !running)
            updater_->start();
        else if (!enabled && running)
            updater_->stop();
    }

    publish_update_event("config_updated", changes);
    Json status{{"status", "config_updated"}};
    for (auto it = changes.begin(); it != changes.end(); ++it)
        status[it.key()] = it.value();
    return Json{{"updated", true}, {"update_config", changes}, {"update_status", std::move(status)}};
}

// ---- Admin password and start with Windows.

Json UpdatePowerCommands::set_admin_password(const Json& raw)
{
    if (!cfgsql_)
        return Json{{"updated", false}, {"message", NO_DATABASE}};
    const std::string password = trimmed(text_param(object_params(raw), "password"));
    if (password.empty())
        throw CommandError("Admin password is required");
    // Only the salted hash is kept; the clear text goes nowhere else.
    if (!cfgsql_->try_set_app("admin_password", context_.policy().hash_password(password)))
        return Json{{"updated", false}, {"message", "Admin password could not be stored"}};
    return Json{{"updated", true}};
}

Json UpdatePowerCommands::set_start_with_windows(const Json& raw)
{
    const bool enabled = lenient_flag(object_params(raw), "enabled", false);
    const bool updated = context_.policy().set_start_with_windows(enabled, "Tarnwick TCP Agent");
    if (cfgsql_)
        cfgsql_->set_app("start_with_windows", enabled);
    return Json{{"updated", updated}, {"start_with_windows", enabled}};
}

// ---- Power.

std::int64_t UpdatePowerCommands::power_delay_seconds(const Json& params)
{
    return clamp_number(number_param(object_params(params), "delay_seconds", 15, false), 10, 300);
}

Json UpdatePowerCommands::schedule_power(platform::PowerAction action, const Json& raw)
{
    const std::int64_t delay = power_delay_seconds(raw);
    const int seconds = static_cast<int>(delay);
    const PolicyServices& policy = context_.policy();
    const platform::PowerCommand command = policy.windows_power_form ? platform::windows_power_command(action, seconds)
                                                                     : platform::posix_power_command(action, seconds);
    bool started = false;
    try {
        started = policy.launch_power_command && policy.launch_power_command(command);
    } catch (const std::exception& e) {
        qCWarning(lc_agent_core, "Power command not started: %s", e.what());
    }
    if (!started)
        throw CommandError(action == platform::PowerAction::reboot ? "The restart command could not be started"
                                                                   : "The shutdown command could not be started");
    return Json{{"scheduled", true}, {"delay_seconds", delay}};
}

Json UpdatePowerCommands::reboot(const Json& params)
{
    return schedule_power(platform::PowerAction::reboot, params);
}

Json UpdatePowerCommands::shutdown(const Json& params)
{
    return schedule_power(platform::PowerAction::shutdown, params);
}

} // namespace tarnwick::agent
