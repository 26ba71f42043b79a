#include "agent/core/agent_utils.h"

#include "agent/config/file_bytes.h"

#include <QCoreApplication>
#include <QDir>
#include <QString>

#include <cctype>
#include <fstream>
#include <sstream>
#include <stdexcept>

#include "agent/config/provisioning.h"
#include "platform/autostart.h"
#include "platform/crypto.h"
#include "platform/socket.h"
#include "protocol/handshake.h"
#include "protocol/json_access.h"
#include "protocol/json_text.h"
#include "protocol/text_rules.h"

namespace tarnwick::agent {

namespace {

bool is_hex_digest(const std::string& s)
{
    if (s.size() != 64)
        return false;
    for (unsigned char c : s)
        if (!std::isxdigit(c))
            return false;
    return true;
}

} // namespace

std::string hash_password(const std::string& password, const std::string& salt)
{
    return platform::sha256_hex(password + salt);
}

std::string hash_password(const std::string& password)
{
    return hash_password(password, load_provisioning().password_salt);
}

bool verify_password(const std::string& password, const std::string& stored_hash, const std::string& salt)
{
    const std::string entered = protocol::trimmed_unicode(password);
    const std::string stored = protocol::trimmed_unicode(stored_hash);
    if (stored.empty())
        return false;
    if (is_hex_digest(stored))
        return protocol::constant_time_equals(hash_password(entered, salt), protocol::lower_ascii(stored));
    // Values stored in clear by other means are still honoured.
    return protocol::constant_time_equals(entered, stored);
}

bool verify_password(const std::string& password, const std::string& stored_hash)
{
    return verify_password(password, stored_hash, load_provisioning().password_salt);
}

bool verify_password(const Json& password, const Json& stored_hash)
{
    return verify_password(protocol::as_text(password), protocol::as_text(stored_hash));
}

std::string start_command(const std::string& program_path)
{
    return "\"" + program_path + "\"";
}

bool set_start_with_windows(bool enabled, const std::string& app_name, const std::optional<std::string>& app_path)
{
    std::string program;
    if (app_path) {
        program = *app_path;
    } else if (QCoreApplication::instance()) {
        program = QDir::toNativeSeparators(QCoreApplication::applicationFilePath()).toStdString();
    }
    return platform::set_logon_entry(enabled, app_name, start_command(program));
}

std::string get_ip_address(const std::string& probe_address)
{
    try {
        std::optional<std::string> local = platform::local_address_toward(probe_address);
        if (local && !local->empty())
            return *local;
    } catch (...) {
    }
    return "127.0.0.1";
}

Json load(const std::filesystem::path& file_path)
{
    const std::optional<std::string> text = read_file_bytes(file_path);
    if (!text)
        throw std::runtime_error("cannot read " + file_path.string());
    return protocol::parse_json_text(*text);
}

std::string get_hostname()
{
    return qEnvironmentVariable("COMPUTERNAME").toStdString();
}

} // namespace tarnwick::agent
