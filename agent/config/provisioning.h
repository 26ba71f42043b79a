#pragma once

// Per-install values. Nothing here is built into the program: an installer or an administrator
// writes them into one file in the agent's config folder, readable only by the agent's account.

#include <filesystem>
#include <optional>
#include <stdexcept>
#include <string>

namespace tarnwick::agent {

// A provisioning file whose token is neither text nor a number: the agent does not start on it.
class ProvisioningError : public std::runtime_error {
public:
    using std::runtime_error::runtime_error;
};

struct Provisioning {
    std::string auth_token;                  // shared token of the consoles and agents; "" admits no monitor
    std::string password_salt;               // appended to every admin password before hashing
    std::string admin_password_hash;         // initial `admin_password`, 64 hex digits or ""
    std::string legacy_lock_screen_password; // a factory lock-screen password to clear; "" clears nothing
    // Maker details and update addresses written as defaults of the app settings.
    std::string author = "Morv Tech";
    std::string website;
    std::string support_email;
    std::string version_url;
    std::string app_url;
};

// provisioning.json in the agent's config folder.
std::filesystem::path default_provisioning_path();

// Reads the file. A missing file gives empty values; a file that cannot be read or holds no JSON
// object gives empty values too and prints why, so the agent still starts with nothing trusted.
// A token written as a number is its text; any other token that is not text raises
// ProvisioningError, since starting without the token the installer meant to give is no fix.
Provisioning load_provisioning(const std::optional<std::filesystem::path>& path = std::nullopt);

} // namespace tarnwick::agent
