#pragma once

#include <QObject>

#include <atomic>
#include <chrono>
#include <functional>
#include <memory>
#include <mutex>
#include <string>
#include <vector>

#include "agent/core/app_worker_interface.h"
#include "agent/workers/policy_worker_thread.h"
#include "platform/processes.h"
#include "protocol/json.h"

namespace tarnwick::agent {

// Looks through the running processes at every pass and reports each one on the block list while
// reporting is on. It never ends a process itself: the controller does, on its report.
class UAPP : public QObject, public AppWorkerInterface {
    Q_OBJECT

public:
    using ProcessSource = std::function<std::vector<platform::ProcessInfo>()>;
    static constexpr std::chrono::milliseconds DEFAULT_INTERVAL{5000};
    static constexpr std::chrono::milliseconds STOP_WAIT{6000};

    // `settings` is the application block settings {app_list, active}. An empty source reads the
    // system's process list.
    explicit UAPP(const Json& settings, ProcessSource processes = {},
                  std::chrono::milliseconds interval = DEFAULT_INTERVAL, QObject* parent = nullptr);
    ~UAPP() override;

    void on() override;
    void off() override;
    bool isRunning() const override;
    bool enabled() const override;
    std::vector<std::string> app_list() const override;
    void set_block_list(const Json& apps) override;

    // Starts the thread that runs `run`; once stopped, the worker does not start again.
    void start();
    // The thread body: passes until `stop`.
    void run();
    // Ends the thread, cutting its pause short, and waits for it up to STOP_WAIT.
    void stop();

    // One pass: the reports (while enabled), then the heartbeat.
    void scan_once();

signals:
    void blocked_app_started(const tarnwick::Json& report);
    void heartbeat(const tarnwick::Json& report);
    void running(const tarnwick::Json& report);
    void updated(const tarnwick::Json& report);
    void no_blocked_apps(const tarnwick::Json& report);
    // Kept for listeners of the older worker; nothing emits it.
    void active_app(const tarnwick::Json& report);

private:
    std::shared_ptr<const std::vector<std::string>> block_list() const;

    ProcessSource processes_;
    const std::chrono::milliseconds interval_;
    std::atomic<bool> enabled_{false};
    std::atomic<bool> running_{false};
    std::atomic<bool> stopped_{false};
    StopEvent stop_event_;
    mutable std::mutex list_mutex_;
    std::shared_ptr<const std::vector<std::string>> app_list_;
    PolicyWorkerThread thread_;
};

} // namespace tarnwick::agent
