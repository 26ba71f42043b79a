#pragma once

#include <atomic>
#include <mutex>
#include <optional>
#include <stdexcept>
#include <string>
#include <vector>

#include "agent/core/app_worker_interface.h"
#include "agent/core/browser_worker_interface.h"
#include "agent/core/lock_screen_interface.h"
#include "agent/core/updater_interface.h"
#include "agent/core/usb_worker_interface.h"
#include "protocol/json_access.h"

namespace tarnwick::agent::testing {

class FakeUsbWorker : public UsbWorkerInterface {
public:
    void on() override { activated_ = true; }
    void off() override { activated_ = false; }
    bool isRunning() const override { return running_; }
    bool activated() const override { return activated_; }

    std::atomic<bool> running_{true};
    std::atomic<bool> activated_{false};
};

// Normalises its block list as the real worker does: lower-case, ".exe" appended, blanks dropped,
// an object's names taken when their flag is true, one text as one name.
class FakeAppWorker : public AppWorkerInterface {
public:
    void on() override { enabled_ = true; }
    void off() override { enabled_ = false; }
    bool isRunning() const override { return running_; }
    bool enabled() const override { return enabled_; }
    std::vector<std::string> app_list() const override
    {
        std::lock_guard<std::mutex> guard(mutex_);
        return apps_;
    }
    void set_block_list(const Json& apps) override
    {
        std::vector<std::string> names;
        auto add = [&names](const Json& v) {
            if (!v.is_string())
                throw std::runtime_error("application names must be texts");
            std::string n;
            for (char c : v.get<std::string>())
                if (c != ' ')
                    n.push_back(static_cast<char>(c >= 'A' && c <= 'Z' ? c - 'A' + 'a' : c));
            if (n.empty())
                return;
            if (n.size() < 4 || n.compare(n.size() - 4, 4, ".exe") != 0)
                n += ".exe";
            for (const auto& e : names)
                if (e == n)
                    return;
            names.push_back(n);
        };
        if (apps.is_array()) {
            for (const auto& v : apps)
                add(v);
        } else if (apps.is_object()) {
            for (auto it = apps.begin(); it != apps.end(); ++it)
                if (it.value().is_boolean() && it.value().get<bool>())
                    add(Json(it.key()));
        } else if (apps.is_string()) {
            add(apps);
        }
        std::lock_guard<std::mutex> guard(mutex_);
        apps_ = std::move(names);
    }

    std::atomic<bool> running_{true};
    std::atomic<bool> enabled_{false};

private:
    mutable std::mutex mutex_;
    std::vector<std::string> apps_;
};

// Merges given keys into its rules document (no list normalisation beyond that).
class FakeBrowserWorker : public BrowserWorkerInterface {
public:
    void on() override { enabled_ = true; }
    void off() override { enabled_ = false; }
    bool isRunning() const override { return running_; }
    bool enabled() const override { return enabled_; }
    Json config() const override
    {
        std::lock_guard<std::mutex> guard(mutex_);
        return config_;
    }
    void update_config(const Json& changes) override
    {
        std::lock_guard<std::mutex> guard(mutex_);
        if (changes.is_object())
            for (auto it = changes.begin(); it != changes.end(); ++it)
                config_[it.key()] = it.value();
    }

    std::atomic<bool> running_{true};
    std::atomic<bool> enabled_{false};

private:
    mutable std::mutex mutex_;
    Json config_ = Json::object();
};

class FakeLockScreen : public LockScreenInterface {
public:
    explicit FakeLockScreen(std::string password = {}) : password_(std::move(password)) {}
    std::string password() const override
    {
        std::lock_guard<std::mutex> guard(mutex_);
        return password_;
    }
    void set_password(std::string password)
    {
        std::lock_guard<std::mutex> guard(mutex_);
        password_ = std::move(password);
    }

private:
    mutable std::mutex mutex_;
    std::string password_;
};

// An updater that offers what the test gives it and records what it was asked.
class FakeUpdater : public UpdaterInterface {
public:
    std::optional<Json> check_once() override
    {
        std::lock_guard<std::mutex> guard(mutex_);
        ++checks;
        if (!check_error.empty())
            throw std::runtime_error(check_error);
        return offer;
    }
    void install_update(const Json& o) override
    {
        std::lock_guard<std::mutex> guard(mutex_);
        if (!install_error.empty())
            throw std::runtime_error(install_error);
        installed.push_back(o);
    }
    void update_config(const Json& changes) override
    {
        std::lock_guard<std::mutex> guard(mutex_);
        config_changes.push_back(changes);
        if (const Json* v = protocol::find_member(changes, "auto_update"))
            enabled_ = protocol::truthy(*v);
    }
    bool enabled() const override { return enabled_; }
    bool isRunning() const override { return running_; }
    void start() override { running_ = true; }
    void stop() override { running_ = false; }
    std::string version() const override { return version_; }

    std::optional<Json> offer;
    std::string check_error;
    std::string install_error;
    std::string version_ = "4.0.1";
    int checks = 0;
    std::vector<Json> installed;
    std::vector<Json> config_changes;
    std::atomic<bool> enabled_{true};
    std::atomic<bool> running_{false};

private:
    std::mutex mutex_;
};

} // namespace tarnwick::agent::testing
