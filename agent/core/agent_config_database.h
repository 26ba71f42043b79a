#pragma once

#include <string>

#include "protocol/json.h"

namespace tarnwick::agent {

// What the controller uses of the agent configuration database. The composition root adapts the
// real database to it; every call is serialised by the database's own lock. Reads return plain
// records; writes report nothing (the database handles its own write errors).
class AgentConfigDatabase {
public:
    virtual ~AgentConfigDatabase() = default;

    // The decoded value of an app setting; `fallback` when the key has no row.
    virtual Json get_app(const std::string& key, const Json& fallback = nullptr) = 0;
    virtual void set_app(const std::string& key, const Json& value) = 0;

    // Agent app settings (active, name, version, ..., admin_password, start_with_windows, ...).
    virtual Json get_app_config() = 0;
    // Application block settings {app_list, active}.
    virtual Json get_app_monitor_config() = 0;
    // Browser rules document {browser_list, whitelisted_tabs, blacklisted_tabs, commonbrowser_tabs,
    // mode, active}.
    virtual Json get_browser_monitor_config() = 0;

    // Replaces the stored application list.
    virtual void replace_app_rules(const Json& apps) = 0;
    // Replaces the given parts of the stored browser rules; a null argument leaves its part as stored.
    virtual void replace_browser_rules(const Json& mode = nullptr, const Json& whitelisted_tabs = nullptr,
                                       const Json& blacklisted_tabs = nullptr, const Json& commonbrowser_tabs = nullptr,
                                       const Json& browser_list = nullptr) = 0;

    // The writes above and set_app, telling whether the write took effect. The defaults can only
    // tell a write that raised; an adapter over a database that swallows its write errors
    // overrides them with the database's own answer.
    virtual bool try_set_app(const std::string& key, const Json& value)
    {
        set_app(key, value);
        return true;
    }
    virtual bool try_replace_app_rules(const Json& apps)
    {
        replace_app_rules(apps);
        return true;
    }
    virtual bool try_replace_browser_rules(const Json& mode, const Json& whitelisted_tabs, const Json& blacklisted_tabs,
                                           const Json& commonbrowser_tabs, const Json& browser_list)
    {
        replace_browser_rules(mode, whitelisted_tabs, blacklisted_tabs, commonbrowser_tabs, browser_list);
        return true;
    }
};

} // namespace tarnwick::agent
