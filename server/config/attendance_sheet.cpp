#include "server/config/attendance_sheet.h"

#include <QDir>
#include <QFile>
#include <QFileInfo>

#include <stdexcept>
#include <string>
#include <string_view>

#include "protocol/json_access.h"

namespace tarnwick::monitor {
namespace {

std::string field_text(const Json* v)
{
    if (!v || v->is_null())
        return {};
    if (v->is_string())
        return v->get<std::string>();
    return protocol::as_text(*v);
}

bool reads_as_formula(std::string_view text)
{
    return !text.empty() && std::string_view("=+-@\t\r").find(text.front()) != std::string_view::npos;
}

void append_field(std::string& out, std::string field)
{
    if (reads_as_formula(field))
        field.insert(field.begin(), '\'');
    if (field.find_first_of(",\"\r\n") == std::string::npos) {
        out += field;
        return;
    }
    out += '"';
    for (char c : field) {
        if (c == '"')
            out += '"';
        out += c;
    }
    out += '"';
}

void append_row(std::string& out, std::initializer_list<std::string> fields)
{
    bool first = true;
    for (const std::string& f : fields) {
        if (!first)
            out += ',';
        append_field(out, f);
        first = false;
    }
    out += "\r\n";
}

} // namespace

QString sheet_safe_text(const QString& text)
{
    return reads_as_formula(text.left(1).toStdString()) ? QLatin1Char('\'') + text : text;
}

QString append_brindlemark_attendance(const QString& path, const Json& metadata, const Json& row)
{
    const QFileInfo info(path);
    const QString folder = info.absolutePath();
    if (!QDir().mkpath(folder))
        throw std::runtime_error("cannot create folder " + folder.toStdString());

    const bool existing = info.exists() && info.size() > 0;
    std::string text;
    if (!existing) {
        text = "\xEF\xBB\xBF";
        for (const char* label : METADATA_FIELDS) {
            const Json* v = protocol::find_member(metadata, label);
            std::string value = field_text(v);
            if ((!v || v->is_null()) && std::string_view(label) == "Brindlemark Format")
                value = "1";
            append_row(text, {label, value});
        }
        text += "\r\n";
        std::string header;
        for (const char* column : BRINDLEMARK_HEADERS)
            header += (header.empty() ? "" : ",") + std::string(column);
        text += header + "\r\n";
    }
    std::string line;
    bool first = true;
    for (const char* column : BRINDLEMARK_HEADERS) {
        if (!first)
            line += ',';
        append_field(line, field_text(protocol::find_member(row, column)));
        first = false;
    }
    text += line + "\r\n";

    QFile file(path);
    const QIODevice::OpenMode mode =
        existing ? QIODevice::WriteOnly | QIODevice::Append : QIODevice::WriteOnly | QIODevice::Truncate;
    if (!file.open(mode))
        throw std::runtime_error("cannot write " + path.toStdString() + ": " + file.errorString().toStdString());
    const qint64 written = file.write(text.data(), static_cast<qint64>(text.size()));
    if (written != static_cast<qint64>(text.size()) || !file.flush())
        throw std::runtime_error("cannot write " + path.toStdString() + ": " + file.errorString().toStdString());
    file.close();
    return path;
}

} // namespace tarnwick::monitor
