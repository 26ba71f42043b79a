#pragma once

#include "agent/config/sqlite_config_manager.h"
#include "agent/core/agent_config_database.h"

namespace tarnwick::agent {

// The agent's configuration database as the controller sees it. The database rolls back and
// prints its own write errors; the try_ calls pass on whether a write took effect.
class SQLiteConfigDatabase : public AgentConfigDatabase {
public:
    explicit SQLiteConfigDatabase(SQLiteConMan& db) : db_(db) {}

    Json get_app(const std::string& key, const Json& fallback = nullptr) override { return db_.get_app(key, fallback); }
    void set_app(const std::string& key, const Json& value) override { db_.set_app(key, value); }
    Json get_app_config() override { return db_.get_app_config(); }
    Json get_app_monitor_config() override { return db_.get_app_monitor_config(); }
    Json get_browser_monitor_config() override { return db_.get_browser_monitor_config(); }
    void replace_app_rules(const Json& apps) override { db_.replace_app_rules(apps); }
    void replace_browser_rules(const Json& mode, const Json& whitelisted_tabs, const Json& blacklisted_tabs,
                               const Json& commonbrowser_tabs, const Json& browser_list) override
    {
        db_.replace_browser_rules(mode, whitelisted_tabs, blacklisted_tabs, commonbrowser_tabs, browser_list);
    }

    bool try_set_app(const std::string& key, const Json& value) override { return db_.set_app(key, value); }
    bool try_replace_app_rules(const Json& apps) override { return db_.replace_app_rules(apps); }
    bool try_replace_browser_rules(const Json& mode, const Json& whitelisted_tabs, const Json& blacklisted_tabs,
                                   const Json& commonbrowser_tabs, const Json& browser_list) override
    {
        return db_.replace_browser_rules(mode, whitelisted_tabs, blacklisted_tabs, commonbrowser_tabs, browser_list);
    }

private:
    SQLiteConMan& db_;
};

} // namespace tarnwick::agent
