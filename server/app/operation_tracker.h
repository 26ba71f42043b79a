#pragma once

// Tracked operations: each command sent with tracking opens one, acknowledgements from the agents
// are counted once per PC (a failure sticks), and the operation banner follows the latest one.
// Operations without expected PCs are given a fixed grace period, after which they complete as
// "sent" unless somebody answered; the window arms a timer for `next_due_in_ms` and calls
// `run_due_checks`.

#include <cstdint>
#include <deque>
#include <functional>
#include <memory>
#include <optional>
#include <set>
#include <string>
#include <vector>

#include "protocol/json.h"
#include "server/app/console_services.h"

namespace tarnwick::monitor {

// The window's operation banner.
class OperationBanner {
public:
    virtual ~OperationBanner() = default;
    // `timeout_ms` 0 keeps the banner until something replaces or hides it.
    virtual void show_operation(const std::string& title, const std::string& detail, const std::string& level,
                                int timeout_ms) = 0;
};

struct OperationRecord {
    std::string id;
    std::string title;
    std::string detail;
    std::int64_t expected = 0;
    std::set<std::string> done;
    std::set<std::string> failed;
    std::set<std::string> command_ids;
    std::string level = "info";
    std::string command;
    std::string target;
};

class OperationTracker {
public:
    static constexpr int COMPLETION_TIMEOUT_MS = 3500;
    static constexpr int OPEN_OPERATION_DELAY_MS = 3500;

    using IdSource = std::function<std::string()>;

    // `new_id` defaults to "op-" and the first 10 hexadecimal digits of a random UUID.
    OperationTracker(OperationBanner& banner, std::shared_ptr<const Clock> clock, IdSource new_id = {});

    std::string begin_operation(const std::string& title, const std::string& detail = "", std::int64_t expected = 0,
                                const std::string& level = "info");
    // An empty id means the current operation.
    void update_operation_banner(const std::string& operation_id = "");
    void complete_operation(const std::string& operation_id = "", const std::string& title = "",
                            const std::string& detail = "", const std::string& level = "success",
                            int timeout_ms = COMPLETION_TIMEOUT_MS);
    // Opens the operation of a command that was written; `devices` give the expected PCs.
    void track_command_operation(const std::string& command_id, const std::string& target, const std::string& command,
                                 const std::string& title, const DeviceRecordMap& devices);
    // After the grace period: completes an operation that expected nobody and heard from nobody.
    void complete_open_operation(const std::string& operation_id);
    // A reply or a command_applied event of one PC.
    void update_operation_from_ack(const std::string& command_id, const std::string& pc_name, bool ok);
    // A failed transfer of one PC: the file it sent for a collection or a screenshot did not
    // arrive, so the open operation of that command which counts the PC counts it failed. The
    // file id's kind prefix names the command ("collect-": collect_files, "screenshot-":
    // take_screenshot); other transfers belong to no operation.
    void update_operation_from_file_error(const std::string& file_id, const std::string& pc_name);
    // The window's handling of a command sent record {id, target, command, sent}. The notice may
    // come after the agents' answers: it never takes an operation's banner back to an earlier step.
    void handle_command_sent(const Json& record);

    // Runs the grace-period checks that are due on the clock.
    void run_due_checks();
    // Milliseconds until the next grace-period check (0 when one is due), none when none waits.
    std::optional<std::int64_t> next_due_in_ms() const;

    const std::string& current_operation_id() const { return current_; }
    const OperationRecord* find(const std::string& operation_id) const;
    // Open operations in order of creation.
    const std::vector<OperationRecord>& operations() const { return operations_; }

    // "<done>/<expected> acknowledged" or "<done> acknowledged", with ", <failed> failed".
    static std::string progress_text(const OperationRecord& op);

private:
    OperationRecord* find_mutable(const std::string& operation_id);
    const OperationRecord* find_by_command(const std::string& command_id) const;
    // Counts one PC's answer on the operation and completes it when every expected PC answered.
    void count_answer(OperationRecord& op, const std::string& pc_name, bool ok);
    void remember_finished(const OperationRecord& op);

    struct DueCheck {
        double due_steady = 0;
        std::string operation_id;
    };

    OperationBanner& banner_;
    std::shared_ptr<const Clock> clock_;
    IdSource new_id_;
    std::vector<OperationRecord> operations_;
    std::string current_;
    std::vector<DueCheck> due_; // in order of scheduling
    // Command ids of completed operations, the newest last; bounded, oldest forgotten first.
    static constexpr std::size_t FINISHED_IDS_KEPT = 256;
    std::deque<std::string> finished_ids_;
    std::set<std::string> finished_set_;
};

} // namespace tarnwick::monitor
