#include "agent/config/provisioning.h"

#include "agent/config/file_bytes.h"

#include <cstdio>
#include <fstream>
#include <sstream>
#include <system_error>

#include "agent/config/tcp_settings.h"
#include "protocol/json_access.h"
#include "protocol/json_text.h"

namespace tarnwick::agent {

namespace fs = std::filesystem;
using protocol::find_member;

std::filesystem::path default_provisioning_path()
{
    return agent_config_dir() / "provisioning.json";
}

namespace {

void take_text(const Json& doc, const char* key, std::string& target)
{
    const Json* v = find_member(doc, key);
    if (v && v->is_string())
        target = v->get<std::string>();
}

// The token as text: a number as its digits (a token of digits is easily written without quotes).
void take_token(const Json& doc, const std::filesystem::path& file, std::string& target)
{
    const Json* v = find_member(doc, "auth_token");
    if (!v)
        return;
    if (v->is_string())
        target = v->get<std::string>();
    else if (v->is_number())
        target = protocol::as_text(*v);
    else
        throw ProvisioningError("auth_token in " + file.string() + " must be text, not " + v->type_name());
}

} // namespace

Provisioning load_provisioning(const std::optional<std::filesystem::path>& path)
{
    Provisioning values;
    const fs::path file = path ? *path : default_provisioning_path();
    std::error_code ec;
    if (!fs::is_regular_file(file, ec))
        return values;
    Json doc;
    try {
        const std::optional<std::string> text = read_file_bytes(file);
        if (!text)
            throw std::runtime_error("cannot read the file");
        doc = protocol::parse_json_text(*text);
        if (!doc.is_object())
            throw std::runtime_error("the file holds no JSON object");
    } catch (const std::exception& e) {
        std::printf("Provisioning file ignored (%s): %s\n", file.string().c_str(), e.what());
        std::fflush(stdout);
        return Provisioning{};
    }
    take_token(doc, file, values.auth_token);
    take_text(doc, "password_salt", values.password_salt);
    take_text(doc, "admin_password_hash", values.admin_password_hash);
    take_text(doc, "legacy_lock_screen_password", values.legacy_lock_screen_password);
    take_text(doc, "author", values.author);
    take_text(doc, "website", values.website);
    take_text(doc, "support_email", values.support_email);
    take_text(doc, "version_url", values.version_url);
    take_text(doc, "app_url", values.app_url);
    return values;
}

} // namespace tarnwick::agent
