#include "agent/core/session_commands.h"

#include <QDateTime>
#include <QDebug>
#include <QString>

#include <algorithm>
#include <cmath>
#include <exception>
#include <filesystem>
#include <optional>
#include <system_error>
#include <vector>

#include "agent/core/command_catalogue.h"
#include "agent/core/command_params.h"
#include "agent/core/log_category.h"
#include "protocol/json_access.h"

namespace tarnwick::agent {

using protocol::find_member;

namespace {

constexpr std::size_t MAX_SUBMISSION_FILES = 500;

Json object_params(const Json& params)
{
    return params.is_object() ? params : Json::object();
}

void request_session_status(const ControllerContext& context, const Json& session)
{
    if (context.windows.session_status)
        context.windows.session_status(session);
}

// The session as the agent keeps and reports it. The monitor's session lock settings may carry
// the lock password, which must never reach a state document, result or event; the agent never
// uses it (the session lock comes as a lock_screen command of its own).
Json without_lock_password(Json session)
{
    auto it = session.find("lockscreen");
    if (it != session.end() && it->is_object())
        it->erase("password");
    return session;
}

// Seconds since the epoch of an ISO 8601 date and time; a trailing "Z" or an offset fixes the
// zone, without one the local clock's zone applies.
std::optional<double> parse_iso_datetime(const std::string& raw)
{
    std::string text = trimmed(raw);
    if (text.size() < 10)
        return std::nullopt;
    if (text.size() > 10 && text[10] == ' ')
        text[10] = 'T';
    // Qt reads at most milliseconds; finer fractions are cut.
    const auto dot = text.find('.', 10);
    if (dot != std::string::npos) {
        auto end = dot + 1;
        while (end < text.size() && text[end] >= '0' && text[end] <= '9')
            ++end;
        if (end - dot - 1 > 3)
            text.erase(dot + 4, end - dot - 4);
    }
    const QDateTime when = QDateTime::fromString(QString::fromStdString(text), Qt::ISODateWithMs);
    if (!when.isValid())
        return std::nullopt;
    return static_cast<double>(when.toMSecsSinceEpoch()) / 1000.0;
}

std::string utf8_of(const std::filesystem::path& path)
{
    const std::u8string text = path.u8string();
    return std::string(text.begin(), text.end());
}

std::filesystem::path path_of_utf8(const std::string& text)
{
    return std::filesystem::path(std::u8string(text.begin(), text.end()));
}

// Extensions as collection reads them: split at commas, trimmed, lower-cased, with a leading dot.
std::vector<std::string> normalized_extensions(const Json& value)
{
    std::vector<std::string> raw;
    if (value.is_string()) {
        const std::string& text = value.get_ref<const std::string&>();
        std::size_t start = 0;
        while (start <= text.size()) {
            auto comma = text.find(',', start);
            if (comma == std::string::npos)
                comma = text.size();
            raw.push_back(text.substr(start, comma - start));
            start = comma + 1;
        }
    } else if (value.is_array()) {
        for (const auto& v : value)
            if (!v.is_null())
                raw.push_back(protocol::as_text(v));
    }
    std::vector<std::string> out;
    for (auto& e : raw) {
        std::string ext = lower_ascii(trimmed(e));
        if (ext.empty() || ext == ".")
            continue;
        if (ext.front() != '.')
            ext.insert(ext.begin(), '.');
        if (std::find(out.begin(), out.end(), ext) == out.end())
            out.push_back(ext);
    }
    return out;
}

bool extension_matches(const std::filesystem::path& file, const std::vector<std::string>& extensions)
{
    if (extensions.empty())
        return true;
    const std::string ext = lower_ascii(file.extension().string());
    return !ext.empty() && std::find(extensions.begin(), extensions.end(), ext) != extensions.end();
}

// Matching files below `folder`, depth first in name order, until `out` holds `limit`. Links to
// folders are not followed, so a loop of links ends.
void gather_folder(const std::filesystem::path& folder, const std::vector<std::string>& extensions,
                   std::vector<std::filesystem::path>& out, std::size_t limit)
{
    namespace fs = std::filesystem;
    std::error_code ec;
    std::vector<fs::path> entries;
    for (fs::directory_iterator it(folder, fs::directory_options::skip_permission_denied, ec), end; !ec && it != end;
         it.increment(ec))
        entries.push_back(it->path());
    std::sort(entries.begin(), entries.end());
    for (const auto& entry : entries) {
        if (out.size() >= limit)
            return;
        std::error_code st;
        const auto link = fs::symlink_status(entry, st);
        if (st)
            continue;
        if (fs::is_directory(link)) {
            gather_folder(entry, extensions, out, limit);
        } else if (fs::is_regular_file(entry, st) && extension_matches(entry, extensions)) {
            out.push_back(entry);
        }
    }
}

std::string mime_type_for(const std::filesystem::path& file)
{
    static const std::pair<const char*, const char*> table[] = {
        {".txt", "text/plain"},
        {".csv", "text/csv"},
        {".htm", "text/html"},
        {".html", "text/html"},
        {".css", "text/css"},
        {".js", "text/javascript"},
        {".json", "application/json"},
        {".xml", "application/xml"},
        {".md", "text/markdown"},
        {".py", "text/x-python"},
        {".c", "text/x-c"},
        {".cpp", "text/x-c++"},
        {".h", "text/x-c"},
        {".java", "text/x-java"},
        {".pdf", "application/pdf"},
        {".zip", "application/zip"},
        {".7z", "application/x-7z-compressed"},
        {".rar", "application/vnd.rar"},
        {".gz", "application/gzip"},
        {".tar", "application/x-tar"},
        {".doc", "application/msword"},
        {".docx", "application/vnd.openxmlformats-officedocument.wordprocessingml.document"},
        {".xls", "application/vnd.ms-excel"},
        {".xlsx", "application/vnd.openxmlformats-officedocument.spreadsheetml.sheet"},
        {".ppt", "application/vnd.ms-powerpoint"},
        {".pptx", "application/vnd.openxmlformats-officedocument.presentationml.presentation"},
        {".odt", "application/vnd.oasis.opendocument.text"},
        {".ods", "application/vnd.oasis.opendocument.spreadsheet"},
        {".odp", "application/vnd.oasis.opendocument.presentation"},
        {".rtf", "application/rtf"},
        {".png", "image/png"},
        {".jpg", "image/jpeg"},
        {".jpeg", "image/jpeg"},
        {".gif", "image/gif"},
        {".bmp", "image/bmp"},
        {".svg", "image/svg+xml"},
        {".webp", "image/webp"},
        {".mp3", "audio/mpeg"},
        {".wav", "audio/wav"},
        {".mp4", "video/mp4"},
        {".avi", "video/x-msvideo"},
    };
    const std::string ext = lower_ascii(file.extension().string());
    for (const auto& [e, mime] : table)
        if (ext == e)
            return mime;
    return std::string(MIME_OCTET_STREAM);
}

} // namespace

SessionCommands::SessionCommands(ControllerContext& context, LockCommands& locks, RulePushCommands& pushes,
                                 FileStreamCommands& files, AppWorkerInterface* appmonitor,
                                 BrowserWorkerInterface* browser)
    : context_(context), locks_(locks), pushes_(pushes), files_(files), appmonitor_(appmonitor), browser_(browser)
{
}

void SessionCommands::add_handlers(HandlerTable& table)
{
    table.emplace("start_session", [this](const Json& params) { return start_session(params); });
    table.emplace("end_session", [this](const Json& params) { return end_session(params); });
    table.emplace("restore_session", [this](const Json& params) { return restore_session(params); });
    table.emplace("update_session", [this](const Json& params) { return update_session(params); });
}

void SessionCommands::hold_session(const Json& session)
{
    std::lock_guard<std::recursive_mutex> guard(mutex_);
    active_session_ = session;
}

std::int64_t SessionCommands::session_remaining_seconds(const Json& session) const
{
    if (auto ends = protocol::get_string(session, "ends_at")) {
        if (auto end = parse_iso_datetime(*ends)) {
            const double left = *end - context_.clock().wall_seconds();
            if (!(left > 0))
                return 0;
            return left >= 9.0e18 ? INT64_MAX : static_cast<std::int64_t>(left);
        }
    }
    // Negative or unreadable durations count as over, so such a session ends at the next test.
    const std::int64_t duration = lenient_number(session, "duration_seconds", 0);
    return duration > 0 ? duration : 0;
}

Json SessionCommands::start_session(const Json& raw)
{
    if (!raw.is_object())
        throw CommandError("session document must be an object");
    Json params = without_lock_password(raw);
    const Json configs = protocol::object_or_empty(params, "configs");

    if (find_member(configs, "app") || find_member(configs, "browser")) {
        const Json* app = find_member(configs, "app");
        const Json* browser = find_member(configs, "browser");
        pushes_.set_config_rules(Json{{"app", app ? *app : Json::object()},
                                      {"browser", browser ? *browser : Json::object()},
                                      {"skip_revision_check", true}});
    }

    Json tarnwick_enabled = true;
    if (const Json* section = find_member(configs, "tarnwick"); section && section->is_object())
        if (const Json* enabled = find_member(*section, "enabled"))
            tarnwick_enabled = *enabled;
    locks_.set_tarnwick(Json{{"enabled", tarnwick_enabled}, {"show_status", false}});

    if (lenient_flag(params, "start_monitors", true)) {
        if (appmonitor_)
            appmonitor_->on();
        if (browser_)
            browser_->on();
    }

    const bool show = lenient_flag(params, "show_status", true);
    Json session = params;
    session["active"] = true;
    session["remaining_seconds"] = session_remaining_seconds(session);
    {
        std::lock_guard<std::recursive_mutex> guard(mutex_);
        active_session_ = session;
        if (show && context_.windows.show_status)
            context_.windows.show_status();
        request_session_status(context_, session);
    }
    context_.send_event(EVENT_SESSION_STARTED, Json{{"session", session}});
    context_.publish_status();
    return Json{{"session", session}};
}

Json SessionCommands::restore_session(const Json& raw)
{
    const Json params = object_params(raw);
    if (!lenient_flag(params, "active", false)) {
        {
            std::lock_guard<std::recursive_mutex> guard(mutex_);
            active_session_ = Json::object();
        }
        locks_.unlock_screen(Json{{"lock_source", LOCK_SOURCE_SESSION}});
        {
            std::lock_guard<std::recursive_mutex> guard(mutex_);
            request_session_status(context_, Json::object());
        }
        return Json{{"session", Json{{"active", false}}}};
    }
    Json reply = params;
    reply["show_status"] = true;
    Json result = start_session(reply);
    context_.send_event(EVENT_SESSION_RESTORED, Json{{"session", protocol::object_or_empty(result, "session")}});
    return result;
}

Json SessionCommands::update_session(const Json& raw)
{
    const Json params = object_params(raw);
    Json session;
    {
        std::lock_guard<std::recursive_mutex> guard(mutex_);
        if (active_session_.empty())
            throw CommandError("No active session to update");
        if (const Json* id = find_member(params, "session_id"); id && protocol::truthy(*id)) {
            const Json* current = find_member(active_session_, "session_id");
            if (!current || protocol::as_text(*current) != protocol::as_text(*id))
                throw CommandError("Session ID does not match the active session");
        }
        for (const char* key : {"ends_at", "duration_seconds"})
            if (const Json* v = find_member(params, key))
                active_session_[key] = *v;
        active_session_["remaining_seconds"] = session_remaining_seconds(active_session_);
        session = active_session_;
        request_session_status(context_, session);
    }
    context_.send_event(EVENT_SESSION_UPDATED, Json{{"session", session}});
    context_.publish_status();
    return Json{{"session", session}};
}

Json SessionCommands::end_session(const Json&)
{
    Json ended;
    {
        std::lock_guard<std::recursive_mutex> guard(mutex_);
        ended = active_session_;
        active_session_ = Json::object();
    }
    locks_.stop_all(Json{{"lock_source", LOCK_SOURCE_SESSION}});
    {
        std::lock_guard<std::recursive_mutex> guard(mutex_);
        request_session_status(context_, Json::object());
    }
    context_.send_event(EVENT_SESSION_ENDED, Json{{"session", ended}});
    context_.publish_status();
    return Json{{"session", Json{{"active", false}}}};
}

void SessionCommands::check_session_expiry()
{
    try {
        bool expired = false;
        {
            std::lock_guard<std::recursive_mutex> guard(mutex_);
            const auto active = protocol::get_bool(active_session_, "active");
            expired = !active_session_.empty() && active && *active && session_remaining_seconds(active_session_) == 0;
        }
        if (expired)
            end_session();
    } catch (const std::exception& e) {
        qCWarning(lc_agent_core, "Session expiry not handled: %s", e.what());
    }
}

Json SessionCommands::submit_session(const Json& raw)
{
    namespace fs = std::filesystem;
    Json record = object_params(raw);
    std::vector<std::string> paths;
    if (const Json* given = find_member(record, "paths")) {
        auto add = [&paths](const Json& v) {
            if (v.is_string() && !trimmed(v.get_ref<const std::string&>()).empty())
                paths.push_back(v.get<std::string>());
        };
        if (given->is_array())
            for (const auto& v : *given)
                add(v);
        else
            add(*given);
    }
    record.erase("paths");
    const Json* ext_value = find_member(record, "extensions");
    const std::vector<std::string> extensions = normalized_extensions(ext_value ? *ext_value : Json(nullptr));

    const std::string submission_id = std::string(FILE_ID_PREFIX_SUBMISSION) + "-" + context_.policy().random_hex(6);

    std::vector<fs::path> files;
    for (const auto& p : paths) {
        if (files.size() >= MAX_SUBMISSION_FILES)
            break;
        const fs::path path = path_of_utf8(p);
        std::error_code ec;
        const auto status = fs::status(path, ec);
        if (ec || !fs::exists(status))
            continue;
        if (fs::is_directory(status))
            gather_folder(path, extensions, files, MAX_SUBMISSION_FILES);
        else if (fs::is_regular_file(status) && extension_matches(path, extensions))
            files.push_back(path);
    }

    if (files.empty())
        return Json{{"submitted", false},
                    {"submission_id", submission_id},
                    {"files_sent", 0},
                    {"skipped", paths.size()},
                    {"message", "No matching files were submitted"}};

    struct Planned {
        std::string id, name, path;
        std::uintmax_t size;
    };
    std::vector<Planned> planned;
    Json entries = Json::array();
    for (const auto& f : files) {
        std::error_code ec;
        const auto size = fs::file_size(f, ec);
        Planned p{submission_file_id(submission_id, context_.policy().random_hex(4)), utf8_of(f.filename()), utf8_of(f),
                  ec ? 0 : size};
        entries.push_back(Json{{"file_id", p.id}, {"filename", p.name}, {"size", p.size}});
        planned.push_back(std::move(p));
    }
    record["submission_id"] = submission_id;
    record["pc_name"] = context_.pc_name();
    record["file_count"] = planned.size();
    record["files"] = entries;
    record["timestamp"] =
        QDateTime::fromMSecsSinceEpoch(static_cast<qint64>(std::llround(context_.clock().wall_seconds() * 1000.0)))
            .toString(QStringLiteral("yyyy-MM-dd HH:mm:ss"))
            .toStdString();
    context_.send_event(EVENT_SESSION_SUBMISSION, record);

    std::size_t sent = 0, skipped = 0;
    for (const auto& p : planned) {
        try {
            const std::string mime = mime_type_for(path_of_utf8(p.name));
            if (context_.policy().send_submission_file)
                context_.policy().send_submission_file(p.id, p.name, p.path, mime);
            else
                files_.send_path_as_file(p.id, std::string(KIND_SESSION_SUBMISSION), p.name, p.path, mime);
            ++sent;
        } catch (const std::exception& e) {
            ++skipped;
            qCWarning(lc_agent_core, "Submitted file %s not sent: %s", p.name.c_str(), e.what());
        }
    }
    Json result{{"submitted", sent > 0}, {"submission_id", submission_id}, {"files_sent", sent}, {"skipped", skipped}};
    if (sent == 0)
        result["message"] = "No submitted file could be sent";
    return result;
}

Json SessionCommands::active_session() const
{
    std::lock_guard<std::recursive_mutex> guard(mutex_);
    return active_session_;
}

} // namespace tarnwick::agent
