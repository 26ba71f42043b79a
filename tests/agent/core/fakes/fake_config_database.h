#pragma once

#include <map>
#include <mutex>
#include <stdexcept>
#include <string>

#include "agent/core/agent_config_database.h"
#include "protocol/json_access.h"

namespace tarnwick::agent::testing {

// The configuration database in memory, with the records shaped as the real one returns them.
class InMemoryConfigDatabase : public AgentConfigDatabase {
public:
    Json get_app(const std::string& key, const Json& fallback = nullptr) override
    {
        std::lock_guard<std::mutex> guard(mutex_);
        check();
        auto it = app_.find(key);
        return it == app_.end() ? fallback : it->second;
    }
    void set_app(const std::string& key, const Json& value) override
    {
        std::lock_guard<std::mutex> guard(mutex_);
        app_[key] = value;
    }
    Json get_app_config() override
    {
        std::lock_guard<std::mutex> guard(mutex_);
        check();
        Json out = Json::object();
        out["active"] = value_of("app_monitor/active");
        for (const char* k :
             {"name", "version", "author", "website", "support_email", "upd_interval", "version_url", "admin_password",
              "start_with_windows", "usb_monitor/active", "browser_monitor/active", "browser_monitor/mode"})
            out[k] = value_of(k);
        return out;
    }
    Json get_app_monitor_config() override
    {
        std::lock_guard<std::mutex> guard(mutex_);
        check();
        Json active = value_of("app_monitor/active");
        return Json{{"app_list", app_rules_}, {"active", active.is_null() ? Json(false) : active}};
    }
    Json get_browser_monitor_config() override
    {
        std::lock_guard<std::mutex> guard(mutex_);
        check();
        Json mode = value_of("browser_monitor/mode");
        Json active = value_of("browser_monitor/active");
        return Json{{"browser_list", browser_list_},
                    {"whitelisted_tabs", whitelisted_},
                    {"blacklisted_tabs", blacklisted_},
                    {"commonbrowser_tabs", commonbrowser_},
                    {"mode", mode.is_null() ? Json("Block everything except...") : mode},
                    {"active", active.is_null() ? Json(false) : active}};
    }
    void replace_app_rules(const Json& apps) override
    {
        std::lock_guard<std::mutex> guard(mutex_);
        app_rules_ = clean(apps);
        ++app_rule_writes;
    }
    void replace_browser_rules(const Json& mode, const Json& whitelisted_tabs, const Json& blacklisted_tabs,
                               const Json& commonbrowser_tabs, const Json& browser_list) override
    {
        std::lock_guard<std::mutex> guard(mutex_);
        if (mode.is_string() && !mode.get<std::string>().empty())
            app_["browser_monitor/mode"] = mode;
        if (!whitelisted_tabs.is_null())
            whitelisted_ = clean(whitelisted_tabs);
        if (!blacklisted_tabs.is_null())
            blacklisted_ = clean(blacklisted_tabs);
        if (!commonbrowser_tabs.is_null())
            commonbrowser_ = clean(commonbrowser_tabs);
        if (!browser_list.is_null())
            browser_list_ = clean(browser_list);
        ++browser_rule_writes;
    }

    // Every read fails while set, as a damaged database would.
    bool fail_reads = false;
    int app_rule_writes = 0;
    int browser_rule_writes = 0;

private:
    void check() const
    {
        if (fail_reads)
            throw std::runtime_error("database is locked");
    }
    Json value_of(const std::string& key) const
    {
        auto it = app_.find(key);
        return it == app_.end() ? Json(nullptr) : it->second;
    }
    static Json clean(const Json& list)
    {
        Json out = Json::array();
        if (!list.is_array())
            return out;
        for (const auto& v : list) {
            std::string t = protocol::as_text(v);
            auto b = t.find_first_not_of(" \t\r\n");
            auto e = t.find_last_not_of(" \t\r\n");
            if (b == std::string::npos)
                continue;
            t = t.substr(b, e - b + 1);
            bool dup = false;
            for (const auto& o : out)
                dup = dup || o == t;
            if (!dup)
                out.push_back(t);
        }
        return out;
    }

    std::mutex mutex_;
    std::map<std::string, Json> app_;
    Json app_rules_ = Json::array();
    Json browser_list_ = Json::array();
    Json whitelisted_ = Json::array();
    Json blacklisted_ = Json::array();
    Json commonbrowser_ = Json::array();
};

} // namespace tarnwick::agent::testing
