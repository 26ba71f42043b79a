#pragma once

#include <QObject>

#include <atomic>
#include <chrono>
#include <memory>
#include <mutex>
#include <set>
#include <string>
#include <vector>

#include "agent/core/usb_worker_interface.h"
#include "agent/workers/policy_worker_thread.h"
#include "platform/removable_volumes.h"
#include "protocol/json.h"

namespace tarnwick::agent {

// Watches the removable storage volumes of the PC through two paths: the system's change notices
// (fast) and a poll (a safety net for what the notices miss). It reports a drive that newly shows
// up while reporting is on, and a known drive that goes at any time; the controller turns these
// into the USB lock and its lifting.
//
// Both paths decide with the same removable-volume test and under one lock, so a drive is reported
// once whichever path sees it first, and a fixed drive never becomes known, so it can never be
// reported removed.
class UUSB : public QObject, public UsbWorkerInterface {
    Q_OBJECT

public:
    static constexpr std::chrono::milliseconds DEFAULT_POLL_INTERVAL{3000};
    static constexpr std::chrono::milliseconds POLL_STOP_WAIT{4000};
    static constexpr std::chrono::milliseconds STOP_WAIT{5000};

    // `settings` is the USB worker settings {active, usb_monitor}; the stored poll interval is not
    // read. Null sources take the system's.
    explicit UUSB(const Json& settings, std::unique_ptr<platform::RemovableVolumes> volumes = nullptr,
                  std::unique_ptr<platform::VolumeChangeSource> changes = nullptr,
                  std::chrono::milliseconds poll_interval = DEFAULT_POLL_INTERVAL, QObject* parent = nullptr);
    ~UUSB() override;

    void on() override;
    void off() override;
    // True while either path runs.
    bool isRunning() const override;
    bool activated() const override;

    // Starts the thread that runs `run`; once stopped, the worker does not start again.
    void start();
    // The thread body: takes the drives present now as known, starts the poll thread, then
    // receives change notices until `stop`.
    void run();
    // Ends both paths, waiting up to POLL_STOP_WAIT for the poll thread and STOP_WAIT for the
    // notice thread.
    void stop();

    // One poll pass without its pause and heartbeat; the number of removable drives read (0 when
    // the list could not be read).
    int poll_once();
    // What a change notice does to the known drives.
    void handle_change(const platform::VolumeChange& change);
    // The known drives, ascending.
    std::vector<std::string> known_drives() const;

signals:
    void inserted(const tarnwick::Json& report);
    void removed(const tarnwick::Json& report);
    void heartbeat(const tarnwick::Json& report);
    void presence_update(const tarnwick::Json& report);
    void error_occurred(const tarnwick::Json& report);

private:
    void poll_loop();
    void report_error(const char* evt, const std::string& message);

    std::unique_ptr<platform::RemovableVolumes> volumes_;
    std::unique_ptr<platform::VolumeChangeSource> changes_;
    const std::chrono::milliseconds poll_interval_;
    std::atomic<bool> activated_{false};
    std::atomic<bool> running_{false};
    std::atomic<bool> stopped_{false};
    StopEvent stop_event_;
    mutable std::mutex known_mutex_;
    std::set<std::string> known_;
    PolicyWorkerThread event_thread_;
    PolicyWorkerThread poll_thread_;
};

} // namespace tarnwick::agent
