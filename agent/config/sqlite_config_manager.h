#pragma once

// The agent's configuration database (config.db): settings as JSON texts, rule lists, lock screen
// settings and UI assets, behind one connection that every thread shares under one lock.

#include <chrono>
#include <filesystem>
#include <functional>
#include <memory>
#include <mutex>
#include <optional>
#include <string>

#include "agent/config/provisioning.h"
#include "protocol/json.h"

namespace SQLite {
class Database;
}

namespace tarnwick::agent {

// A row of `ui_assets`: its short format word and its bytes, each absent when null.
struct UiAsset {
    std::optional<std::string> type;
    std::optional<std::string> data;
};

class SQLiteConMan {
public:
    // Fetches `url` into `target`; raises on any failure.
    using Downloader = std::function<void(const std::string& url, const std::filesystem::path& target)>;

    struct Options {
        Provisioning provisioning;
        Downloader download;                           // default: HTTPS through Qt
        std::function<void(const std::string&)> print; // default: one line on the standard output
    };
    static Options default_options();

    // The process-wide database. The first call fixes the path and opens it; later calls return
    // the same object and ignore their argument.
    static SQLiteConMan& instance(const std::filesystem::path& db_path = "config.db");

    // A database of its own (the process-wide one is made through instance()). Raises when no
    // database can be opened or prepared, even after moving a bad file aside.
    explicit SQLiteConMan(std::filesystem::path db_path, Options options = default_options());
    ~SQLiteConMan();
    SQLiteConMan(const SQLiteConMan&) = delete;
    SQLiteConMan& operator=(const SQLiteConMan&) = delete;

    const std::filesystem::path& path() const { return db_path_; }

    // The decoded value of an `app` key: `fallback` without a row, null for a null or empty value.
    // A stored text that is not JSON raises protocol::InvalidMessageError.
    Json get_app(const std::string& key, const Json& fallback = nullptr);
    // Stores the value's JSON text (inserting or replacing). Failures are rolled back and printed,
    // never raised; every write tells whether it took effect, for callers that want to know.
    bool set_app(const std::string& key, const Json& value);

    void ensure_defaults();

    Json get_blockscreen_config();
    Json get_usb_config();
    Json get_app_monitor_config();
    Json get_browser_monitor_config();
    Json get_app_config();
    Json get_updater_config();
    Json get_mqtt_config();

    UiAsset get_ui_asset(const std::string& name);
    UiAsset get_ui_asset_image(const std::string& name);

    // Replaces the application block list with the stripped, non-empty texts of `apps`.
    bool replace_app_rules(const Json& apps);
    // Replaces each given (non-null) part of the browser rules in one transaction.
    bool replace_browser_rules(const Json& mode = nullptr, const Json& whitelisted_tabs = nullptr,
                               const Json& blacklisted_tabs = nullptr, const Json& commonbrowser_tabs = nullptr,
                               const Json& browser_list = nullptr);

    bool set_blockscreen_config(const Json& config);
    bool set_ui_asset_image(const std::string& name, const std::filesystem::path& file_path,
                            const std::string& format = "PNG");
    bool add_app_rule(const std::string& app, const std::string& action, bool enabled = true);
    bool add_browser_rule(const std::string& url, const std::string& action, bool enabled = true);
    bool log(const std::string& module, const std::string& level, const std::string& message);

private:
    enum class Table { App, UsbMonitor, Mqtt, Blockscreen };
    struct Stored {
        bool has_row = false;
        Json value; // null for a null or empty value
    };

    void initialise();
    void ensure_file();
    void open_connection();
    void prepare_connection();
    void move_aside();
    std::optional<Stored> read_raw(Table table, const std::string& key, bool decode);
    Json get_value(Table table, const std::string& key, const Json& fallback);
    bool reads_as_null(Table table, const std::string& key);
    bool write_value(Table table, const std::string& key, const Json& value);
    // Runs `body` in one transaction; on any error rolls back and prints the write error.
    bool write_transaction(const std::function<void()>& body);
    void replace_column(const char* table, const char* column, const Json& entries, bool monitored);
    Json column_list(const char* table, const char* column);
    UiAsset read_asset(const std::string& name);
    void print(const std::string& line);

    std::filesystem::path db_path_;
    Options options_;
    std::recursive_mutex mutex_;
    std::unique_ptr<SQLite::Database> db_;
};

// Fetches an https URL into a file within `timeout`; raises std::runtime_error on failure.
void download_https_file(const std::string& url, const std::filesystem::path& target,
                         std::chrono::milliseconds timeout = std::chrono::seconds(30));

} // namespace tarnwick::agent
