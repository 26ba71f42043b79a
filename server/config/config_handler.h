#pragma once

#include <QString>

#include <optional>
#include <utility>

#include "protocol/json.h"

namespace tarnwick::monitor {

inline constexpr const char* POLICY_FILE_NAME = "default_config.json";

// The policy file and its factory document.
class ConfigHandler {
public:
    static QString get_project_root();
    static QString get_runtime_config_dir();
    // `default_config.json` in the runtime config folder.
    static QString get_config_path();
    // `default_config.json` in `config` of the project root, the copy a checkout carries.
    static QString get_seed_config_path();
    // (created, path): writes the factory document when the policy file is missing; an existing
    // file is left as the user made it. Throws std::runtime_error when it cannot be written.
    static std::pair<bool, QString> ensure_default_exists();
    static std::pair<bool, QString> ensure_default_exists(const QString& config_path);
    // The parsed content of a UTF-8 JSON file. Read failures throw std::runtime_error, parse
    // failures protocol::InvalidMessageError.
    static Json load_json(const QString& path);

    static Json factory_document();
    // The bytes of a new policy file.
    static QByteArray factory_file_text();
};

} // namespace tarnwick::monitor
