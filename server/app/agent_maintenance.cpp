#include "server/app/agent_maintenance.h"

#include <QDir>
#include <QDirIterator>
#include <QFile>
#include <QFileInfo>

#include <algorithm>

#include "platform/crypto.h"
#include "protocol/constants.h"
#include "protocol/json_access.h"
#include "protocol/text_rules.h"
#include "server/app/value_rules.h"

namespace tarnwick::monitor {

namespace {

std::string joined(const std::vector<std::string>& parts, const std::string& separator)
{
    std::string out;
    for (const auto& part : parts) {
        if (!out.empty())
            out += separator;
        out += part;
    }
    return out;
}

std::vector<std::string> non_blank_texts(const Json& list)
{
    std::vector<std::string> out;
    if (!list.is_array())
        return out;
    for (const auto& item : list) {
        const auto value = text_of(item).toStdString();
        if (!protocol::trimmed(value).empty())
            out.push_back(value);
    }
    return out;
}

std::string text_or(const Json& obj, std::string_view key, const std::string& fallback)
{
    const auto value = first_non_empty(obj, {key}).toStdString();
    return value.empty() ? fallback : value;
}

QString expanded(const std::string& path)
{
    auto text = QString::fromStdString(path);
    if (text.startsWith(QLatin1Char('~')))
        text = QDir::homePath() + text.mid(1);
    return text;
}

// Adds one file unless it would pass the limit; false when it would.
bool append_file(DistributionBuild& build, const QString& path, const QString& relative, std::int64_t limit)
{
    const QFileInfo info(path);
    if (info.isSymLink())
        return true;
    if (build.raw_total + info.size() > limit)
        return false;
    QFile file(path);
    if (!file.open(QIODevice::ReadOnly))
        return true;
    const QByteArray bytes = file.readAll();
    if (file.error() != QFileDevice::NoError)
        return true;
    // The file may have grown since its size was read.
    if (build.raw_total + bytes.size() > limit)
        return false;
    build.raw_total += bytes.size();
    QString name = relative;
    name.replace(QLatin1Char('\\'), QLatin1Char('/'));
    build.files.push_back(Json{{"relative_path", name.toStdString()},
                               {"size", static_cast<std::int64_t>(bytes.size())},
                               {"data", platform::base64_encode(std::string_view(bytes.constData(), bytes.size()))}});
    return true;
}

} // namespace

bool looks_like_http_url(const std::string& text)
{
    return protocol::lower_ascii(protocol::trimmed(text)).rfind("https://", 0) == 0;
}

Question update_question(const std::string& command)
{
    if (command == "install_update")
        return {"Update All Agents", "Send the update command to all connected agents?"};
    if (command == "check_update")
        return {"Check All Agents", "Check all connected agents for available updates?"};
    return {"Push Update Config", "Push updater URLs to all connected agents?"};
}

std::string update_config_problem(const Json& params)
{
    if (!looks_like_http_url(text_of(params, "version_url").toStdString()))
        return "Enter a valid HTTPS manifest address (version_url).";
    const auto installer = text_of(params, "app_url").toStdString();
    if (!protocol::trimmed(installer).empty() && !looks_like_http_url(installer))
        return "Enter a valid HTTPS fallback installer address (app_url).";
    return {};
}

std::int64_t distribution_raw_limit()
{
    return static_cast<std::int64_t>(protocol::MAX_MESSAGE_BYTES) * 65 / 100;
}

DistributionBuild build_distribution_files(const std::vector<std::string>& source_paths, std::int64_t limit)
{
    DistributionBuild build;
    for (const auto& source : source_paths) {
        const QString path = expanded(source);
        const QFileInfo info(path);
        if (info.isSymLink())
            continue;
        if (info.isFile()) {
            if (!append_file(build, path, info.fileName(), limit)) {
                build.too_large = true;
                return build;
            }
        } else if (info.isDir()) {
            const QDir parent = info.absoluteDir();
            QStringList files;
            QDirIterator it(info.absoluteFilePath(), QDir::Files | QDir::Hidden | QDir::NoSymLinks,
                            QDirIterator::Subdirectories);
            while (it.hasNext())
                files.push_back(it.next());
            files.sort();
            for (const auto& file : files) {
                if (!append_file(build, file, parent.relativeFilePath(file), limit)) {
                    build.too_large = true;
                    return build;
                }
            }
        }
    }
    return build;
}

std::string delete_command_summary(const Json& params)
{
    const bool recycle = exactly_true(params, "empty_recycle_bin");
    auto roots = non_blank_texts(protocol::array_or_empty(params, "roots"));
    const auto targets = non_blank_texts(protocol::array_or_empty(params, "targets"));
    const bool nothing_named = roots.empty() && targets.empty();
    if (recycle)
        roots.push_back("Recycle Bin");
    std::vector<std::string> locations = roots;
    locations.insert(locations.end(), targets.begin(), targets.end());
    const std::string location = locations.empty() ? "-" : joined(locations, ", ");
    std::string object;
    if (recycle && nothing_named)
        object = "empty Recycle Bin";
    else if (exactly_true(params, "delete_everything"))
        object = "everything";
    else
        object = text_or(params, "file_name", "-");
    return object + " in " + location;
}

std::string delete_confirmation_text(const std::vector<std::string>& targets, const std::string& summary)
{
    return "This will delete files on " + joined(targets, ", ") + ".\n\nTargets:\n" + summary + "\n\nContinue?";
}

bool is_dry_run(const Json& request)
{
    return exactly_true(request, "dry_run");
}

std::string delete_log_line(const Json& params, const std::vector<std::string>& accepted)
{
    const auto count =
        protocol::array_or_empty(params, "roots").size() + protocol::array_or_empty(params, "targets").size();
    return std::string(is_dry_run(params) ? "DRY RUN" : "DELETE") + " " + bracketed(accepted) +
           " targets=" + std::to_string(count) + " " + delete_command_summary(params);
}

SplitRequest split_request(const Json& request)
{
    SplitRequest split;
    split.target_mode = text_or(request, "target_mode", "selected");
    if (request.is_object()) {
        split.params = request;
        split.params.erase("target_mode");
    }
    return split;
}

SplitRequest split_collect_request(const Json& request)
{
    auto split = split_request(request);
    split.save_dir = text_of(request, "server_save_dir").toStdString();
    split.params.erase("server_save_dir");
    return split;
}

Json delete_command_params(const Json& request)
{
    auto params = split_request(request).params;
    if (!is_dry_run(request))
        params["confirm"] = true;
    return params;
}

std::vector<std::string> request_targets(const std::string& target_mode, const std::vector<std::string>& selected)
{
    if (target_mode == "selected" && !selected.empty())
        return selected;
    return {"ALL"};
}

std::string bracketed(const std::vector<std::string>& names)
{
    return "[" + joined(names, ", ") + "]";
}

std::string collect_log_line(const Json& params, const std::string& save_dir, const std::vector<std::string>& accepted)
{
    return "COLLECT " + bracketed(accepted) + " mode=" + text_or(params, "mode", "search") +
           " save_to=" + (save_dir.empty() ? std::string("default") : save_dir);
}

std::string distribute_log_line(std::size_t files, std::int64_t raw_total, bool replace_existing,
                                const std::vector<std::string>& accepted)
{
    return "DISTRIBUTE " + bracketed(accepted) + " files=" + std::to_string(files) +
           " bytes=" + std::to_string(raw_total) + " replace_existing=" + (replace_existing ? "yes" : "no");
}

std::string status_content_log_line(const Json& params, const std::vector<std::string>& accepted)
{
    return "STATUS " + bracketed(accepted) + " mode=" + text_or(params, "mode", "summary");
}

std::string power_names_text(const std::vector<std::string>& names)
{
    const std::size_t shown = std::min<std::size_t>(names.size(), 4);
    std::string text = joined(std::vector<std::string>(names.begin(), names.begin() + shown), ", ");
    if (names.size() > 4)
        text += " and " + std::to_string(names.size() - 4) + " more";
    return text;
}

std::string power_question_title(PowerAction action)
{
    return action == PowerAction::reboot ? "Reboot Selected PCs" : "Shut Down Selected PCs";
}

std::string power_question_text(PowerAction action, const std::vector<std::string>& names)
{
    const std::string verb = action == PowerAction::reboot ? "Reboot " : "Shut down ";
    return verb + std::to_string(names.size()) + " selected PC(s)?\n\n" + power_names_text(names) +
           "\n\nUsers may lose unsaved work.";
}

std::string power_command(PowerAction action)
{
    return action == PowerAction::reboot ? "reboot" : "shutdown";
}

Json power_params()
{
    return Json{{"delay_seconds", POWER_DELAY_SECONDS}};
}

std::string power_log_line(PowerAction action, const std::vector<std::string>& accepted)
{
    return std::string(action == PowerAction::reboot ? "REBOOT " : "SHUTDOWN ") + bracketed(accepted) +
           " scheduled in " + std::to_string(POWER_DELAY_SECONDS) + " seconds";
}

std::string power_operation_title(PowerAction action)
{
    return action == PowerAction::reboot ? "Rebooting PCs" : "Shutting down PCs";
}

Json screen_stream_params()
{
    return Json{{"interval_ms", 2000}, {"quality", 45}, {"max_width", 1280}};
}

} // namespace tarnwick::monitor
