#include "agent/ui/drop_point_rules.h"

#include "protocol/json_access.h"

namespace tarnwick::agent {

namespace {

void add_items(const QString& text, QStringList& out)
{
    for (const QString& part : text.split(QLatin1Char(','))) {
        QString item = part.trimmed().toLower();
        if (item.isEmpty())
            continue;
        if (!item.startsWith(QLatin1Char('.')))
            item.prepend(QLatin1Char('.'));
        out.append(item);
    }
}

std::int64_t count_member(const Json& result, const char* key, bool& present)
{
    const Json* value = protocol::find_member(result, key);
    present = value && value->is_number();
    if (!present)
        return 0;
    if (value->is_number_integer())
        return protocol::get_int(result, key).value_or(0);
    return static_cast<std::int64_t>(value->get<double>());
}

} // namespace

QStringList normalise_extensions(const Json& extensions)
{
    QStringList out;
    if (extensions.is_string()) {
        add_items(QString::fromStdString(extensions.get<std::string>()), out);
    } else if (extensions.is_array()) {
        for (const Json& item : extensions)
            if (item.is_string())
                add_items(QString::fromStdString(item.get<std::string>()), out);
    }
    return out;
}

QString allowed_types_text(const QStringList& extensions)
{
    if (extensions.isEmpty())
        return QStringLiteral("Allowed file types: all");
    return QStringLiteral("Allowed file types: ") + extensions.join(QStringLiteral(", "));
}

DropResult describe_drop_result(const Json& result)
{
    DropResult out;
    bool present = false;
    out.sent = count_member(result, "collected", present);
    if (!present)
        out.sent = count_member(result, "files_sent", present);
    out.skipped = count_member(result, "skipped", present);
    const QString suffix =
        out.skipped > 0 ? QStringLiteral(" ") + QString::number(out.skipped) + QStringLiteral(" skipped.") : QString();
    if (out.sent > 0) {
        out.success = true;
        out.heading = QStringLiteral("Files Submitted");
        out.detail =
            QStringLiteral("Sent ") + QString::number(out.sent) + QStringLiteral(" file(s) successfully.") + suffix;
        return out;
    }
    out.heading = QStringLiteral("Submission Needs Files");
    const QString message = QString::fromStdString(protocol::string_or(result, "message"));
    out.detail = (message.isEmpty() ? QStringLiteral("No files were sent.") : message + QLatin1Char('.')) + suffix;
    return out;
}

} // namespace tarnwick::agent
