#pragma once

// Stand-ins for the window's side of sessions and attendance, recording what they are asked.

#include <deque>
#include <functional>
#include <optional>
#include <string>
#include <utility>
#include <vector>

#include "protocol/json_access.h"
#include "server/app/attendance_intake.h"
#include "server/app/session_authority.h"

namespace tarnwick::test {

class FakeTimers : public monitor::OneShotTimers {
public:
    struct Pending {
        std::int64_t delay_ms;
        std::function<void()> action;
    };
    void start_one_shot(std::int64_t delay_ms, std::function<void()> action) override
    {
        pending.push_back({delay_ms, std::move(action)});
    }
    // Runs the oldest pending timer.
    void fire_next()
    {
        Pending next = std::move(pending.front());
        pending.pop_front();
        next.action();
    }
    std::deque<Pending> pending;
};

class FakeSessionHost : public monitor::SessionHost {
public:
    bool transport_running() const override { return running; }
    monitor::SessionPageDefaults session_page_defaults() const override { return page; }
    std::vector<std::string> selected_pcs() const override { return selected; }
    const monitor::DeviceRecordMap& device_records() const override { return records; }
    QString device_lab(const std::string& pc_name) const override
    {
        const Json* state = protocol::find_member(records.at(pc_name), "state");
        return state ? QString::fromStdString(protocol::string_or(*state, "lab")) : QString();
    }
    std::optional<Json> prompt_session_options(const monitor::SessionWizardRequest& request) override
    {
        wizard_requests.push_back(request);
        return wizard_answer;
    }
    std::optional<int> ask_minutes(const QString& title, const QString& label, int value, int minimum, int maximum,
                                   int step) override
    {
        asked.push_back({title, label, value, minimum, maximum, step});
        return minutes_answer;
    }
    Json current_policy_document() const override { return policy_document; }
    QString current_policy_mode() const override { return policy_mode; }
    Json current_config_push(bool persist) const override
    {
        Json push = screen_push;
        push["persist"] = persist;
        return push;
    }
    Json config_push_from_document(const Json& document, const QString& mode, bool persist) const override
    {
        pushes_from_document.push_back({document, mode});
        return {{"persist", persist},
                {"app", {{"apps", document.value("apps", Json::array())}, {"persist", true}}},
                {"browser", {{"mode", mode.toStdString()}, {"persist", true}}}};
    }
    void broadcast_config(const std::string& target) override { broadcasts.push_back(target); }
    void set_session_submission_dir(const QString& folder) override { submission_dirs.push_back(folder); }
    void upsert_device(const std::string& pc_name, const Json& state) override { upserts.emplace_back(pc_name, state); }
    void show_operation(const QString& title, const QString& detail, const QString& level, int timeout_ms) override
    {
        operations.push_back({title, detail, level, timeout_ms});
    }
    void refresh_dashboard() override { ++dashboard_refreshes; }
    void send_session_attendance_prompt(const std::vector<std::string>& pcs, const Json& session) override
    {
        attendance_prompts.emplace_back(pcs, session);
        if (on_attendance_prompt)
            on_attendance_prompt(pcs, session);
    }

    struct Asked {
        QString title, label;
        int value, minimum, maximum, step;
    };
    struct Operation {
        QString title, detail, level;
        int timeout_ms;
    };

    bool running = true;
    monitor::SessionPageDefaults page;
    std::vector<std::string> selected;
    monitor::DeviceRecordMap records;
    std::optional<Json> wizard_answer;
    std::vector<monitor::SessionWizardRequest> wizard_requests;
    std::optional<int> minutes_answer;
    std::vector<Asked> asked;
    Json policy_document = Json::object();
    QString policy_mode = QStringLiteral("Block everything except...");
    Json screen_push = {{"app", {{"apps", {"games.exe"}}, {"persist", true}}},
                        {"browser", {{"mode", "Block everything except..."}, {"persist", true}}}};
    mutable std::vector<std::pair<Json, QString>> pushes_from_document;
    std::vector<std::string> broadcasts;
    std::vector<QString> submission_dirs;
    std::vector<std::pair<std::string, Json>> upserts;
    std::vector<Operation> operations;
    int dashboard_refreshes = 0;
    std::vector<std::pair<std::vector<std::string>, Json>> attendance_prompts;
    std::function<void(const std::vector<std::string>&, const Json&)> on_attendance_prompt;
};

class FakeAttendanceHost : public monitor::AttendanceHost {
public:
    std::vector<std::string> selected_pcs() const override { return selected; }
    QString selected_lab() const override { return lab; }
    QString session_page_name() const override { return page_name; }
    std::optional<monitor::AttendancePromptParams> prompt_attendance(const QString& default_session_name,
                                                                     const QString& default_save_path) override
    {
        dialog_defaults.emplace_back(default_session_name, default_save_path);
        return answer;
    }

    std::vector<std::string> selected;
    QString lab;
    QString page_name;
    std::optional<monitor::AttendancePromptParams> answer;
    std::vector<std::pair<QString, QString>> dialog_defaults;
};

// A device record as the device records keep it.
inline Json device_record(const std::string& lab, bool in_session = false)
{
    Json state = {{"lab", lab}};
    if (in_session)
        state["session"] = {{"active", true}, {"session_name", "Elsewhere"}};
    return {{"state", state}, {"online", true}};
}

} // namespace tarnwick::test
