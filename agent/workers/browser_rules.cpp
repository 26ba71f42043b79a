#include "agent/workers/browser_rules.h"

#include <QString>
#include <QStringList>

#include <algorithm>

#include "agent/core/command_params.h"
#include "agent/workers/policy_text.h"
#include "protocol/json_access.h"

namespace tarnwick::agent {
namespace {

const char* const TITLE_LISTS[] = {"whitelisted_tabs", "blacklisted_tabs", "action_blocked_tabs", "commonbrowser_tabs"};

std::vector<std::string> list_of(const Json& config, std::string_view key)
{
    const Json* v = protocol::find_member(config, key);
    return v ? name_items(*v) : std::vector<std::string>{};
}

std::vector<std::string> browser_words(const Json& config)
{
    auto words = list_of(config, "browser_list");
    return words.empty() ? default_browser_words() : words;
}

QString qtext(std::string_view text)
{
    return QString::fromUtf8(text.data(), static_cast<qsizetype>(text.size()));
}

// The first word of `words` that the title contains, without case; nullptr when none does.
const std::string* first_contained(const std::vector<std::string>& words, const QString& title)
{
    for (const std::string& w : words)
        if (title.contains(qtext(w), Qt::CaseInsensitive))
            return &w;
    return nullptr;
}

std::string mode_of(const Json& config)
{
    return protocol::string_or(config, "mode");
}

// Lower-case words of a program name without its folder and its ".exe".
QStringList name_words(std::string_view name)
{
    const auto slash = name.find_last_of("/\\");
    if (slash != std::string_view::npos)
        name.remove_prefix(slash + 1);
    if (ends_with_ignoring_case(name, ".exe"))
        name.remove_suffix(4);
    QStringList words;
    QString word;
    for (const QChar c : qtext(name).toLower()) {
        if (c.isLetterOrNumber()) {
            word.append(c);
        } else if (!word.isEmpty()) {
            words.append(word);
            word.clear();
        }
    }
    if (!word.isEmpty())
        words.append(word);
    return words;
}

// Whether `needle` occurs in `haystack` as a run of whole words.
bool contains_words(const QStringList& haystack, const QStringList& needle)
{
    if (needle.isEmpty() || needle.size() > haystack.size())
        return false;
    for (qsizetype i = 0; i + needle.size() <= haystack.size(); ++i) {
        if (std::equal(needle.begin(), needle.end(), haystack.begin() + i))
            return true;
    }
    return false;
}

} // namespace

const std::vector<std::string>& default_browser_words()
{
    static const std::vector<std::string> words = {"chrome", "msedge", "edge", "firefox", "brave", "opera", "iexplore"};
    return words;
}

std::vector<std::string> normalized_actions(const Json& actions)
{
    std::vector<std::string> out;
    auto add = [&out](const Json& item) {
        std::string name = trimmed(protocol::as_text(item));
        if (!name.empty() && name != "block_site")
            out.push_back(std::move(name));
    };
    if (actions.is_string()) {
        add(actions);
    } else if (actions.is_array()) {
        for (const Json& item : actions)
            add(item);
    }
    if (out.empty())
        out = {"close_tab", "lock_screen"};
    return out;
}

Json normalize_browser_config(const Json& config)
{
    Json out = config.is_object() ? config : Json::object();
    for (const char* key : TITLE_LISTS)
        out[key] = list_of(out, key);
    out["browser_list"] = browser_words(out);
    const Json* defaults = protocol::find_member(out, "default_actions");
    out["default_actions"] = normalized_actions(defaults ? *defaults : Json());
    return out;
}

std::vector<std::string> default_actions(const Json& config)
{
    const Json* defaults = protocol::find_member(config, "default_actions");
    return normalized_actions(defaults ? *defaults : Json());
}

bool is_tab_blocked(const Json& config, std::string_view title_text)
{
    if (title_text.empty())
        return false;
    const QString title = qtext(title_text);
    if (first_contained(list_of(config, "commonbrowser_tabs"), title))
        return false;
    const std::string mode = mode_of(config);
    if (mode == BLOCK_EVERYTHING_EXCEPT) {
        if (first_contained(list_of(config, "action_blocked_tabs"), title))
            return true;
        return !first_contained(list_of(config, "whitelisted_tabs"), title);
    }
    if (mode == ENABLE_EVERYTHING_EXCEPT)
        return first_contained(list_of(config, "blacklisted_tabs"), title) != nullptr;
    return false;
}

std::vector<std::string> actions_for_tab(const Json& config, std::string_view title_text)
{
    const Json* rule_actions = protocol::find_member(config, "rule_actions");
    if (title_text.empty() || !rule_actions || !rule_actions->is_object())
        return default_actions(config);
    const QString title = qtext(title_text);
    if (mode_of(config) == BLOCK_EVERYTHING_EXCEPT) {
        const auto words = list_of(config, "action_blocked_tabs");
        if (const std::string* word = first_contained(words, title)) {
            const Json* entry = protocol::find_member(*rule_actions, *word);
            return normalized_actions(entry ? *entry : Json());
        }
        return default_actions(config);
    }
    for (auto it = rule_actions->begin(); it != rule_actions->end(); ++it) {
        // An empty word would be contained in every title.
        const std::string word = trimmed(it.key());
        if (!word.empty() && title.contains(qtext(word), Qt::CaseInsensitive))
            return normalized_actions(it.value());
    }
    return default_actions(config);
}

bool is_browser_process(const Json& config, std::string_view process_name)
{
    const QStringList program = name_words(process_name);
    if (program.isEmpty())
        return false;
    for (const std::string& word : browser_words(config)) {
        if (contains_words(program, name_words(word)))
            return true;
    }
    return false;
}

} // namespace tarnwick::agent
