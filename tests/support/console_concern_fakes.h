#pragma once

// Recording stand-ins for the console's concerns and the operation banner, for tests of the
// handlers and actions that hand over to them.

#include <QByteArray>

#include <cstdint>
#include <string>
#include <vector>

#include "protocol/json_access.h"
#include "server/app/console_concerns.h"
#include "server/app/operation_tracker.h"

namespace tarnwick::test {

struct Call {
    std::string what;
    std::string name;
    Json data;
};

// A device table that merges the plain way: top-level keys replace, the record goes online.
class FakeDeviceStore : public monitor::DeviceRecordStore {
public:
    const monitor::DeviceRecordMap& devices() const override { return records; }
    void upsert_device(const std::string& pc_name, const Json& state) override
    {
        calls.push_back({"upsert", pc_name, state});
        Json& record = records[pc_name];
        if (!record.is_object())
            record = Json{{"state", Json::object()}, {"online", true}, {"incident", nullptr}};
        for (auto it = state.begin(); it != state.end(); ++it)
            record["state"][it.key()] = it.value();
        record["online"] = true;
    }
    void set_device_online(const std::string& pc_name, bool online) override
    {
        calls.push_back({"online", pc_name, online});
        records[pc_name]["online"] = online;
    }
    void note_heartbeat(const std::string& pc_name, const Json& state) override
    {
        calls.push_back({"heartbeat", pc_name, state});
        records[pc_name]["online"] = true;
    }
    void update_device_health() override { calls.push_back({"health", "", nullptr}); }
    void schedule_device_map_refresh() override { calls.push_back({"refresh", "", nullptr}); }
    void update_selected_device_details() override { calls.push_back({"details", "", nullptr}); }
    std::string device_lab(const std::string& pc_name) const override
    {
        auto it = records.find(pc_name);
        if (it != records.end())
            if (auto lab = protocol::get_string(it->second.value("state", Json::object()), "lab"))
                return *lab;
        auto dash = pc_name.find('-');
        return dash == std::string::npos ? "Unassigned" : pc_name.substr(0, dash);
    }

    // Adds a record as the table would hold it.
    void add(const std::string& name, bool online, Json state = Json::object())
    {
        records[name] = Json{{"state", std::move(state)}, {"online", online}, {"incident", nullptr}};
    }
    std::vector<Call> calls_named(const std::string& what) const
    {
        std::vector<Call> out;
        for (const auto& c : calls)
            if (c.what == what)
                out.push_back(c);
        return out;
    }

    monitor::DeviceRecordMap records;
    std::vector<Call> calls;
};

class RecordingConcerns : public monitor::IncidentConcern,
                          public monitor::SessionConcern,
                          public monitor::AttendanceConcern,
                          public monitor::DesiredStateConcern,
                          public monitor::InboundViews {
public:
    void handle_security_event(const std::string& topic, const std::string& payload, const Json& record) override
    {
        calls.push_back({"security_event", topic, Json{{"payload", payload}, {"record", record}}});
    }
    Json clear_incident(const Json& target) override
    {
        calls.push_back({"clear_incident", "", target});
        return Json::array();
    }
    void handle_session_event(const std::string& topic, const std::string& payload, const Json& record) override
    {
        calls.push_back({"session_event", topic, Json{{"payload", payload}, {"record", record}}});
    }
    void handle_session_end_requested(const Json& record) override
    {
        calls.push_back({"session_end_requested", "", record});
    }
    void handle_session_restore_request(const Json& record) override
    {
        calls.push_back({"session_restore", "", record});
    }
    void prune_expired_sessions(bool send_end) override { calls.push_back({"prune_sessions", "", send_end}); }
    void save_attendance_event(const Json& record, const std::string& payload) override
    {
        calls.push_back({"attendance", "", Json{{"payload", payload}, {"record", record}}});
    }
    void handle_session_submission(const Json& record, const std::string& payload) override
    {
        calls.push_back({"session_submission", "", Json{{"payload", payload}, {"record", record}}});
    }
    void sync_desired_config_to_device(const std::string& pc_name) override
    {
        calls.push_back({"sync_config", pc_name, nullptr});
    }
    void sync_desired_blockscreen_to_device(const std::string& pc_name) override
    {
        calls.push_back({"sync_blockscreen", pc_name, nullptr});
    }
    Json config_push_outcome(const std::string& pc_name, bool ok, const std::string& message) override
    {
        calls.push_back({"push_outcome", pc_name, Json{{"ok", ok}, {"message", message}}});
        return push_outcome;
    }
    void remember_desired_blockscreen(const Json& params) override
    {
        calls.push_back({"remember_blockscreen", "", params});
    }
    void clear_desired_blockscreen() override { calls.push_back({"clear_blockscreen", "", nullptr}); }
    void refresh_dashboard() override { calls.push_back({"dashboard", "", nullptr}); }
    bool show_screen_frame(const std::string& pc_name, const QByteArray& data, const std::string& time) override
    {
        calls.push_back({"frame", pc_name, Json{{"data", data.toStdString()}, {"time", time}}});
        return viewer_open;
    }
    bool show_screen_preview(const std::string& pc_name, const std::string& path, const std::string& time) override
    {
        calls.push_back({"preview", pc_name, Json{{"path", path}, {"time", time}}});
        return viewer_open;
    }

    std::vector<std::string> kinds() const
    {
        std::vector<std::string> out;
        for (const auto& c : calls)
            out.push_back(c.what);
        return out;
    }
    // The data of the first call of that kind; null when none.
    Json data_of(const std::string& what) const
    {
        for (const auto& c : calls)
            if (c.what == what)
                return c.data;
        return nullptr;
    }

    std::vector<Call> calls;
    // What config_push_outcome answers.
    Json push_outcome = Json::object();
    bool viewer_open = false;
};

struct BannerShown {
    std::string title;
    std::string detail;
    std::string level;
    int timeout_ms = 0;
};

class RecordingBanner : public monitor::OperationBanner {
public:
    void show_operation(const std::string& title, const std::string& detail, const std::string& level,
                        int timeout_ms) override
    {
        shown.push_back({title, detail, level, timeout_ms});
    }
    const BannerShown& last() const { return shown.back(); }
    std::vector<BannerShown> shown;
};

} // namespace tarnwick::test
