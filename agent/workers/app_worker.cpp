#include "agent/workers/app_worker.h"

#include "agent/core/command_params.h"
#include "agent/workers/app_rules.h"
#include "agent/workers/log_category.h"
#include "protocol/json_access.h"

namespace tarnwick::agent {

UAPP::UAPP(const Json& settings, ProcessSource processes, std::chrono::milliseconds interval, QObject* parent)
    : QObject(parent), processes_(processes ? std::move(processes) : ProcessSource(&platform::list_processes)),
      interval_(interval)
{
    const Json* apps = protocol::find_member(settings, "app_list");
    app_list_ = std::make_shared<const std::vector<std::string>>(normalize_app_names(apps ? *apps : Json()));
    const Json* active = protocol::find_member(settings, "active");
    enabled_ = active && as_bool(*active);
}

UAPP::~UAPP()
{
    stop();
    thread_.join();
}

void UAPP::on()
{
    enabled_ = true;
}

void UAPP::off()
{
    enabled_ = false;
}

bool UAPP::isRunning() const
{
    return thread_.running();
}

bool UAPP::enabled() const
{
    return enabled_;
}

std::shared_ptr<const std::vector<std::string>> UAPP::block_list() const
{
    std::lock_guard lock(list_mutex_);
    return app_list_;
}

std::vector<std::string> UAPP::app_list() const
{
    return *block_list();
}

void UAPP::set_block_list(const Json& apps)
{
    // Built whole, then put in place, so a pass sees either the old list or the new one.
    auto fresh = std::make_shared<const std::vector<std::string>>(normalize_app_names(apps));
    {
        std::lock_guard lock(list_mutex_);
        app_list_ = fresh;
    }
    emit updated(Json{{"data", *fresh}});
}

void UAPP::start()
{
    if (stopped_)
        return;
    thread_.start("app-worker", [this] { run(); });
}

void UAPP::run()
{
    if (stopped_)
        return;
    running_ = true;
    emit running(Json{{"data", "running"}});
    while (running_) {
        scan_once();
        if (stop_event_.wait_for(interval_))
            break;
    }
}

void UAPP::scan_once()
{
    const bool reporting = enabled_;
    if (reporting) {
        const auto blocked = block_list();
        if (blocked->empty()) {
            emit no_blocked_apps(Json{{"data", "No apps"}});
        } else {
            std::vector<platform::ProcessInfo> list;
            try {
                list = processes_();
            } catch (const std::exception& e) {
                // One unreadable walk costs one pass; the next one tries again.
                qCWarning(lc_agent_workers, "Process list unreadable: %s", e.what());
            }
            for (const platform::ProcessInfo& process : list) {
                if (auto name = blocked_app_name(process.name, *blocked))
                    emit blocked_app_started(Json{{"pid", process.pid}, {"name", *name}});
            }
        }
    }
    emit heartbeat(Json{{"data", reporting}});
}

void UAPP::stop()
{
    stopped_ = true;
    running_ = false;
    stop_event_.set();
    thread_.wait(STOP_WAIT);
}

} // namespace tarnwick::agent
