#include "server/app/operation_tracker.h"

#include <algorithm>
#include <cmath>

#include "protocol/json_access.h"
#include "protocol/messages.h"
#include "server/app/command_targets.h"
#include "server/app/value_rules.h"

namespace tarnwick::monitor {

namespace {

std::string random_operation_id()
{
    // new_id gives "op-" and 32 hexadecimal digits; an operation keeps the first 10.
    return protocol::new_id("op").substr(0, 13);
}

} // namespace

OperationTracker::OperationTracker(OperationBanner& banner, std::shared_ptr<const Clock> clock, IdSource new_id)
    : banner_(banner), clock_(std::move(clock)), new_id_(new_id ? std::move(new_id) : IdSource(random_operation_id))
{
}

const OperationRecord* OperationTracker::find(const std::string& operation_id) const
{
    auto it = std::find_if(operations_.begin(), operations_.end(),
                           [&](const OperationRecord& op) { return op.id == operation_id; });
    return it == operations_.end() ? nullptr : &*it;
}

OperationRecord* OperationTracker::find_mutable(const std::string& operation_id)
{
    return const_cast<OperationRecord*>(find(operation_id));
}

const OperationRecord* OperationTracker::find_by_command(const std::string& command_id) const
{
    auto it = std::find_if(operations_.begin(), operations_.end(),
                           [&](const OperationRecord& op) { return op.command_ids.count(command_id) > 0; });
    return it == operations_.end() ? nullptr : &*it;
}

void OperationTracker::remember_finished(const OperationRecord& op)
{
    for (const auto& id : op.command_ids) {
        if (!finished_set_.insert(id).second)
            continue;
        finished_ids_.push_back(id);
        if (finished_ids_.size() > FINISHED_IDS_KEPT) {
            finished_set_.erase(finished_ids_.front());
            finished_ids_.pop_front();
        }
    }
}

std::string OperationTracker::begin_operation(const std::string& title, const std::string& detail,
                                              std::int64_t expected, const std::string& level)
{
    OperationRecord op;
    op.id = new_id_();
    op.title = title;
    op.detail = detail;
    op.expected = expected;
    op.level = level.empty() ? "info" : level;
    operations_.push_back(std::move(op));
    current_ = operations_.back().id;
    update_operation_banner(current_);
    return current_;
}

std::string OperationTracker::progress_text(const OperationRecord& op)
{
    std::string text = op.expected > 0
                           ? std::to_string(op.done.size()) + "/" + std::to_string(op.expected) + " acknowledged"
                           : std::to_string(op.done.size()) + " acknowledged";
    if (!op.failed.empty())
        text += ", " + std::to_string(op.failed.size()) + " failed";
    return text;
}

void OperationTracker::update_operation_banner(const std::string& operation_id)
{
    const OperationRecord* op = find(operation_id.empty() ? current_ : operation_id);
    if (!op)
        return;
    const std::string progress = progress_text(*op);
    const std::string detail = op->detail.empty() ? progress : op->detail + " | " + progress;
    const std::string level = op->failed.empty() ? op->level : "error";
    banner_.show_operation(op->title.empty() ? "Working..." : op->title, detail, level, 0);
}

void OperationTracker::complete_operation(const std::string& operation_id, const std::string& title,
                                          const std::string& detail, const std::string& level, int timeout_ms)
{
    const std::string id = operation_id.empty() ? current_ : operation_id;
    std::string stored_title;
    auto it =
        std::find_if(operations_.begin(), operations_.end(), [&](const OperationRecord& op) { return op.id == id; });
    if (it != operations_.end()) {
        stored_title = it->title;
        remember_finished(*it);
        operations_.erase(it);
    }
    due_.erase(std::remove_if(due_.begin(), due_.end(), [&](const DueCheck& d) { return d.operation_id == id; }),
               due_.end());
    if (!id.empty() && id == current_)
        current_.clear();
    const std::string shown_title = !title.empty()          ? title
                                    : !stored_title.empty() ? stored_title
                                                            : "Operation complete";
    banner_.show_operation(shown_title, detail.empty() ? "Finished." : detail, level, timeout_ms);
}

void OperationTracker::track_command_operation(const std::string& command_id, const std::string& target,
                                               const std::string& command, const std::string& title,
                                               const DeviceRecordMap& devices)
{
    if (command_id.empty())
        return;
    const auto expected_names = operation_expected_targets(target, devices);
    const auto expected = static_cast<std::int64_t>(expected_names.size());
    const std::string shown_title = title.empty() ? "Sending " + command : title;
    const std::string detail = is_all_target(target) ? "Target: " + target : "Target: " + join_names(expected_names);
    const std::string id = begin_operation(shown_title, detail, expected);
    if (OperationRecord* op = find_mutable(id)) {
        op->command_ids.insert(command_id);
        op->command = command;
        op->target = target;
    }
    if (expected == 0)
        due_.push_back({clock_->steady_seconds() + OPEN_OPERATION_DELAY_MS / 1000.0, id});
}

void OperationTracker::complete_open_operation(const std::string& operation_id)
{
    due_.erase(
        std::remove_if(due_.begin(), due_.end(), [&](const DueCheck& d) { return d.operation_id == operation_id; }),
        due_.end());
    const OperationRecord* op = find(operation_id);
    if (!op || op->expected != 0 || !op->done.empty())
        return;
    const std::string command = op->command.empty() ? "Command" : op->command;
    complete_operation(operation_id, command + " sent", "Waiting for any available agents to respond.", "info",
                       COMPLETION_TIMEOUT_MS);
}

void OperationTracker::update_operation_from_ack(const std::string& command_id, const std::string& pc_name, bool ok)
{
    if (command_id.empty())
        return;
    if (OperationRecord* op = const_cast<OperationRecord*>(find_by_command(command_id)))
        count_answer(*op, pc_name, ok);
}

void OperationTracker::count_answer(OperationRecord& op, const std::string& pc_name, bool ok)
{
    if (!pc_name.empty()) {
        op.done.insert(pc_name);
        if (!ok)
            op.failed.insert(pc_name);
    }
    if (op.expected > 0 && static_cast<std::int64_t>(op.done.size()) >= op.expected) {
        const std::string command = op.command.empty() ? "Command" : op.command;
        std::string detail = std::to_string(op.done.size()) + "/" + std::to_string(op.expected) + " acknowledged";
        if (!op.failed.empty())
            detail += ", " + std::to_string(op.failed.size()) + " failed";
        const std::string level = op.failed.empty() ? "success" : "error";
        complete_operation(op.id, command + " complete", detail, level, COMPLETION_TIMEOUT_MS);
        return;
    }
    update_operation_banner(op.id);
}

void OperationTracker::update_operation_from_file_error(const std::string& file_id, const std::string& pc_name)
{
    static const std::pair<std::string_view, std::string_view> kinds[] = {{"collect-", "collect_files"},
                                                                          {"screenshot-", "take_screenshot"}};
    if (pc_name.empty())
        return;
    std::string_view command;
    for (const auto& [prefix, name] : kinds)
        if (file_id.rfind(prefix, 0) == 0)
            command = name;
    if (command.empty())
        return;
    // The files of a command come before its reply, so the first operation still waiting for this
    // PC is the one the file belongs to; failing that, the first one that counts the PC at all.
    OperationRecord* waiting = nullptr;
    OperationRecord* counting = nullptr;
    for (auto& op : operations_) {
        if (op.command != command || !(is_all_target(op.target) || op.target == pc_name))
            continue;
        if (!counting)
            counting = &op;
        if (!op.done.count(pc_name)) {
            waiting = &op;
            break;
        }
    }
    if (OperationRecord* op = waiting ? waiting : counting)
        count_answer(*op, pc_name, false);
}

void OperationTracker::handle_command_sent(const Json& record)
{
    const std::string command_id = text_of(record, "id").toStdString();
    const OperationRecord* own = command_id.empty() ? nullptr : find_by_command(command_id);
    if (own || finished_set_.count(command_id)) {
        // A tracked command: its banner shows the answers already counted, or its outcome, or a
        // newer operation's; being sent is no news then.
        if (own && own->id == current_)
            update_operation_banner(current_);
        return;
    }
    if (!current_.empty() && find(current_)) {
        update_operation_banner(current_);
        return;
    }
    const std::string command = protocol::has_member(record, "command") && !record.at("command").is_null()
                                    ? text_of(record, "command").toStdString()
                                    : "command";
    if (command == "get_status")
        return;
    banner_.show_operation("Sent " + command, "Target: " + text_of(record, "target").toStdString(), "info", 1800);
}

void OperationTracker::run_due_checks()
{
    const double now = clock_->steady_seconds();
    std::vector<std::string> ready;
    for (const auto& d : due_)
        if (d.due_steady <= now)
            ready.push_back(d.operation_id);
    for (const auto& id : ready)
        complete_open_operation(id);
}

std::optional<std::int64_t> OperationTracker::next_due_in_ms() const
{
    if (due_.empty())
        return std::nullopt;
    double earliest = due_.front().due_steady;
    for (const auto& d : due_)
        earliest = std::min(earliest, d.due_steady);
    const double wait = (earliest - clock_->steady_seconds()) * 1000.0;
    return wait <= 0 ? 0 : static_cast<std::int64_t>(std::ceil(wait));
}

} // namespace tarnwick::monitor
