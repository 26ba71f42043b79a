#pragma once

// The updater worker: checks the HTTPS update manifest at start and once per interval while
// automatic updates are on, and downloads, verifies and starts a newer installer. Every step is
// reported through its seven signals, emitted on whichever thread runs the step: its own loop
// thread, or the command thread that called check_once or install_update.

#include <QObject>
#include <QString>

#include <atomic>
#include <chrono>
#include <condition_variable>
#include <cstdint>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <thread>
#include <vector>

#include "agent/core/updater_interface.h"
#include "agent/workers/updater_rules.h"
#include "platform/installer_launch.h"
#include "protocol/json.h"

namespace tarnwick::agent {

struct UpdaterOptions {
    // Starts the installer and the external updater; null: the system's.
    platform::InstallerLauncher* launcher = nullptr;
    // Where the private download folders are made; empty: the system's temporary folder.
    QString temp_folder;
    // The folder of the executable; empty: the running program's.
    QString executable_folder;
    // The manifest request as a whole, from its start to its last byte.
    std::chrono::milliseconds manifest_timeout{30000};
    // The installer download: at most this long without data, and in all the longer of
    // download_total and the time its announced length takes at download_min_rate bytes a second.
    std::chrono::milliseconds download_timeout{60000};
    std::chrono::milliseconds download_total{60000};
    qint64 download_min_rate = 64 * 1024;
    // The length of one second of the check interval (tests shorten it).
    std::chrono::milliseconds interval_second{1000};
};

class UUPDATER : public QObject, public UpdaterInterface {
    Q_OBJECT

public:
    // `settings` is the updater settings record; an empty `base_folder` means the executable's folder.
    explicit UUPDATER(const Json& settings, const QString& base_folder = {}, UpdaterOptions options = {},
                      QObject* parent = nullptr);
    // Stops the loop and waits for its thread.
    ~UUPDATER() override;

    std::optional<Json> check_once() override;
    void install_update(const Json& offer) override;
    void update_config(const Json& changes) override;
    bool enabled() const override;
    // The loop thread runs and has not been told to stop.
    bool isRunning() const override;
    // Starts the loop thread; it begins with a fresh check. Does nothing while the loop runs.
    void start() override;
    // Clears the running flag (cancelling a download) and ends the loop without waiting for it.
    void stop() override;
    std::string version() const override;

    // True while the loop or an installation runs.
    bool running_flag() const { return running_.load(); }
    UpdaterSettings settings() const;
    QString base_folder() const { return base_folder_; }

    // The external updater program, not used by the check loop: "TarnwickUpdater.exe" in the base
    // folder, its folder "update" or beside the executable.
    std::optional<QString> find_external_updater() const;
    // Starts that program with the offer and reports it as updated and complete.
    void launch_external_updater(const QString& program, const Json& offer);

signals:
    void started(const tarnwick::Json& report);
    void checking(const tarnwick::Json& report);
    void available(const tarnwick::Json& report);
    void downloaded(const tarnwick::Json& report);
    void updated(const tarnwick::Json& report);
    void complete(const tarnwick::Json& report);
    void error(const tarnwick::Json& report);

private:
    void run();
    bool loop_wanted(std::uint64_t pass) const;
    std::uint64_t begin_install();
    void end_install(std::uint64_t token);
    QString download(const Json& offer, std::uint64_t token);
    // Removes the private folders of launched installers that have ended.
    void remove_finished_installer_folders();
    platform::InstallerLauncher& launcher() const;

    // One transfer at a time: a check never runs beside a download.
    std::mutex transfer_mutex_;

    // Installers that were started, with the private folder each was started from.
    struct LaunchedInstaller {
        QString folder;
        std::shared_ptr<platform::LaunchedProcess> process;
    };
    std::mutex launched_mutex_;
    std::vector<LaunchedInstaller> launched_;

    mutable std::mutex settings_mutex_;
    UpdaterSettings settings_;
    const QString base_folder_;
    const UpdaterOptions options_;

    // The running flag is true while the loop is wanted or an installation that no stop has
    // cancelled runs; every stop counts, so a download knows whether one came since it began.
    mutable std::mutex run_mutex_;
    std::condition_variable wake_;
    bool loop_wanted_ = false;
    int live_installs_ = 0;
    std::uint64_t starts_ = 0;
    bool thread_alive_ = false;
    std::thread thread_;
    std::atomic<std::uint64_t> stops_{0};
    std::atomic<bool> running_{false};
};

} // namespace tarnwick::agent
