#include "server/config/config_handler.h"

#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QSaveFile>

#include <stdexcept>

#include "protocol/json_text.h"
#include "server/config/folders.h"

namespace tarnwick::monitor {

QString ConfigHandler::get_project_root()
{
    return project_root();
}

QString ConfigHandler::get_runtime_config_dir()
{
    return runtime_config_dir(packaged_runtime(), FolderEnvironment::current(), project_root());
}

QString ConfigHandler::get_config_path()
{
    return get_runtime_config_dir() + QLatin1Char('/') + QString::fromUtf8(POLICY_FILE_NAME);
}

QString ConfigHandler::get_seed_config_path()
{
    return project_root() + QStringLiteral("/config/") + QString::fromUtf8(POLICY_FILE_NAME);
}

Json ConfigHandler::factory_document()
{
    Json app_block = Json::object();
    app_block["games.exe"] = true;
    app_block["cmd.exe"] = false;
    Json block_type = Json::object();
    block_type["Block everything except..."] = Json{{"usb_storage", true}};
    block_type["Enable everything except..."] = Json::object();
    Json doc = Json::object();
    doc["AppBlock"] = std::move(app_block);
    doc["BlockType"] = std::move(block_type);
    return doc;
}

QByteArray ConfigHandler::factory_file_text()
{
    return QByteArray::fromStdString(protocol::to_indented_text(factory_document(), 4));
}

std::pair<bool, QString> ConfigHandler::ensure_default_exists()
{
    return ensure_default_exists(get_config_path());
}

std::pair<bool, QString> ConfigHandler::ensure_default_exists(const QString& config_path)
{
    if (QFileInfo::exists(config_path))
        return {false, config_path};
    const QString folder = QFileInfo(config_path).absolutePath();
    if (!QDir().mkpath(folder))
        throw std::runtime_error("cannot create folder " + folder.toStdString());
    QSaveFile file(config_path);
    if (!file.open(QIODevice::WriteOnly))
        throw std::runtime_error("cannot write " + config_path.toStdString() + ": " + file.errorString().toStdString());
    file.write(factory_file_text());
    if (!file.commit())
        throw std::runtime_error("cannot write " + config_path.toStdString() + ": " + file.errorString().toStdString());
    return {true, config_path};
}

Json ConfigHandler::load_json(const QString& path)
{
    QFile file(path);
    if (!file.open(QIODevice::ReadOnly))
        throw std::runtime_error("cannot read " + path.toStdString() + ": " + file.errorString().toStdString());
    const QByteArray bytes = file.readAll();
    if (file.error() != QFileDevice::NoError)
        throw std::runtime_error("cannot read " + path.toStdString() + ": " + file.errorString().toStdString());
    return protocol::parse_json_text(std::string_view(bytes.constData(), static_cast<std::size_t>(bytes.size())));
}

} // namespace tarnwick::monitor
