#include "agent/ui/attendance_file.h"

#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QSaveFile>
#include <QSysInfo>

#include <stdexcept>

namespace tarnwick::agent {

namespace {

const char* const COLUMNS[] = {"timestamp", "session_name", "topic",          "hostname",     "surname",
                               "initials",  "stunumber",    "likely_present", "idle_seconds", "session_locked"};

std::string escaped(const std::string& text)
{
    std::string out;
    out.reserve(text.size());
    for (char c : text) {
        switch (c) {
        case '&':
            out += "&amp;";
            break;
        case '<':
            out += "&lt;";
            break;
        case '>':
            out += "&gt;";
            break;
        case '"':
            out += "&quot;";
            break;
        case '\'':
            out += "&#x27;";
            break;
        default:
            out += c;
        }
    }
    return out;
}

std::string cell(const std::string& escaped_text)
{
    return "<Cell><Data ss:Type=\"String\">" + escaped_text + "</Data></Cell>";
}

std::string header_row()
{
    std::string row = "<Row>";
    for (const char* column : COLUMNS)
        row += cell(column);
    return row + "</Row>";
}

} // namespace

std::string platform_line_ending()
{
    return QSysInfo::kernelType() == QLatin1String("winnt") ? "\r\n" : "\n";
}

std::string attendance_cell_text(const Json& value)
{
    if (value.is_null())
        return {};
    if (value.is_string())
        return escaped(value.get<std::string>());
    if (value.is_boolean())
        return value.get<bool>() ? "True" : "False";
    return escaped(value.dump());
}

std::string attendance_row(const Json& record)
{
    std::string row = "<Row>";
    for (const char* column : COLUMNS) {
        auto it = record.is_object() ? record.find(column) : record.end();
        row += cell(it == record.end() ? std::string() : attendance_cell_text(*it));
    }
    return row + "</Row>";
}

std::string new_attendance_workbook(const Json& record, const std::string& eol)
{
    std::string text;
    for (const std::string& line :
         {std::string("<?xml version=\"1.0\"?>"), std::string("<?mso-application progid=\"Excel.Sheet\"?>"),
          std::string("<Workbook xmlns=\"urn:schemas-microsoft-com:office:spreadsheet\""),
          std::string(" xmlns:ss=\"urn:schemas-microsoft-com:office:spreadsheet\">"),
          std::string("<Worksheet ss:Name=\"Attendance\"><Table>"), header_row(), attendance_row(record),
          std::string("</Table></Worksheet></Workbook>")})
        text += line + eol;
    return text;
}

std::string append_attendance_row(const std::string& workbook, const Json& record, const std::string& eol)
{
    static const std::string end_tag = "</Table>";
    const std::string insert = attendance_row(record) + eol;
    std::string out;
    out.reserve(workbook.size() + insert.size());
    std::size_t from = 0;
    for (std::size_t at = workbook.find(end_tag); at != std::string::npos; at = workbook.find(end_tag, from)) {
        out.append(workbook, from, at - from);
        out += insert;
        out += end_tag;
        from = at + end_tag.size();
    }
    out.append(workbook, from, std::string::npos);
    return out;
}

QString attendance_file_path(const std::function<bool(const QString& drive)>& drive_exists, const QString& working_dir)
{
    for (const QString& drive : {QStringLiteral("D:/"), QStringLiteral("E:/")}) {
        if (drive_exists(drive))
            return drive + QLatin1String(ATTENDANCE_FOLDER_NAME) + QLatin1Char('/') +
                   QLatin1String(ATTENDANCE_FILE_NAME);
    }
    return QDir(working_dir).filePath(QLatin1String(ATTENDANCE_FILE_NAME));
}

QString attendance_file_path()
{
    // Drive letters name folders only on Windows; elsewhere "D:/" would be a relative folder.
    const bool has_drives = QSysInfo::kernelType() == QLatin1String("winnt");
    return attendance_file_path([has_drives](const QString& drive) { return has_drives && QDir(drive).exists(); },
                                QDir::currentPath());
}

void write_attendance_record(const QString& path, const Json& record, const std::string& eol)
{
    const QFileInfo info(path);
    if (!QDir().mkpath(info.absolutePath()))
        throw std::runtime_error("cannot create the folder " + info.absolutePath().toStdString());
    std::string text;
    if (info.exists()) {
        QFile existing(path);
        if (!existing.open(QIODevice::ReadOnly))
            throw std::runtime_error("cannot read " + path.toStdString() + ": " + existing.errorString().toStdString());
        const QByteArray bytes = existing.readAll();
        if (existing.error() != QFileDevice::NoError)
            throw std::runtime_error("cannot read " + path.toStdString() + ": " + existing.errorString().toStdString());
        text = append_attendance_row(bytes.toStdString(), record, eol);
    } else {
        text = new_attendance_workbook(record, eol);
    }
    // Written aside and renamed, so a failure never leaves half a workbook behind.
    QSaveFile out(path);
    if (!out.open(QIODevice::WriteOnly) || out.write(text.data(), qint64(text.size())) != qint64(text.size()) ||
        !out.commit())
        throw std::runtime_error("cannot write " + path.toStdString() + ": " + out.errorString().toStdString());
}

} // namespace tarnwick::agent
