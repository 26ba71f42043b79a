#include "agent/workers/policy_text.h"

#include <QString>

#include "agent/core/command_params.h"
#include "protocol/json_access.h"

namespace tarnwick::agent {

std::string lower_text(std::string_view text)
{
    return QString::fromUtf8(text.data(), static_cast<qsizetype>(text.size())).toLower().toStdString();
}

bool ends_with_ignoring_case(std::string_view text, std::string_view suffix)
{
    if (text.size() < suffix.size())
        return false;
    return lower_ascii(text.substr(text.size() - suffix.size())) == lower_ascii(suffix);
}

std::vector<std::string> name_items(const Json& value)
{
    std::vector<std::string> out;
    auto add = [&out](const Json& item) {
        std::string name = trimmed(protocol::as_text(item));
        if (!name.empty())
            out.push_back(std::move(name));
    };
    if (value.is_object()) {
        for (auto it = value.begin(); it != value.end(); ++it)
            if (as_bool(it.value()))
                add(Json(it.key()));
    } else if (value.is_array()) {
        for (const Json& item : value)
            add(item);
    } else if (value.is_string()) {
        add(value);
    }
    return out;
}

} // namespace tarnwick::agent
