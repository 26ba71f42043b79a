#pragma once

// The console's maintenance requests (updates, files, power, status content) turned into the
// commands, questions and log lines they send and show.

#include <cstdint>
#include <string>
#include <vector>

#include "protocol/json.h"

namespace tarnwick::monitor {

// Whether an address may be handed to the agents' updater: https only.
bool looks_like_http_url(const std::string& text);

// The question asked before an update command goes to every PC (nothing selected).
struct Question {
    std::string title;
    std::string text;
};
// For "install_update", "check_update" and "set_update_config".
Question update_question(const std::string& command);
// The warning text for update settings whose addresses are not https, or "" when they may go.
std::string update_config_problem(const Json& params);

// Raw bytes all distributed files may take together, so that their Base64 text and the JSON
// around it stay inside one message.
std::int64_t distribution_raw_limit();

struct DistributionBuild {
    // {relative_path, size, data}
    std::vector<Json> files;
    std::int64_t raw_total = 0;
    bool too_large = false;
};
// Reads the sources: a file adds itself, a folder every file beneath it named from the folder's
// own name down, "/" separated. Unreadable files and symbolic links are left out. The limit is
// checked file by file before each is read, so an oversized folder is refused early.
DistributionBuild build_distribution_files(const std::vector<std::string>& source_paths,
                                           std::int64_t limit = distribution_raw_limit());

// "<object> in <location>" of a delete request.
std::string delete_command_summary(const Json& params);
// The text of the warning asked before a real deletion.
std::string delete_confirmation_text(const std::vector<std::string>& targets, const std::string& summary);
// "DRY RUN [...] targets=<n> <summary>" or "DELETE [...] ...".
std::string delete_log_line(const Json& params, const std::vector<std::string>& accepted);

// A request's `target_mode` and the parameters that remain once it (and `server_save_dir` for a
// collection) is taken out.
struct SplitRequest {
    std::string target_mode;
    std::string save_dir;
    Json params = Json::object();
};
SplitRequest split_collect_request(const Json& request);
SplitRequest split_request(const Json& request);
// Parameters of delete_files: the request less `target_mode`, `confirm` true unless a dry run.
Json delete_command_params(const Json& request);
bool is_dry_run(const Json& request);

// Whom a files or status request goes to: the selection for "selected" with PCs selected, else
// "ALL".
std::vector<std::string> request_targets(const std::string& target_mode, const std::vector<std::string>& selected);

// "[a, b]".
std::string bracketed(const std::vector<std::string>& names);
std::string collect_log_line(const Json& params, const std::string& save_dir, const std::vector<std::string>& accepted);
std::string distribute_log_line(std::size_t files, std::int64_t raw_total, bool replace_existing,
                                const std::vector<std::string>& accepted);
std::string status_content_log_line(const Json& params, const std::vector<std::string>& accepted);

// The power questions over the selected PCs.
enum class PowerAction { reboot, shutdown };
inline constexpr int POWER_DELAY_SECONDS = 15;
// The first four names joined by ", ", then " and <n> more".
std::string power_names_text(const std::vector<std::string>& names);
std::string power_question_title(PowerAction action);
std::string power_question_text(PowerAction action, const std::vector<std::string>& names);
std::string power_command(PowerAction action);
Json power_params();
std::string power_log_line(PowerAction action, const std::vector<std::string>& accepted);
std::string power_operation_title(PowerAction action);

// The screen stream the viewer asks for.
Json screen_stream_params();

} // namespace tarnwick::monitor
