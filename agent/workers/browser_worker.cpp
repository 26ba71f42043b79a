#include "agent/workers/browser_worker.h"

#include "agent/workers/browser_rules.h"
#include "agent/workers/log_category.h"

namespace tarnwick::agent {

UBROWSER::UBROWSER(const Json& rules, std::unique_ptr<platform::ActiveWindowReader> windows,
                   std::chrono::milliseconds interval, QObject* parent)
    : QObject(parent), windows_(windows ? std::move(windows) : platform::make_active_window_reader()),
      interval_(interval), config_(std::make_shared<const Json>(normalize_browser_config(rules)))
{
}

UBROWSER::~UBROWSER()
{
    stop();
    thread_.join();
}

void UBROWSER::on()
{
    enabled_ = true;
}

void UBROWSER::off()
{
    enabled_ = false;
}

bool UBROWSER::isRunning() const
{
    return thread_.running();
}

bool UBROWSER::enabled() const
{
    return enabled_;
}

std::shared_ptr<const Json> UBROWSER::rules() const
{
    std::lock_guard lock(config_mutex_);
    return config_;
}

Json UBROWSER::config() const
{
    return *rules();
}

void UBROWSER::update_config(const Json& changes)
{
    std::lock_guard lock(config_mutex_);
    Json merged = *config_;
    if (changes.is_object())
        for (auto it = changes.begin(); it != changes.end(); ++it)
            merged[it.key()] = it.value();
    // Replaced whole, so a pass sees every list either before or after the update.
    config_ = std::make_shared<const Json>(normalize_browser_config(merged));
}

bool UBROWSER::is_tab_blocked(const std::string& title) const
{
    return agent::is_tab_blocked(*rules(), title);
}

std::vector<std::string> UBROWSER::actions_for_tab(const std::string& title) const
{
    return agent::actions_for_tab(*rules(), title);
}

std::vector<std::string> UBROWSER::default_actions() const
{
    return agent::default_actions(*rules());
}

std::vector<std::string> UBROWSER::normalized_actions(const Json& actions)
{
    return agent::normalized_actions(actions);
}

bool UBROWSER::is_browser_process(const std::string& process_name) const
{
    return agent::is_browser_process(*rules(), process_name);
}

std::pair<std::uint64_t, std::string> UBROWSER::get_active_window_title()
{
    std::lock_guard lock(window_mutex_);
    try {
        platform::ActiveWindow w = windows_->active_window();
        return {w.handle, std::move(w.title)};
    } catch (const std::exception& e) {
        qCWarning(lc_agent_workers, "Foreground window unreadable: %s", e.what());
        return {0, {}};
    }
}

std::optional<std::string> UBROWSER::get_process_name_from_hwnd(std::uint64_t handle)
{
    std::lock_guard lock(window_mutex_);
    try {
        return windows_->process_name(handle);
    } catch (const std::exception& e) {
        qCWarning(lc_agent_workers, "Foreground process unreadable: %s", e.what());
        return std::nullopt;
    }
}

void UBROWSER::start()
{
    if (stopped_)
        return;
    thread_.start("browser-worker", [this] { run(); });
}

void UBROWSER::run()
{
    if (stopped_)
        return;
    running_ = true;
    while (running_) {
        check_once();
        if (stop_event_.wait_for(interval_))
            break;
    }
}

void UBROWSER::check_once()
{
    if (enabled_) {
        const auto [handle, title] = get_active_window_title();
        if (handle != 0) {
            const auto name = get_process_name_from_hwnd(handle);
            const auto document = rules();
            if (name && !name->empty() && agent::is_browser_process(*document, *name)) {
                emit tab_update(Json{{"data", title}});
                if (agent::is_tab_blocked(*document, title))
                    emit tab_blocked(Json{{"data", title}, {"actions", agent::actions_for_tab(*document, title)}});
            }
        }
    }
    emit heartbeat(Json{{"data", enabled_.load()}});
}

void UBROWSER::stop()
{
    stopped_ = true;
    running_ = false;
    stop_event_.set();
    thread_.wait(STOP_WAIT);
}

} // namespace tarnwick::agent
