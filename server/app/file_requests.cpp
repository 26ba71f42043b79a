#include "server/app/file_requests.h"

#include "server/app/value_rules.h"

#include <algorithm>

namespace tarnwick::monitor {

namespace {

Json text_list(const QStringList& items)
{
    Json out = Json::array();
    for (const QString& item : items)
        out.push_back(item.toStdString());
    return out;
}

// The non-blank texts of a list member; anything but a list gives none.
QStringList texts_of_list(const Json& obj, const char* key)
{
    QStringList out;
    if (!obj.is_object())
        return out;
    auto it = obj.find(key);
    if (it == obj.end() || !it->is_array())
        return out;
    for (const Json& item : *it) {
        const QString text = text_of(item);
        if (!text.trimmed().isEmpty())
            out.push_back(text);
    }
    return out;
}

QString delete_location(const Json& request)
{
    QStringList places = texts_of_list(request, "roots");
    if (exactly_true(request, "empty_recycle_bin"))
        places.push_back(QStringLiteral("Recycle Bin"));
    return places.isEmpty() ? QStringLiteral("no target selected") : places.join(QStringLiteral(", "));
}

bool recycle_bin_only(const Json& request)
{
    return exactly_true(request, "empty_recycle_bin") && texts_of_list(request, "roots").isEmpty();
}

} // namespace

QString target_text(const QString& target_mode)
{
    return target_mode == QStringLiteral("selected") ? QStringLiteral("selected agents")
                                                     : QStringLiteral("all connected agents");
}

QStringList split_extensions(const QString& text)
{
    QStringList out;
    for (const QString& part : text.split(QLatin1Char(','))) {
        const QString trimmed = part.trimmed();
        if (!trimmed.isEmpty())
            out.push_back(trimmed);
    }
    return out;
}

QStringList split_lines(const QString& text)
{
    QStringList out;
    QString normalised = text;
    normalised.replace(QStringLiteral("\r\n"), QStringLiteral("\n")).replace(QLatin1Char('\r'), QLatin1Char('\n'));
    for (const QString& line : normalised.split(QLatin1Char('\n'))) {
        const QString trimmed = line.trimmed();
        if (!trimmed.isEmpty())
            out.push_back(trimmed);
    }
    return out;
}

Json build_collect_request(const QString& target_mode, const CollectForm& form)
{
    Json request = Json::object();
    request["target_mode"] = target_mode.toStdString();
    request["mode"] = form.mode.toStdString();
    request["extensions"] = text_list(split_extensions(form.file_types));
    request["max_files"] = form.max_files;
    request["max_file_bytes"] = static_cast<std::int64_t>(form.max_file_mb) * bytes_per_megabyte;
    request["server_save_dir"] = form.save_dir.trimmed().toStdString();
    if (form.mode == QStringLiteral("search"))
        request["roots"] = text_list(split_lines(form.roots_text));
    else if (form.mode == QStringLiteral("paths"))
        request["paths"] = text_list(split_lines(form.paths_text));
    return request;
}

bool is_valid_collect_request(const Json& request)
{
    const QString mode = text_of(request, "mode");
    if (mode == QStringLiteral("paths"))
        return !texts_of_list(request, "paths").isEmpty();
    if (mode == QStringLiteral("search"))
        return !texts_of_list(request, "roots").isEmpty();
    return mode == QStringLiteral("drop_point");
}

QString collect_validation_message(const Json& request)
{
    const QString mode = text_of(request, "mode");
    if (mode == QStringLiteral("paths"))
        return QStringLiteral("Add at least one specific file or folder path.");
    if (mode == QStringLiteral("search"))
        return QStringLiteral("Add at least one search root.");
    return QString();
}

QString collect_success_message(const Json& request)
{
    const QString target = target_text(text_of(request, "target_mode"));
    QString folder = text_of(request, "server_save_dir");
    if (folder.isEmpty())
        folder = QStringLiteral("the default folder");
    const QString mode = text_of(request, "mode");
    QString kind = QStringLiteral("Path collection");
    if (mode == QStringLiteral("drop_point"))
        kind = QStringLiteral("Drop point");
    else if (mode == QStringLiteral("search"))
        kind = QStringLiteral("Search collection");
    return kind + QStringLiteral(" request sent to ") + target + QStringLiteral(". Files will save to ") + folder +
           QStringLiteral(".");
}

QString collect_method_help(const QString& mode)
{
    if (mode == QStringLiteral("paths"))
        return QStringLiteral("Use this when you already know the exact file or folder location on the agent.");
    if (mode == QStringLiteral("search"))
        return QStringLiteral("Use this when you know where to look, but only want certain file types.");
    if (mode == QStringLiteral("drop_point"))
        return QStringLiteral("Use this when the local user should choose files or folders themselves. Paths and "
                              "search roots are ignored, but file type and size limits still apply.");
    return QString();
}

ButtonTexts collect_button_texts(const QString& mode)
{
    if (mode == QStringLiteral("paths"))
        return {QStringLiteral("Collect Paths From Selected"), QStringLiteral("Collect Paths From All")};
    if (mode == QStringLiteral("search"))
        return {QStringLiteral("Search Selected"), QStringLiteral("Search All")};
    if (mode == QStringLiteral("drop_point"))
        return {QStringLiteral("Show Drop Point On Selected"), QStringLiteral("Show Drop Point On All")};
    return {QStringLiteral("Collect From Selected"), QStringLiteral("Collect From All")};
}

QString normal_path_form(const QString& path, QChar separator)
{
    const bool windows = separator == QLatin1Char('\\');
    QString text = path.trimmed();
    if (windows)
        text.replace(QLatin1Char('/'), QLatin1Char('\\'));
    auto is_sep = [&](QChar c) { return c == separator; };

    QString prefix;
    int pos = 0;
    if (windows && text.size() >= 2 && text[1] == QLatin1Char(':') && text[0].isLetter()) {
        prefix = text.left(2);
        pos = 2;
    } else if (windows && text.size() >= 2 && is_sep(text[0]) && is_sep(text[1])) {
        // A share (\\server\share) keeps its double lead.
        prefix = QStringLiteral("\\\\");
        pos = 2;
        while (pos < text.size() && is_sep(text[pos]))
            ++pos;
    }
    bool rooted = false;
    if (pos < text.size() && is_sep(text[pos]) && !prefix.startsWith(QStringLiteral("\\\\"))) {
        rooted = true;
        while (pos < text.size() && is_sep(text[pos]))
            ++pos;
    }
    QStringList parts;
    for (const QString& part : text.mid(pos).split(separator)) {
        if (part.isEmpty() || part == QStringLiteral("."))
            continue;
        parts.push_back(part);
    }
    QString out = prefix + (rooted ? QString(separator) : QString()) + parts.join(separator);
    return out.isEmpty() ? QStringLiteral(".") : out;
}

QStringList merge_distribution_paths(const QStringList& current, const QStringList& added, QChar separator)
{
    QStringList out;
    auto take = [&](const QString& raw) {
        if (raw.trimmed().isEmpty())
            return;
        const QString normal = normal_path_form(raw, separator);
        if (!out.contains(normal))
            out.push_back(normal);
    };
    for (const QString& line : current)
        take(line);
    for (const QString& path : added)
        take(path);
    return out;
}

Json build_distribution_request(const QString& target_mode, const QStringList& source_paths,
                                const QString& destination_dir, bool replace_existing)
{
    Json request = Json::object();
    request["target_mode"] = target_mode.toStdString();
    request["source_paths"] = text_list(source_paths);
    request["destination_dir"] = destination_dir.trimmed().toStdString();
    request["replace_existing"] = replace_existing;
    return request;
}

Json build_delete_request(const DeleteForm& form)
{
    QStringList roots;
    if (form.scope == QStringLiteral("drive")) {
        roots.push_back(form.drive);
    } else if (form.scope == QStringLiteral("user_folders")) {
        roots = form.ticked_folders;
    } else if (form.scope == QStringLiteral("custom_path")) {
        const QString path = form.custom_path.trimmed();
        if (!path.isEmpty())
            roots.push_back(path);
    }
    const bool everything = form.what == QStringLiteral("everything");
    Json request = Json::object();
    request["target_mode"] = form.target_mode.toStdString();
    request["roots"] = text_list(roots);
    request["targets"] = Json::array();
    request["empty_recycle_bin"] = form.scope == QStringLiteral("user_folders") && form.recycle_bin;
    request["delete_everything"] = everything;
    request["file_name"] = form.what == QStringLiteral("file_name") ? form.file_name.trimmed().toStdString() : "";
    request["recursive"] = form.recursive;
    request["delete_contents"] = form.delete_contents;
    request["dry_run"] = form.dry_run;
    request["force_close"] = form.force_close;
    request["confirm"] = !form.dry_run;
    request["max_items"] = std::clamp(form.max_items, 1, 50000);
    // The agent's admin password: exactly as typed, never trimmed here.
    request["admin_pin"] = form.admin_pin.toStdString();
    return request;
}

QString delete_summary(const Json& request)
{
    const bool dry_run = exactly_true(request, "dry_run");
    QString object;
    if (recycle_bin_only(request))
        object = QStringLiteral("empty Recycle Bin");
    else if (exactly_true(request, "delete_everything"))
        object = QStringLiteral("everything");
    else
        object = first_non_empty({text_of(request, "file_name"), QStringLiteral("file name")});
    QString text = (dry_run ? QStringLiteral("PREVIEW") : QStringLiteral("DELETE")) + QStringLiteral(": ") + object +
                   QStringLiteral(" in ") + delete_location(request);
    if (exactly_true(request, "force_close") && !dry_run)
        text += QStringLiteral(" with force close");
    return text;
}

QString delete_check_message(const Json& request)
{
    const bool no_roots = texts_of_list(request, "roots").isEmpty();
    if (no_roots && !exactly_true(request, "empty_recycle_bin"))
        return QStringLiteral("Choose a drive, user folder, custom path, or Recycle Bin.");
    if (!no_roots && !exactly_true(request, "delete_everything") && text_of(request, "file_name").isEmpty())
        return QStringLiteral("Enter a file name or pattern.");
    if (!exactly_true(request, "dry_run") && text_of(request, "admin_pin").trimmed().isEmpty())
        return QStringLiteral("Enter the admin PIN before sending a real delete command.");
    return QString();
}

QString delete_prepared_text(const Json& request)
{
    QString object;
    if (recycle_bin_only(request))
        object = QStringLiteral("empty Recycle Bin");
    else if (exactly_true(request, "delete_everything"))
        object = QStringLiteral("everything");
    else
        object = text_of(request, "file_name");
    const QString action = exactly_true(request, "dry_run") ? QStringLiteral("DRY-RUN") : QStringLiteral("DELETE");
    return action + QLatin1Char(' ') + object + QStringLiteral(" in ") + delete_location(request) +
           QStringLiteral("\nTarget: ") + target_text(text_of(request, "target_mode"));
}

QString delete_confirmation_text(const Json& request)
{
    const QString action = exactly_true(request, "dry_run") ? QStringLiteral("dry-run") : QStringLiteral("delete");
    return QStringLiteral("File ") + action + QStringLiteral(" request prepared for ") +
           target_text(text_of(request, "target_mode")) + QStringLiteral(".");
}

int transfer_percent(std::int64_t received, std::int64_t size)
{
    const std::int64_t whole = std::max<std::int64_t>(size, 1);
    const std::int64_t got = std::max<std::int64_t>(received, 0);
    if (got >= whole)
        return 99;
    // got < whole, so the quotient is below 100; long double keeps got * 100 from overflowing.
    const auto percent =
        static_cast<std::int64_t>(static_cast<long double>(got) * 100 / static_cast<long double>(whole));
    return static_cast<int>(std::min<std::int64_t>(percent, 99));
}

TransferView transfer_view(const Json& record)
{
    TransferView view;
    const std::int64_t size = whole_number_or(record, "size", 0);
    const std::int64_t received = whole_number_or(record, "received", 0);
    view.percent = transfer_percent(received, size);
    const QString state = text_of(record, "state");
    if (state == QStringLiteral("saved")) {
        view.percent = 100;
        view.format = QStringLiteral("Saved \u2014 %p%");
        view.file_name = text_of(record, "filename");
        view.set_file_name = true;
    } else if (state == QStringLiteral("failed")) {
        view.format = QStringLiteral("Failed");
        const bool has_error = record.is_object() && record.contains("error");
        view.tooltip = has_error ? text_of(record, "error") : QStringLiteral("Transfer failed");
        view.set_tooltip = true;
    } else {
        auto mb = [](std::int64_t bytes) {
            return QString::number(static_cast<double>(bytes) / static_cast<double>(bytes_per_megabyte), 'f', 1);
        };
        view.format = mb(received) + QStringLiteral(" / ") + mb(size) + QStringLiteral(" MB \u2014 %p%");
    }
    return view;
}

} // namespace tarnwick::monitor
