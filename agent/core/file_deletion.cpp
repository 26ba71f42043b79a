#include "agent/core/file_deletion.h"

#include <QDir>
#include <QFileInfo>
#include <QRegularExpression>

#include <chrono>
#include <filesystem>
#include <set>

#include "agent/core/command_params.h"
#include "agent/core/file_paths.h"
#include "platform/junction.h"
#include "platform/recycle_bin.h"
#include "platform/system_folders.h"
#include "protocol/json_access.h"

namespace tarnwick::agent {

namespace fs = std::filesystem;

namespace {

constexpr std::size_t MAX_LISTED_ITEMS = 100;
const char RECYCLE_BIN[] = "recycle_bin";

QString alias_key(const QString& text)
{
    QString key = text.toLower();
    for (QChar& c : key)
        if (c.isSpace() || c == QLatin1Char('-'))
            c = QLatin1Char('_');
    return key;
}

// Lower case, "/" separators, no trailing separator: the form in which paths are compared.
QString compare_form(const QString& path)
{
    QString p = path;
    p.replace(QLatin1Char('\\'), QLatin1Char('/'));
    p = QDir::cleanPath(p);
    while (p.endsWith(QLatin1Char('/')))
        p.chop(1);
    return p.toLower();
}

QString env_or(const char* name, const char* fallback)
{
    QString value = qEnvironmentVariable(name);
    return value.isEmpty() ? QString::fromLatin1(fallback) : value;
}

// A link or junction is removed as itself, never entered.
bool is_link(const QFileInfo& info)
{
    return info.isSymLink() || info.isJunction();
}

bool is_real_folder(const QString& path)
{
    QFileInfo info(path);
    return !is_link(info) && info.isDir();
}

bool exists_no_follow(const QString& path)
{
    QFileInfo info(path);
    return info.exists() || is_link(info);
}

std::vector<QString> list_folder(const QString& folder)
{
    std::vector<QString> out;
    std::error_code ec;
    fs::directory_iterator it(to_fs_path(folder), ec);
    for (; !ec && it != fs::directory_iterator(); it.increment(ec))
        out.push_back(from_fs_path(it->path()));
    if (ec)
        throw CommandError("Cannot list folder " + fs_error_text(ec, folder));
    return out;
}

std::vector<std::string> lines_or_list(const Json* value)
{
    std::vector<std::string> out;
    if (!value || value->is_null())
        return out;
    if (value->is_array()) {
        for (const auto& v : *value)
            out.push_back(v.is_string() ? v.get<std::string>() : protocol::as_text(v));
        return out;
    }
    const std::string text = value->is_string() ? value->get<std::string>() : protocol::as_text(*value);
    std::size_t start = 0;
    while (start <= text.size()) {
        // Lines end at LF, CR or CR LF.
        auto nl = text.find_first_of("\r\n", start);
        std::string line = trimmed(text.substr(start, nl == std::string::npos ? std::string::npos : nl - start));
        if (!line.empty())
            out.push_back(line);
        if (nl == std::string::npos)
            break;
        start = nl + 1;
    }
    return out;
}

} // namespace

FileDeletion::FileDeletion(const Json& params, const FileServices& services)
    : params_(params.is_object() ? params : Json::object()), services_(services)
{
    dry_run_ = lenient_flag(params_, "dry_run", false);
    max_items_ = clamp_number(lenient_number(params_, "max_items", 5000), 1, 50000);
    recursive_ = lenient_flag(params_, "recursive", true);
    delete_contents_ = lenient_flag(params_, "delete_contents", true);
    force_close_ = !dry_run_ && lenient_flag(params_, "force_close", false);
}

std::optional<QString> FileDeletion::alias_folder(const QString& text, bool* recycle_bin)
{
    static const std::pair<const char*, const char*> aliases[] = {
        {"desktop", "Desktop"}, {"downloads", "Downloads"}, {"download", "Downloads"}, {"documents", "Documents"},
        {"docs", "Documents"},  {"music", "Music"},         {"pictures", "Pictures"},  {"photos", "Pictures"},
        {"videos", "Videos"},   {"movies", "Videos"},
    };
    const QString key = alias_key(text);
    for (const char* bin : {"recycle_bin", "recyclebin", "recycled_bin", "bin"}) {
        if (key == QLatin1String(bin)) {
            if (recycle_bin)
                *recycle_bin = true;
            return std::nullopt;
        }
    }
    for (const auto& [alias, folder] : aliases)
        if (key == QLatin1String(alias))
            return QDir::cleanPath(QDir::homePath() + QLatin1Char('/') + QLatin1String(folder));
    return std::nullopt;
}

std::optional<QString> FileDeletion::resolve_target(const QString& raw, bool* recycle_bin)
{
    bool bin = false;
    QString text = raw.trimmed();
    if (text.size() >= 2 && text.startsWith(QLatin1Char('"')) && text.endsWith(QLatin1Char('"')))
        text = text.mid(1, text.size() - 2);
    if (auto folder = alias_folder(text, &bin))
        return folder;
    if (bin) {
        if (recycle_bin)
            *recycle_bin = true;
        return std::nullopt;
    }
    return expand_user_path(text);
}

std::vector<FileDeletion::Target> FileDeletion::build_targets() const
{
    std::vector<Target> targets;
    const std::string file_name = trimmed(text_param(params_, "file_name"));
    const bool delete_everything = lenient_flag(params_, "delete_everything", file_name.empty());

    const Json roots = protocol::array_or_empty(params_, "roots");
    if (!roots.empty() && (delete_everything || !file_name.empty())) {
        QRegularExpression pattern;
        if (!delete_everything) {
            pattern = QRegularExpression(QRegularExpression::wildcardToRegularExpression(
                                             from_utf8(file_name), QRegularExpression::UnanchoredWildcardConversion),
                                         QRegularExpression::CaseInsensitiveOption);
            pattern.setPattern(QStringLiteral("\\A(?:") + pattern.pattern() + QStringLiteral(")\\z"));
        }
        const std::int64_t limit = max_items_;
        std::int64_t found = 0;
        for (const Json& root : roots) {
            const QString text = from_utf8(root.is_string() ? root.get<std::string>() : protocol::as_text(root));
            if (text.trimmed().isEmpty())
                continue;
            bool bin = false;
            auto path = resolve_target(text, &bin);
            if (bin) {
                targets.push_back(Target{QString::fromLatin1(RECYCLE_BIN), true, false});
                continue;
            }
            if (delete_everything) {
                targets.push_back(Target{*path, false, true});
                continue;
            }
            QFileInfo info(*path);
            if (!exists_no_follow(*path))
                continue;
            if (!info.isDir() || is_link(info)) {
                if (pattern.match(info.fileName()).hasMatch()) {
                    targets.push_back(Target{*path, false, true});
                    ++found;
                }
                continue;
            }
            std::int64_t scanned = 0;
            std::error_code ec;
            // The walk of this root ends at the limit; later roots are still looked at.
            auto consider = [&](const fs::directory_entry& entry) {
                if (found >= limit)
                    return false;
                ++scanned;
                if (scanned >= limit)
                    return false;
                std::error_code type_ec;
                if (entry.is_regular_file(type_ec) && pattern.match(from_fs_path(entry.path().filename())).hasMatch()) {
                    targets.push_back(Target{from_fs_path(entry.path()), false, true});
                    ++found;
                }
                return found < limit;
            };
            if (recursive_) {
                fs::recursive_directory_iterator it(to_fs_path(*path), fs::directory_options::skip_permission_denied,
                                                    ec);
                for (; !ec && it != fs::recursive_directory_iterator(); it.increment(ec)) {
                    if (!consider(*it))
                        break;
                    if (is_junction_folder(*it))
                        it.disable_recursion_pending();
                }
            } else {
                fs::directory_iterator it(to_fs_path(*path), ec);
                for (; !ec && it != fs::directory_iterator(); it.increment(ec))
                    if (!consider(*it))
                        break;
            }
        }
    }

    for (const char* key : {"targets", "paths"})
        for (const std::string& line : lines_or_list(protocol::find_member(params_, key)))
            targets.push_back(Target{from_utf8(line), false, false});

    for (const Json& drive : protocol::array_or_empty(params_, "drives")) {
        QString text = from_utf8(trimmed(drive.is_string() ? drive.get<std::string>() : protocol::as_text(drive)));
        while (text.endsWith(QLatin1Char('\\')) || text.endsWith(QLatin1Char('/')))
            text.chop(1);
        if (text.isEmpty())
            continue;
        if (text.size() == 1)
            text += QLatin1Char(':');
        targets.push_back(Target{text + QLatin1Char('\\'), false, false});
    }

    if (lenient_flag(params_, "empty_recycle_bin", false))
        targets.push_back(Target{QString::fromLatin1(RECYCLE_BIN), true, false});

    std::vector<Target> out;
    for (auto& t : targets)
        if (!t.text.trimmed().isEmpty())
            out.push_back(std::move(t));
    return out;
}

bool FileDeletion::is_junction_folder(const fs::directory_entry& entry) const
{
    std::error_code ec;
    if (!entry.is_directory(ec) || ec)
        return false;
    return services_.is_junction ? services_.is_junction(entry.path()) : platform::is_junction(entry.path());
}

bool FileDeletion::on_system_drive(const QString& path) const
{
    if (services_.on_system_drive)
        return services_.on_system_drive(path);
    return platform::on_system_drive(to_fs_path(path));
}

bool FileDeletion::is_protected(const QString& path) const
{
    QString real = QFileInfo(path).canonicalFilePath();
    if (real.isEmpty())
        real = path;
    const QString p = compare_form(real);

    std::vector<QString> folders = {
        env_or("SystemDrive", "C:"), env_or("WINDIR", "C:\\Windows"), env_or("ProgramFiles", "C:\\Program Files"),
        env_or("ProgramFiles(x86)", "C:\\Program Files (x86)"), env_or("PROGRAMDATA", "C:\\ProgramData")};
    for (const std::string& system : platform::system_folders())
        folders.push_back(from_utf8(system));
    for (const QString& folder : folders)
        if (p == compare_form(folder))
            return true;
    return !delete_contents_ && on_system_drive(real);
}

void FileDeletion::add(const Outcome& outcome)
{
    if (outcome.deleted) {
        ++deleted_count_;
        if (deleted_items_.size() < MAX_LISTED_ITEMS)
            deleted_items_.push_back(outcome.item);
    } else {
        ++skipped_count_;
        if (skipped_items_.size() < MAX_LISTED_ITEMS)
            skipped_items_.push_back(outcome.item);
    }
}

void FileDeletion::empty_bin()
{
    try {
        if (services_.empty_recycle_bin)
            services_.empty_recycle_bin();
        else
            platform::empty_recycle_bin();
    } catch (const std::exception& e) {
        throw CommandError(e.what());
    }
}

Json FileDeletion::run()
{
    const std::vector<Target> targets = build_targets();
    if (targets.empty())
        return Json{{"deleted", 0}, {"skipped", 0}, {"message", "No delete targets supplied"}, {"dry_run", dry_run_}};

    std::int64_t budget = max_items_;
    for (const Target& target : targets) {
        if (budget <= 0) {
            add(Outcome{false, Json{{"target", "*"}, {"reason", "max_items reached"}}});
            break;
        }
        bool bin = target.recycle_bin;
        std::optional<QString> path;
        if (!bin)
            path = target.resolved ? std::optional<QString>(target.text) : resolve_target(target.text, &bin);
        if (bin) {
            recycle_bin_ = true;
            if (!dry_run_)
                empty_bin();
            add(Outcome{true, Json{{"target", RECYCLE_BIN}, {"action", dry_run_ ? "would_empty" : "emptied"}}});
            budget -= 1;
            continue;
        }
        const std::string shown = QDir::toNativeSeparators(*path).toStdString();
        if (!exists_no_follow(*path)) {
            add(Outcome{false, Json{{"target", target.text.toStdString()}, {"reason", "not found"}}});
            continue;
        }
        if (is_protected(*path)) {
            add(Outcome{false, Json{{"target", shown}, {"reason", "protected path"}}});
            continue;
        }
        // The budget shrinks by what this target removed, each item counting at least 1.
        last_target_items_ = 0;
        delete_path(*path, budget);
        budget -= last_target_items_;
    }
    return Json{{"deleted", deleted_count_},       {"skipped", skipped_count_}, {"deleted_items", deleted_items_},
                {"skipped_items", skipped_items_}, {"dry_run", dry_run_},       {"recycle_bin", recycle_bin_}};
}

void FileDeletion::delete_path(const QString& path, std::int64_t budget)
{
    const std::string shown = QDir::toNativeSeparators(path).toStdString();
    if (budget <= 0) {
        add(Outcome{false, Json{{"target", shown}, {"reason", "max_items reached"}}});
        return;
    }
    auto count_deleted = [&](const Outcome& o) {
        add(o);
        if (o.deleted) {
            const std::int64_t n = std::max<std::int64_t>(o.items, 1);
            budget -= n;
            last_target_items_ += n;
        }
    };
    if (delete_contents_ && is_real_folder(path)) {
        for (const QString& entry : list_folder(path)) {
            if (budget <= 0) {
                add(Outcome{false, Json{{"target", shown}, {"reason", "max_items reached"}}});
                return;
            }
            count_deleted(delete_single(entry, budget, force_close_));
        }
        return;
    }
    count_deleted(delete_single(path, budget, force_close_));
}

FileDeletion::Outcome FileDeletion::delete_single(const QString& path, std::int64_t budget, bool force_close)
{
    const std::string shown = QDir::toNativeSeparators(path).toStdString();
    try {
        if (is_real_folder(path)) {
            if (!recursive_) {
                if (!dry_run_)
                    remove_entry(path, false);
                return Outcome{
                    true,
                    Json{{"target", shown}, {"action", dry_run_ ? "would_delete_empty_dir" : "deleted_empty_dir"}}, 1};
            }
            const std::int64_t count = count_entries(path, budget);
            if (count > budget)
                return Outcome{false, Json{{"target", shown}, {"reason", "max_items exceeded"}}, count};
            if (!dry_run_)
                remove_tree(path);
            return Outcome{true,
                           Json{{"target", shown}, {"action", dry_run_ ? "would_delete" : "deleted"}, {"items", count}},
                           count};
        }
        if (!dry_run_)
            remove_entry(path, true);
        return Outcome{true, Json{{"target", shown}, {"action", dry_run_ ? "would_delete" : "deleted"}}, 1};
    } catch (const std::exception& e) {
        if (force_close) {
            Json closed = close_holders(path);
            if (!closed.empty()) {
                Outcome again = delete_single(path, budget, false);
                again.item["closed_processes"] = closed;
                return again;
            }
        }
        return Outcome{false, Json{{"target", shown}, {"reason", e.what()}}, 1};
    }
}

std::int64_t FileDeletion::count_entries(const QString& path, std::int64_t budget) const
{
    std::int64_t count = 1;
    std::error_code ec;
    fs::recursive_directory_iterator it(to_fs_path(path), fs::directory_options::skip_permission_denied, ec);
    for (; !ec && it != fs::recursive_directory_iterator(); it.increment(ec)) {
        // Junctions read as folders here; they are removed as links, not entered.
        if (is_junction_folder(*it))
            it.disable_recursion_pending();
        if (++count > budget)
            break;
    }
    return count;
}

void FileDeletion::remove_entry(const QString& path, bool allow_retry)
{
    std::string error;
    auto attempt = [&]() {
        if (services_.remove_entry)
            return services_.remove_entry(path, error);
        std::error_code ec;
        if (fs::remove(to_fs_path(path), ec) && !ec)
            return true;
        error = ec ? fs_error_text(ec, path) : "Cannot remove " + QDir::toNativeSeparators(path).toStdString();
        return false;
    };
    if (attempt())
        return;
    const bool link = is_link(QFileInfo(path));
    if (allow_retry && !link) {
        // A read-only entry: give the owner every right on the entry itself (never through a link).
        std::error_code ec;
        fs::permissions(to_fs_path(path), fs::perms::owner_all, fs::perm_options::replace | fs::perm_options::nofollow,
                        ec);
        if (attempt())
            return;
    }
    throw FileIoError(error);
}

void FileDeletion::remove_tree(const QString& path)
{
    if (is_real_folder(path)) {
        std::vector<QString> entries;
        std::error_code ec;
        fs::directory_iterator it(to_fs_path(path), ec);
        for (; !ec && it != fs::directory_iterator(); it.increment(ec))
            entries.push_back(from_fs_path(it->path()));
        if (ec)
            throw FileIoError(fs_error_text(ec, path));
        for (const QString& entry : entries)
            remove_tree(entry);
    }
    remove_entry(path, true);
}

Json FileDeletion::close_holders(const QString& path)
{
    platform::ProcessControl& processes =
        services_.processes ? *services_.processes : platform::system_process_control();
    QString real = QFileInfo(path).canonicalFilePath();
    if (real.isEmpty())
        real = QFileInfo(path).absoluteFilePath();
    const QString wanted = compare_form(real);
    const bool folder = is_real_folder(path);
    const platform::ProcessId self = processes.self();

    struct Holder {
        platform::ProcessId pid;
        std::string name;
    };
    std::vector<Holder> holders;
    std::set<platform::ProcessId> seen;
    for (const platform::ProcessInfo& p : processes.list()) {
        if (p.pid == 0 || p.pid == 4 || p.pid == self || seen.count(p.pid))
            continue;
        const QString user = QString::fromStdString(p.user).toUpper();
        if (user.endsWith(QLatin1String("\\SYSTEM")) || user.endsWith(QLatin1String("\\LOCAL SERVICE")) ||
            user.endsWith(QLatin1String("\\NETWORK SERVICE")))
            continue;
        auto files = processes.open_files(p.pid);
        if (!files)
            continue;
        bool holds = false;
        for (const std::string& f : *files) {
            const QString open = compare_form(from_utf8(f));
            if (open == wanted || (folder && open.startsWith(wanted + QLatin1Char('/')))) {
                holds = true;
                break;
            }
        }
        if (!holds)
            continue;
        seen.insert(p.pid);
        if (processes.terminate(p.pid))
            holders.push_back(Holder{p.pid, p.name});
        else if (!processes.running(p.pid))
            holders.push_back(Holder{p.pid, p.name});
    }

    using Clock = std::chrono::steady_clock;
    const auto deadline = Clock::now() + std::chrono::seconds(3);
    Json closed = Json::array();
    for (const Holder& h : holders) {
        auto left = std::chrono::duration_cast<std::chrono::milliseconds>(deadline - Clock::now());
        bool gone = processes.wait_for_exit(h.pid, std::max(left, std::chrono::milliseconds(0)));
        if (!gone && processes.kill(h.pid))
            gone = processes.wait_for_exit(h.pid, std::chrono::milliseconds(1000));
        // Only a process that has really ended is reported as closed.
        if (gone)
            closed.push_back(Json{{"pid", h.pid}, {"name", h.name}});
    }
    return closed;
}

} // namespace tarnwick::agent
