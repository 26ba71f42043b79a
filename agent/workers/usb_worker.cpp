#include "agent/workers/usb_worker.h"

#include "agent/core/command_params.h"
#include "protocol/json_access.h"

namespace tarnwick::agent {
namespace {

double unix_seconds_now()
{
    using namespace std::chrono;
    return duration_cast<duration<double>>(system_clock::now().time_since_epoch()).count();
}

Json drive_report(const char* source, const std::string& drive)
{
    return Json{{"source", source}, {"drive", drive}};
}

} // namespace

UUSB::UUSB(const Json& settings, std::unique_ptr<platform::RemovableVolumes> volumes,
           std::unique_ptr<platform::VolumeChangeSource> changes, std::chrono::milliseconds poll_interval,
           QObject* parent)
    : QObject(parent), volumes_(volumes ? std::move(volumes) : platform::make_removable_volumes()),
      changes_(changes ? std::move(changes) : platform::make_volume_change_source()), poll_interval_(poll_interval)
{
    const Json* active = protocol::find_member(settings, "active");
    activated_ = active && as_bool(*active);
}

UUSB::~UUSB()
{
    stop();
    poll_thread_.join();
    event_thread_.join();
}

void UUSB::on()
{
    activated_ = true;
}

void UUSB::off()
{
    activated_ = false;
}

bool UUSB::isRunning() const
{
    return event_thread_.running() || poll_thread_.running();
}

bool UUSB::activated() const
{
    return activated_;
}

std::vector<std::string> UUSB::known_drives() const
{
    std::lock_guard lock(known_mutex_);
    return {known_.begin(), known_.end()};
}

void UUSB::start()
{
    if (stopped_)
        return;
    event_thread_.start("usb-events", [this] { run(); });
}

void UUSB::run()
{
    if (stopped_)
        return;
    running_ = true;
    {
        // Drives already present are never reported as inserted.
        std::lock_guard lock(known_mutex_);
        try {
            if (auto present = volumes_->list())
                known_.insert(present->begin(), present->end());
        } catch (const std::exception& e) {
            report_error("POLL_ERR", e.what());
        }
    }
    try {
        poll_thread_.start("usb-poll", [this] { poll_loop(); });
    } catch (const std::exception& e) {
        report_error("POLL_ERR", e.what());
    }
    std::string failure;
    try {
        failure = changes_->run([this](const platform::VolumeChange& change) { handle_change(change); });
    } catch (const std::exception& e) {
        failure = e.what();
    }
    // Without notices the poll alone reports.
    if (!failure.empty() && !stopped_)
        report_error("CLASS_REG_FAIL", failure);
}

void UUSB::handle_change(const platform::VolumeChange& change)
{
    const bool arrival = change.kind == platform::VolumeChange::Kind::arrival;
    try {
        std::lock_guard lock(known_mutex_);
        for (const std::string& drive : change.drives) {
            const bool known = known_.count(drive) > 0;
            if (arrival) {
                // A volume that is not removable (a USB hard disk) never becomes known.
                if (known || !volumes_->is_removable(drive))
                    continue;
                known_.insert(drive);
                if (activated_)
                    emit inserted(drive_report("event", drive));
            } else {
                // A drive that is still attached is not reported removed: that would lift its lock.
                if (!known || volumes_->is_removable(drive))
                    continue;
                known_.erase(drive);
                emit removed(drive_report("event", drive));
            }
        }
    } catch (const std::exception& e) {
        report_error("WIN_PROC_ERR", e.what());
    }
}

int UUSB::poll_once()
{
    try {
        // The list is read under the lock too, so a notice handled meanwhile cannot be undone by a
        // list read before it.
        std::lock_guard lock(known_mutex_);
        const auto drives = volumes_->list();
        if (!drives) {
            // An unreadable list says nothing about the drives: the known ones stay known.
            report_error("POLL_ERR", "The removable drive list could not be read");
            return 0;
        }
        const std::set<std::string> present(drives->begin(), drives->end());
        const bool reporting = activated_;
        for (const std::string& drive : present) {
            if (known_.insert(drive).second && reporting)
                emit inserted(drive_report("polling", drive));
        }
        for (auto it = known_.begin(); it != known_.end();) {
            if (present.count(*it)) {
                ++it;
                continue;
            }
            const std::string drive = *it;
            it = known_.erase(it);
            emit removed(drive_report("polling", drive));
        }
        if (reporting) {
            const double now = unix_seconds_now();
            for (const std::string& drive : present)
                emit presence_update(Json{{"drive", drive}, {"status", "present"}, {"timestamp", now}});
        }
        return static_cast<int>(present.size());
    } catch (const std::exception& e) {
        report_error("POLL_ERR", e.what());
        return 0;
    }
}

void UUSB::poll_loop()
{
    while (running_ && !stopped_) {
        const int count = poll_once();
        if (stop_event_.wait_for(poll_interval_))
            break;
        emit heartbeat(Json{{"data", activated_.load()}, {"drive_count", count}});
    }
}

void UUSB::report_error(const char* evt, const std::string& message)
{
    emit error_occurred(Json{{"evt", evt}, {"msg", message}});
}

void UUSB::stop()
{
    stopped_ = true;
    running_ = false;
    stop_event_.set();
    changes_->stop();
    poll_thread_.wait(POLL_STOP_WAIT);
    event_thread_.wait(STOP_WAIT);
}

} // namespace tarnwick::agent
