#include "agent/config/sqlite_config_manager.h"

#include "agent/config/file_bytes.h"

#include <QCoreApplication>
#include <QEventLoop>
#include <QFile>
#include <QNetworkAccessManager>
#include <QNetworkReply>
#include <QNetworkRequest>
#include <QString>
#include <QUrl>

#include <SQLiteCpp/SQLiteCpp.h>

#include <cstdio>
#include <fstream>
#include <iostream>
#include <sstream>
#include <stdexcept>
#include <system_error>
#include <utility>

#include "protocol/errors.h"
#include "protocol/json_access.h"
#include "protocol/json_text.h"
#include "protocol/text_rules.h"

namespace tarnwick::agent {

namespace fs = std::filesystem;
using protocol::as_text;

namespace {

const char* const DEFAULT_BROWSER_MODE = "Block everything except...";

const char* const SCHEMA[] = {
    "CREATE TABLE IF NOT EXISTS app (key TEXT PRIMARY KEY UNIQUE, value TEXT, type TEXT, "
    "updated_at TEXT DEFAULT CURRENT_TIMESTAMP)",
    "CREATE TABLE IF NOT EXISTS usb_monitor (key TEXT PRIMARY KEY UNIQUE, value TEXT, type TEXT, updated_at TEXT)",
    "CREATE TABLE IF NOT EXISTS mqtt (key TEXT PRIMARY KEY UNIQUE, value TEXT, type TEXT, updated_at TEXT)",
    "CREATE TABLE IF NOT EXISTS blockscreen (key TEXT PRIMARY KEY, value TEXT)",
    "CREATE TABLE IF NOT EXISTS browser_monitor (id INTEGER PRIMARY KEY AUTOINCREMENT, tabslist TEXT UNIQUE, "
    "action TEXT, enabled INTEGER DEFAULT 1)",
    "CREATE TABLE IF NOT EXISTS browsers (id INTEGER PRIMARY KEY AUTOINCREMENT, browser TEXT UNIQUE, "
    "monitored INTEGER DEFAULT 1)",
    "CREATE TABLE IF NOT EXISTS whitelisted_tabs (id INTEGER PRIMARY KEY AUTOINCREMENT, tab TEXT UNIQUE)",
    "CREATE TABLE IF NOT EXISTS blacklisted_tabs (id INTEGER PRIMARY KEY AUTOINCREMENT, tab TEXT UNIQUE)",
    "CREATE TABLE IF NOT EXISTS commonbrowser_tabs (id INTEGER PRIMARY KEY AUTOINCREMENT, tab TEXT UNIQUE)",
    "CREATE TABLE IF NOT EXISTS app_monitor (id INTEGER PRIMARY KEY AUTOINCREMENT, app TEXT UNIQUE)",
    "CREATE TABLE IF NOT EXISTS ui_assets (key TEXT PRIMARY KEY, type TEXT, data BLOB)",
    "CREATE TABLE IF NOT EXISTS logs (id INTEGER PRIMARY KEY AUTOINCREMENT, module TEXT, level TEXT, message TEXT, "
    "timestamp TEXT DEFAULT CURRENT_TIMESTAMP)",
};

// Older files lack `updated_at` in these tables.
const char* const TABLES_WITH_UPDATED_AT[] = {"app", "usb_monitor", "mqtt"};

const char* const BROWSER_SEEDS[] = {"chrome.exe", "msedge.exe", "firefox.exe", "brave.exe"};
const char* const COMMON_TAB_SEEDS[] = {"New Tab", "about:blank"};

struct AssetSeed {
    const char* key;
    const char* file;
    const char* type;
};
const AssetSeed ASSET_SEEDS[] = {
    {"default_theme", "styles/default.qss", "qss"},       {"loading", "assets/giphy.gif", "gif"},
    {"shield", "assets/icons/tarnwick-agent.svg", "svg"}, {"lock", "assets/lock.png", "png"},
    {"eyes_icon", "assets/eyes_blue.webp", "webp"},
};

// Moves `from` to `to`, replacing `to`; a failed move is ignored.
void move_replacing(const fs::path& from, const fs::path& to)
{
    std::error_code ec;
    fs::remove(to, ec);
    fs::rename(from, to, ec);
}

bool quick_check_ok(const fs::path& path)
{
    try {
        SQLite::Database db(path, SQLite::OPEN_READONLY);
        SQLite::Statement check(db, "PRAGMA quick_check");
        return check.executeStep() && check.getColumn(0).getString() == "ok";
    } catch (const std::exception&) {
        return false;
    }
}

// The cleaned entries of a rule list: each entry's text, stripped, empty ones dropped.
std::vector<std::string> clean_entries(const Json& entries)
{
    std::vector<std::string> out;
    if (!entries.is_array())
        return out;
    for (const Json& entry : entries) {
        std::string text = protocol::trimmed_unicode(as_text(entry));
        if (!text.empty())
            out.push_back(std::move(text));
    }
    return out;
}

} // namespace

// ---- construction ----

SQLiteConMan::Options SQLiteConMan::default_options()
{
    Options options;
    options.provisioning = load_provisioning();
    options.download = [](const std::string& url, const fs::path& target) { download_https_file(url, target); };
    options.print = [](const std::string& line) { std::cout << line << std::endl; };
    return options;
}

SQLiteConMan& SQLiteConMan::instance(const fs::path& db_path)
{
    static std::mutex creation;
    // Never destroyed: threads may still read settings while the process exits.
    static SQLiteConMan* single = nullptr;
    std::lock_guard<std::mutex> guard(creation);
    if (!single)
        single = new SQLiteConMan(db_path);
    return *single;
}

SQLiteConMan::SQLiteConMan(fs::path db_path, Options options)
    : db_path_(std::move(db_path)), options_(std::move(options))
{
    if (!options_.print)
        options_.print = [](const std::string& line) { std::cout << line << std::endl; };
    if (!options_.download)
        options_.download = [](const std::string& url, const fs::path& target) { download_https_file(url, target); };
    initialise();
}

SQLiteConMan::~SQLiteConMan() = default;

void SQLiteConMan::print(const std::string& line)
{
    options_.print(line);
}

void SQLiteConMan::initialise()
{
    std::lock_guard<std::recursive_mutex> guard(mutex_);
    ensure_file();
    try {
        open_connection();
    } catch (const SQLite::Exception&) {
        move_aside();
        open_connection();
    }
    try {
        prepare_connection();
    } catch (const SQLite::Exception&) {
        move_aside();
        open_connection();
        prepare_connection();
    }
    ensure_defaults();
}

void SQLiteConMan::ensure_file()
{
    std::error_code ec;
    if (fs::is_regular_file(db_path_, ec) && fs::file_size(db_path_, ec) > 0 && !ec)
        return;
    if (db_path_.has_parent_path())
        fs::create_directories(db_path_.parent_path(), ec);

    const std::string url = protocol::trimmed_unicode(qEnvironmentVariable("TARNWICK_CONFIG_DB_URL").toStdString());
    if (url.empty())
        return;
    fs::path download = db_path_;
    download += ".download";
    try {
        const QUrl parsed(QString::fromStdString(url), QUrl::StrictMode);
        if (!parsed.isValid() || parsed.scheme().toLower() != QLatin1String("https") || parsed.host().isEmpty())
            throw std::runtime_error("only https addresses with a host are accepted");
        options_.download(url, download);
        if (fs::is_regular_file(download, ec) && fs::file_size(download, ec) > 0 && !ec && quick_check_ok(download)) {
            // The empty file it replaces holds nothing.
            fs::remove(db_path_, ec);
            fs::rename(download, db_path_);
            print("Downloaded seed database from " + url);
        } else {
            fs::remove(download, ec);
        }
    } catch (const std::exception& e) {
        fs::remove(download, ec);
        print("Seed database download skipped (" + url + "): " + e.what());
    }
}

void SQLiteConMan::open_connection()
{
    db_ = std::make_unique<SQLite::Database>(db_path_, SQLite::OPEN_READWRITE | SQLite::OPEN_CREATE);
    db_->setBusyTimeout(5000);
}

void SQLiteConMan::prepare_connection()
{
    // A file that opens but is damaged fails here, before anything is written to it, instead of
    // in every later read.
    {
        SQLite::Statement check(*db_, "PRAGMA quick_check");
        if (!check.executeStep() || check.getColumn(0).getString() != "ok")
            throw SQLite::Exception("database disk image is malformed", 11);
    }
    db_->exec("PRAGMA journal_mode=WAL");
    db_->exec("PRAGMA synchronous=NORMAL");
    for (const char* sql : SCHEMA)
        db_->exec(sql);
    for (const char* table : TABLES_WITH_UPDATED_AT) {
        bool present = false;
        SQLite::Statement columns(*db_, std::string("PRAGMA table_info(") + table + ")");
        while (columns.executeStep())
            if (columns.getColumn(1).getString() == "updated_at")
                present = true;
        if (!present)
            db_->exec(std::string("ALTER TABLE ") + table + " ADD COLUMN updated_at TEXT");
    }
}

void SQLiteConMan::move_aside()
{
    fs::path bad = db_path_;
    bad += ".bad";
    // The log and index files go along, so a stale log can never be replayed into the new file.
    // SQLite deletes them when it closes its connection, so they are copied while it is open.
    const char* const suffixes[] = {"-wal", "-shm"};
    for (const char* suffix : suffixes) {
        fs::path from = db_path_;
        from += suffix;
        fs::path to = bad;
        to += suffix;
        std::error_code ec;
        if (fs::exists(from, ec))
            fs::copy_file(from, to, fs::copy_options::overwrite_existing, ec);
        else
            fs::remove(to, ec);
    }
    db_.reset();
    for (const char* suffix : suffixes) {
        fs::path from = db_path_;
        from += suffix;
        fs::path to = bad;
        to += suffix;
        std::error_code ec;
        if (fs::exists(from, ec))
            move_replacing(from, to);
    }
    move_replacing(db_path_, bad);
}

// ---- key/value tables ----

namespace {
const char* table_name(int t)
{
    static const char* const names[] = {"app", "usb_monitor", "mqtt", "blockscreen"};
    return names[t];
}
} // namespace

std::optional<SQLiteConMan::Stored> SQLiteConMan::read_raw(Table table, const std::string& key, bool decode)
{
    std::lock_guard<std::recursive_mutex> guard(mutex_);
    SQLite::Statement query(*db_,
                            std::string("SELECT value FROM ") + table_name(static_cast<int>(table)) + " WHERE key = ?");
    query.bind(1, key);
    if (!query.executeStep())
        return std::nullopt;
    Stored stored;
    stored.has_row = true;
    const SQLite::Column column = query.getColumn(0);
    if (column.isNull())
        return stored;
    const std::string text = column.getString();
    if (text.empty())
        return stored;
    if (decode)
        stored.value = protocol::parse_json_text(text);
    else
        stored.value = text;
    return stored;
}

Json SQLiteConMan::get_value(Table table, const std::string& key, const Json& fallback)
{
    std::optional<Stored> stored = read_raw(table, key, true);
    return stored ? stored->value : fallback;
}

bool SQLiteConMan::reads_as_null(Table table, const std::string& key)
{
    try {
        std::optional<Stored> stored = read_raw(table, key, true);
        return !stored || stored->value.is_null();
    } catch (const protocol::InvalidMessageError&) {
        // A value that is not JSON is kept as it is: it is not ours to overwrite.
        return false;
    }
}

bool SQLiteConMan::write_transaction(const std::function<void()>& body)
{
    std::lock_guard<std::recursive_mutex> guard(mutex_);
    try {
        SQLite::Transaction transaction(*db_);
        body();
        transaction.commit();
        return true;
    } catch (const std::exception& e) {
        // The transaction's destructor has rolled back.
        print(std::string("Database Write Error: ") + e.what());
        return false;
    }
}

bool SQLiteConMan::write_value(Table table, const std::string& key, const Json& value)
{
    const std::string text = protocol::to_spaced_text(value);
    return write_transaction([&] {
        // An upsert keeps the row, and with it the time of its first insertion.
        SQLite::Statement write(*db_, std::string("INSERT INTO ") + table_name(static_cast<int>(table)) +
                                          " (key, value) VALUES (?, ?) ON CONFLICT(key) DO UPDATE SET value = "
                                          "excluded.value");
        write.bind(1, key);
        write.bind(2, text);
        write.exec();
    });
}

Json SQLiteConMan::get_app(const std::string& key, const Json& fallback)
{
    return get_value(Table::App, key, fallback);
}

bool SQLiteConMan::set_app(const std::string& key, const Json& value)
{
    return write_value(Table::App, key, value);
}

bool SQLiteConMan::set_blockscreen_config(const Json& config)
{
    if (!config.is_object())
        return false;
    std::lock_guard<std::recursive_mutex> guard(mutex_);
    bool all = true;
    for (auto it = config.begin(); it != config.end(); ++it)
        all = write_value(Table::Blockscreen, it.key(), it.value()) && all;
    return all;
}

// ---- defaults ----

void SQLiteConMan::ensure_defaults()
{
    std::lock_guard<std::recursive_mutex> guard(mutex_);
    const Provisioning& p = options_.provisioning;
    const std::pair<Table, std::pair<const char*, Json>> defaults[] = {
        {Table::App, {"name", "Tarnwick"}},
        {Table::App, {"version", "4.0.1"}},
        {Table::App, {"author", p.author}},
        {Table::App, {"website", p.website}},
        {Table::App, {"support_email", p.support_email}},
        {Table::App, {"upd_interval", 3600}},
        {Table::App, {"version_url", p.version_url}},
        {Table::App, {"app_url", p.app_url}},
        {Table::App, {"theme", "default"}},
        {Table::App, {"auto_update", true}},
        {Table::App, {"auto_update_notify", true}},
        {Table::App, {"auto_update_install", false}},
        {Table::App, {"auto_update_silent", true}},
        {Table::App, {"start_with_windows", false}},
        {Table::App, {"usb_monitor/active", false}},
        {Table::App, {"app_monitor/active", false}},
        {Table::App, {"browser_monitor/active", false}},
        {Table::App, {"browser_monitor/mode", DEFAULT_BROWSER_MODE}},
        {Table::App, {"admin_password", p.admin_password_hash}},
        {Table::Mqtt, {"broker", "127.0.0.1"}},
        {Table::Mqtt, {"port", 1883}},
        {Table::Mqtt, {"fallback_broker", ""}},
        {Table::Mqtt, {"username", ""}},
        {Table::Mqtt, {"password", ""}},
        {Table::UsbMonitor, {"poll_interval", 1000}},
        {Table::Blockscreen, {"password_required", false}},
        {Table::Blockscreen, {"lock_screen_password", ""}},
        {Table::Blockscreen, {"background", ""}},
        {Table::Blockscreen, {"title", "ACCESS BLOCKED"}},
        {Table::Blockscreen, {"message", "Your PC is blocked"}},
        {Table::Blockscreen, {"action", "Press start to continue"}},
    };
    for (const auto& [table, entry] : defaults)
        if (reads_as_null(table, entry.first))
            write_value(table, entry.first, entry.second);

    // An installation provisioned after the first start still gets its initial admin password,
    // as long as none has been set since.
    if (!p.admin_password_hash.empty()) {
        try {
            Json stored = get_value(Table::App, "admin_password", nullptr);
            if (stored.is_string() && stored.get<std::string>().empty())
                write_value(Table::App, "admin_password", p.admin_password_hash);
        } catch (const protocol::InvalidMessageError&) {
        }
    }

    if (!p.legacy_lock_screen_password.empty()) {
        try {
            Json stored = get_value(Table::Blockscreen, "lock_screen_password", nullptr);
            if (stored.is_string() && stored.get<std::string>() == p.legacy_lock_screen_password)
                write_value(Table::Blockscreen, "lock_screen_password", "");
        } catch (const protocol::InvalidMessageError&) {
        }
    }

    write_transaction([&] {
        SQLite::Statement browsers(*db_, "INSERT OR IGNORE INTO browsers (browser, monitored) VALUES (?, 1)");
        for (const char* browser : BROWSER_SEEDS) {
            browsers.bind(1, browser);
            browsers.exec();
            browsers.reset();
        }
        SQLite::Statement tabs(*db_, "INSERT OR IGNORE INTO commonbrowser_tabs (tab) VALUES (?)");
        for (const char* tab : COMMON_TAB_SEEDS) {
            tabs.bind(1, tab);
            tabs.exec();
            tabs.reset();
        }
    });

    const fs::path base = db_path_.has_parent_path() ? db_path_.parent_path() : fs::path(".");
    for (const AssetSeed& seed : ASSET_SEEDS) {
        UiAsset current = read_asset(seed.key);
        if (current.type || current.data)
            continue;
        std::optional<std::string> bytes = read_file_bytes(base / seed.file);
        if (!bytes)
            continue;
        write_transaction([&] {
            SQLite::Statement write(*db_, "INSERT OR REPLACE INTO ui_assets (key, type, data) VALUES (?, ?, ?)");
            write.bind(1, seed.key);
            write.bind(2, seed.type);
            write.bind(3, bytes->data(), static_cast<int>(bytes->size()));
            write.exec();
        });
    }
}

// ---- records ----

Json SQLiteConMan::get_blockscreen_config()
{
    std::lock_guard<std::recursive_mutex> guard(mutex_);
    Json r = Json::object();
    for (const char* key : {"password_required", "lock_screen_password", "background", "title", "message", "action"})
        r[key] = get_value(Table::Blockscreen, key, nullptr);
    return r;
}

Json SQLiteConMan::get_usb_config()
{
    std::lock_guard<std::recursive_mutex> guard(mutex_);
    Json r = Json::object();
    r["active"] = get_app("usb_monitor/active", false);
    r["usb_monitor"] = get_value(Table::UsbMonitor, "poll_interval", nullptr);
    return r;
}

Json SQLiteConMan::column_list(const char* table, const char* column)
{
    std::lock_guard<std::recursive_mutex> guard(mutex_);
    Json list = Json::array();
    SQLite::Statement query(*db_, std::string("SELECT ") + column + " FROM " + table + " ORDER BY id");
    while (query.executeStep()) {
        const SQLite::Column c = query.getColumn(0);
        list.push_back(c.isNull() ? Json(nullptr) : Json(c.getString()));
    }
    return list;
}

Json SQLiteConMan::get_app_monitor_config()
{
    std::lock_guard<std::recursive_mutex> guard(mutex_);
    Json r = Json::object();
    r["app_list"] = column_list("app_monitor", "app");
    r["active"] = get_app("app_monitor/active", false);
    return r;
}

Json SQLiteConMan::get_browser_monitor_config()
{
    std::lock_guard<std::recursive_mutex> guard(mutex_);
    Json r = Json::object();
    r["browser_list"] = column_list("browsers", "browser");
    r["whitelisted_tabs"] = column_list("whitelisted_tabs", "tab");
    r["blacklisted_tabs"] = column_list("blacklisted_tabs", "tab");
    r["commonbrowser_tabs"] = column_list("commonbrowser_tabs", "tab");
    r["mode"] = get_app("browser_monitor/mode", DEFAULT_BROWSER_MODE);
    r["active"] = get_app("browser_monitor/active", false);
    return r;
}

Json SQLiteConMan::get_app_config()
{
    std::lock_guard<std::recursive_mutex> guard(mutex_);
    Json r = Json::object();
    r["active"] = get_app("app_monitor/active");
    for (const char* key :
         {"name", "version", "author", "website", "support_email", "upd_interval", "version_url", "admin_password",
          "start_with_windows", "usb_monitor/active", "browser_monitor/active", "browser_monitor/mode"})
        r[key] = get_app(key);
    return r;
}

Json SQLiteConMan::get_updater_config()
{
    std::lock_guard<std::recursive_mutex> guard(mutex_);
    Json r = Json::object();
    r["version_url"] = get_app("version_url");
    r["app_url"] = get_app("app_url");
    r["version"] = get_app("version");
    r["check_interval"] = get_app("upd_interval");
    r["auto_update"] = get_app("auto_update", true);
    r["auto_update_install"] = get_app("auto_update_install", true);
    r["silent"] = get_app("auto_update_silent", true);
    return r;
}

Json SQLiteConMan::get_mqtt_config()
{
    std::lock_guard<std::recursive_mutex> guard(mutex_);
    Json r = Json::object();
    for (const char* key : {"broker", "port", "fallback_broker", "username", "password"})
        r[key] = get_value(Table::Mqtt, key, nullptr);
    return r;
}

// ---- UI assets ----

UiAsset SQLiteConMan::read_asset(const std::string& name)
{
    std::lock_guard<std::recursive_mutex> guard(mutex_);
    UiAsset asset;
    SQLite::Statement query(*db_, "SELECT type, data FROM ui_assets WHERE key = ?");
    query.bind(1, name);
    if (!query.executeStep())
        return asset;
    const SQLite::Column type = query.getColumn(0);
    if (!type.isNull())
        asset.type = type.getString();
    const SQLite::Column data = query.getColumn(1);
    if (!data.isNull())
        asset.data = std::string(static_cast<const char*>(data.getBlob()), static_cast<std::size_t>(data.getBytes()));
    return asset;
}

UiAsset SQLiteConMan::get_ui_asset(const std::string& name)
{
    return read_asset(name);
}

UiAsset SQLiteConMan::get_ui_asset_image(const std::string& name)
{
    return read_asset(name);
}

bool SQLiteConMan::set_ui_asset_image(const std::string& name, const fs::path& file_path, const std::string& format)
{
    std::optional<std::string> bytes = read_file_bytes(file_path);
    if (!bytes) {
        print("Database Write Error: cannot read " + file_path.string());
        return false;
    }
    return write_transaction([&] {
        SQLite::Statement write(*db_, "INSERT INTO ui_assets (key, type, data) VALUES (?, ?, ?) "
                                      "ON CONFLICT(key) DO UPDATE SET data = excluded.data");
        write.bind(1, name);
        write.bind(2, format);
        write.bind(3, bytes->data(), static_cast<int>(bytes->size()));
        write.exec();
    });
}

// ---- rule tables ----

void SQLiteConMan::replace_column(const char* table, const char* column, const Json& entries, bool monitored)
{
    db_->exec(std::string("DELETE FROM ") + table);
    std::string sql = std::string("INSERT OR IGNORE INTO ") + table + " (" + column +
                      (monitored ? ", monitored) VALUES (?, 1)" : ") VALUES (?)");
    SQLite::Statement insert(*db_, sql);
    for (const std::string& entry : clean_entries(entries)) {
        insert.bind(1, entry);
        insert.exec();
        insert.reset();
    }
}

bool SQLiteConMan::replace_app_rules(const Json& apps)
{
    return write_transaction([&] {
        if (!apps.is_array())
            throw std::invalid_argument("the application list is not a list");
        replace_column("app_monitor", "app", apps, false);
    });
}

bool SQLiteConMan::replace_browser_rules(const Json& mode, const Json& whitelisted_tabs, const Json& blacklisted_tabs,
                                         const Json& commonbrowser_tabs, const Json& browser_list)
{
    return write_transaction([&] {
        for (const Json* list : {&whitelisted_tabs, &blacklisted_tabs, &commonbrowser_tabs, &browser_list})
            if (!list->is_null() && !list->is_array())
                throw std::invalid_argument("a browser rule part is not a list");
        if (protocol::truthy(mode)) {
            SQLite::Statement write(*db_, "INSERT INTO app (key, value) VALUES (?, ?) ON CONFLICT(key) DO UPDATE "
                                          "SET value = excluded.value");
            write.bind(1, "browser_monitor/mode");
            write.bind(2, protocol::to_spaced_text(mode));
            write.exec();
        }
        if (!whitelisted_tabs.is_null())
            replace_column("whitelisted_tabs", "tab", whitelisted_tabs, false);
        if (!blacklisted_tabs.is_null())
            replace_column("blacklisted_tabs", "tab", blacklisted_tabs, false);
        if (!commonbrowser_tabs.is_null())
            replace_column("commonbrowser_tabs", "tab", commonbrowser_tabs, false);
        if (!browser_list.is_null())
            replace_column("browsers", "browser", browser_list, true);
    });
}

bool SQLiteConMan::add_app_rule(const std::string& app, const std::string& action, bool enabled)
{
    return write_transaction([&] {
        SQLite::Statement write(*db_, "INSERT OR IGNORE INTO app_monitor (app) VALUES (?)");
        write.bind(1, app);
        write.exec();
    });
}

bool SQLiteConMan::add_browser_rule(const std::string& url, const std::string& action, bool enabled)
{
    return write_transaction([&] {
        SQLite::Statement write(*db_, "INSERT INTO browser_monitor (tabslist, action, enabled) VALUES (?, ?, ?) "
                                      "ON CONFLICT(tabslist) DO UPDATE SET action = excluded.action, "
                                      "enabled = excluded.enabled");
        write.bind(1, url);
        write.bind(2, action);
        write.bind(3, enabled ? 1 : 0);
        write.exec();
    });
}

bool SQLiteConMan::log(const std::string& module, const std::string& level, const std::string& message)
{
    return write_transaction([&] {
        SQLite::Statement write(*db_, "INSERT INTO logs (module, level, message) VALUES (?, ?, ?)");
        write.bind(1, module);
        write.bind(2, level);
        write.bind(3, message);
        write.exec();
    });
}

// ---- seed download ----

void download_https_file(const std::string& url, const fs::path& target, std::chrono::milliseconds timeout)
{
    if (!QCoreApplication::instance())
        throw std::runtime_error("no application object to run the download");
    const QUrl address(QString::fromStdString(url), QUrl::StrictMode);
    if (!address.isValid() || address.scheme().toLower() != QLatin1String("https") || address.host().isEmpty())
        throw std::runtime_error("only https addresses with a host are accepted");

    QFile out(QString::fromStdU16String(target.u16string()));
    if (!out.open(QIODevice::WriteOnly | QIODevice::Truncate))
        throw std::runtime_error("cannot write " + target.string() + ": " + out.errorString().toStdString());

    QNetworkAccessManager manager;
    QNetworkRequest request(address);
    request.setTransferTimeout(static_cast<int>(timeout.count()));
    // Redirects may not leave https.
    request.setAttribute(QNetworkRequest::RedirectPolicyAttribute, QNetworkRequest::NoLessSafeRedirectPolicy);
    QNetworkReply* reply = manager.get(request);
    QEventLoop loop;
    bool write_failed = false;
    QObject::connect(reply, &QNetworkReply::readyRead, &loop, [&] {
        const QByteArray chunk = reply->readAll();
        if (out.write(chunk) != chunk.size())
            write_failed = true;
    });
    QObject::connect(reply, &QNetworkReply::finished, &loop, &QEventLoop::quit);
    if (!reply->isFinished())
        loop.exec();
    const QByteArray rest = reply->readAll();
    if (out.write(rest) != rest.size())
        write_failed = true;
    const QNetworkReply::NetworkError error = reply->error();
    const std::string error_text = reply->errorString().toStdString();
    const int status = reply->attribute(QNetworkRequest::HttpStatusCodeAttribute).toInt();
    reply->deleteLater();
    out.close();
    if (error != QNetworkReply::NoError)
        throw std::runtime_error(error_text);
    if (status != 0 && (status < 200 || status >= 300))
        throw std::runtime_error("HTTP status " + std::to_string(status));
    if (write_failed || out.error() != QFileDevice::NoError)
        throw std::runtime_error("cannot write " + target.string());
}

} // namespace tarnwick::agent
