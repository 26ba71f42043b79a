#pragma once

#include <QObject>

#include <atomic>
#include <chrono>
#include <cstdint>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <utility>
#include <vector>

#include "agent/core/browser_worker_interface.h"
#include "agent/workers/policy_worker_thread.h"
#include "platform/active_window.h"
#include "protocol/json.h"

namespace tarnwick::agent {

// Checks the window in front at every pass and, while reporting is on, reports a browser window
// whose title the rules block, with the actions to take. It takes no action itself: the controller
// does, on its report.
class UBROWSER : public QObject, public BrowserWorkerInterface {
    Q_OBJECT

public:
    static constexpr std::chrono::milliseconds DEFAULT_INTERVAL{1000};
    static constexpr std::chrono::milliseconds STOP_WAIT{2000};

    // `rules` is the browser rules document; reporting starts off whatever its `active` says. A
    // null reader takes the system's.
    explicit UBROWSER(const Json& rules, std::unique_ptr<platform::ActiveWindowReader> windows = nullptr,
                      std::chrono::milliseconds interval = DEFAULT_INTERVAL, QObject* parent = nullptr);
    ~UBROWSER() override;

    void on() override;
    void off() override;
    bool isRunning() const override;
    bool enabled() const override;
    Json config() const override;
    void update_config(const Json& changes) override;

    bool is_tab_blocked(const std::string& title) const;
    std::vector<std::string> actions_for_tab(const std::string& title) const;
    std::vector<std::string> default_actions() const;
    static std::vector<std::string> normalized_actions(const Json& actions);
    bool is_browser_process(const std::string& process_name) const;
    // The window in front and its title; handle 0 and "" when there is none.
    std::pair<std::uint64_t, std::string> get_active_window_title();
    std::optional<std::string> get_process_name_from_hwnd(std::uint64_t handle);

    // Starts the thread that runs `run`; once stopped, the worker does not start again.
    void start();
    // The thread body: passes until `stop`.
    void run();
    // Ends the thread, cutting its pause short, and waits for it up to STOP_WAIT.
    void stop();

    // One pass: the reports (while enabled), then the heartbeat.
    void check_once();

signals:
    void tab_blocked(const tarnwick::Json& report);
    void heartbeat(const tarnwick::Json& report);
    void tab_update(const tarnwick::Json& report);

private:
    std::shared_ptr<const Json> rules() const;

    std::mutex window_mutex_;
    std::unique_ptr<platform::ActiveWindowReader> windows_;
    const std::chrono::milliseconds interval_;
    std::atomic<bool> enabled_{false};
    std::atomic<bool> running_{false};
    std::atomic<bool> stopped_{false};
    StopEvent stop_event_;
    mutable std::mutex config_mutex_;
    std::shared_ptr<const Json> config_;
    PolicyWorkerThread thread_;
};

} // namespace tarnwick::agent
