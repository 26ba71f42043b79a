#include "agent/workers/app_rules.h"

#include <algorithm>

#include "agent/workers/policy_text.h"

namespace tarnwick::agent {
namespace {

constexpr std::string_view EXE = ".exe";

bool listed(const std::vector<std::string>& block_list, const std::string& name)
{
    return std::binary_search(block_list.begin(), block_list.end(), name);
}

} // namespace

std::vector<std::string> normalize_app_names(const Json& apps)
{
    std::vector<std::string> out;
    for (const std::string& item : name_items(apps)) {
        std::string name = lower_text(item);
        if (!ends_with_ignoring_case(name, EXE))
            name += EXE;
        out.push_back(std::move(name));
    }
    std::sort(out.begin(), out.end());
    out.erase(std::unique(out.begin(), out.end()), out.end());
    return out;
}

std::optional<std::string> blocked_app_name(std::string_view process_name, const std::vector<std::string>& block_list)
{
    const auto slash = process_name.find_last_of("/\\");
    if (slash != std::string_view::npos)
        process_name.remove_prefix(slash + 1);
    if (process_name.empty())
        return std::nullopt;
    const std::string name = lower_text(process_name);
    if (listed(block_list, name))
        return name;
    if (!ends_with_ignoring_case(name, EXE) && listed(block_list, name + std::string(EXE)))
        return name;
    return std::nullopt;
}

} // namespace tarnwick::agent
