#pragma once

// A controller on fakes for the lock, session, push, update and power tests: every system
// service is replaced, so nothing here kills, reboots or types into a real desktop.

#include <QSignalSpy>
#include <QTest>

#include <map>
#include <memory>
#include <mutex>
#include <set>
#include <stdexcept>
#include <string>
#include <vector>

#include "agent/core/local_agent_controller.h"
#include "protocol/json_access.h"
#include "protocol/json_text.h"
#include "tests/agent/core/fakes/fake_config_database.h"
#include "tests/agent/core/fakes/fake_transport.h"
#include "tests/agent/core/fakes/fake_workers.h"
#include "tests/support/json_compare.h"
#include "tests/support/manual_clock.h"

namespace tarnwick::agent::testing {

using tarnwick::test::ManualClock;

// Processes that exist only in the test's table; kills are recorded, never delivered.
class FakeProcesses : public platform::ProcessControl {
public:
    std::optional<std::string> name(platform::ProcessId pid) override
    {
        auto it = names.find(pid);
        return it == names.end() ? std::nullopt : std::optional<std::string>(it->second);
    }
    platform::ProcessId self() override { return 4242; }
    bool terminate(platform::ProcessId pid) override { return kill(pid); }
    bool kill(platform::ProcessId pid) override
    {
        killed.push_back(pid);
        return names.count(pid) > 0;
    }
    bool running(platform::ProcessId pid) override { return names.count(pid) > 0 && !survives.count(pid); }
    bool wait_for_exit(platform::ProcessId pid, std::chrono::milliseconds timeout) override
    {
        waits.push_back(timeout);
        return !survives.count(pid);
    }
    std::vector<platform::ProcessInfo> list() override { return {}; }

    std::map<platform::ProcessId, std::string> names;
    std::set<platform::ProcessId> survives;
    std::vector<platform::ProcessId> killed;
    std::vector<std::chrono::milliseconds> waits;
};

// A database whose writes can be made to fail as a full or read-only disk would.
class FailingWritesDatabase : public InMemoryConfigDatabase {
public:
    bool try_set_app(const std::string& key, const Json& value) override
    {
        if (fail_writes)
            return false;
        return InMemoryConfigDatabase::try_set_app(key, value);
    }
    bool try_replace_app_rules(const Json& apps) override
    {
        if (fail_writes)
            return false;
        return InMemoryConfigDatabase::try_replace_app_rules(apps);
    }
    bool try_replace_browser_rules(const Json& mode, const Json& white, const Json& black, const Json& common,
                                   const Json& browsers) override
    {
        if (fail_writes)
            return false;
        return InMemoryConfigDatabase::try_replace_browser_rules(mode, white, black, common, browsers);
    }
    bool fail_writes = false;
};

struct SentFile {
    std::string file_id, filename, path, mime_type;
};

struct PolicyRig {
    FakeTransport transport;
    FakeUsbWorker usb;
    FakeAppWorker apps;
    FakeBrowserWorker browser;
    FakeLockScreen lock_screen{"configured-pass"};
    FakeUpdater updater;
    FailingWritesDatabase db;
    FakeProcesses processes;
    std::shared_ptr<ManualClock> clock = std::make_shared<ManualClock>();
    std::unique_ptr<LocalAgentController> controller;
    // What the controller was handed; change a member and hand it again with apply_services.
    PolicyServices services;

    std::vector<std::string> calls; // keystrokes and other side effects, in order
    bool keystroke_fails = false;
    std::vector<platform::PowerCommand> power_commands;
    bool power_starts = true;
    std::vector<std::pair<bool, std::string>> autostart_calls;
    std::vector<SentFile> sent_files;
    std::set<std::string> unsendable; // file names whose transfer fails
    int hex_counter = 0;

    explicit PolicyRig(bool with_lock_screen = true, bool with_updater = true, bool with_database = true)
    {
        usb.running_ = true;
        apps.running_ = true;
        browser.running_ = true;
        ControllerCollaborators c;
        c.transport = &transport;
        c.usb = &usb;
        c.appmonitor = &apps;
        c.browser = &browser;
        c.blockscreen = with_lock_screen ? &lock_screen : nullptr;
        c.updater = with_updater ? &updater : nullptr;
        c.cfgsql = with_database ? &db : nullptr;
        c.clock = clock;
        c.presence = [] { return Json::object(); };
        c.foreground_window = [] { return platform::ForegroundWindow{}; };
        controller = std::make_unique<LocalAgentController>("LAB-PC-07", std::move(c));

        PolicyServices& s = services;
        s.processes = &processes;
        s.close_tab_keystroke = [this] {
            calls.push_back("keystroke");
            if (keystroke_fails)
                throw std::runtime_error("no display to send the keystroke to");
        };
        s.launch_power_command = [this](const platform::PowerCommand& command) {
            power_commands.push_back(command);
            return power_starts;
        };
        s.windows_power_form = true;
        s.hash_password = [](const std::string& password) { return "hash-of:" + std::string(password.size(), '*'); };
        s.set_start_with_windows = [this](bool enabled, const std::string& name) {
            autostart_calls.emplace_back(enabled, name);
            return true;
        };
        s.send_submission_file = [this](const std::string& id, const std::string& name, const std::string& path,
                                        const std::string& mime) {
            if (unsendable.count(name))
                throw std::runtime_error("File transfer failed while sending metadata");
            sent_files.push_back({id, name, path, mime});
        };
        s.random_hex = [this](int count) {
            char buffer[32];
            std::snprintf(buffer, sizeof buffer, "%0*x", count * 2, ++hex_counter);
            return std::string(buffer);
        };
        apply_services();
    }

    void apply_services() { controller->set_policy_services(services); }

    // The data of every event of that name, in order.
    std::vector<Json> events(const std::string& name) const
    {
        std::vector<Json> out;
        for (const auto& m : transport.of_type("event"))
            if (protocol::string_or(m, "event") == name)
                out.push_back(protocol::find_member(m, "data") ? m.at("data") : Json(nullptr));
        return out;
    }
    // Names of every event, in order.
    std::vector<std::string> event_names() const
    {
        std::vector<std::string> out;
        for (const auto& m : transport.of_type("event"))
            out.push_back(protocol::string_or(m, "event"));
        return out;
    }
    std::size_t statuses() const { return transport.of_type("status").size(); }
    // Every text the agent sent, joined, for checks that a secret never left.
    std::string everything_sent() const
    {
        std::string all;
        for (const auto& s : transport.sent())
            all += protocol::to_wire_text(s.message) + "\n";
        return all;
    }
};

inline Json lock_reasons(const Json& result)
{
    return result.contains("lock_reasons") ? result.at("lock_reasons") : Json(nullptr);
}

inline Json spy_json(const QSignalSpy& spy, int index, int argument = 0)
{
    return spy.at(index).at(argument).value<tarnwick::Json>();
}

} // namespace tarnwick::agent::testing
