#pragma once

// The current user's secret store, which protects the console's token at rest.

#include <memory>
#include <optional>
#include <stdexcept>
#include <string>
#include <string_view>

namespace tarnwick::platform {

// The store is there but refused to protect. Its text never carries the secret.
class SecretStoreError : public std::runtime_error {
public:
    using std::runtime_error::runtime_error;
};

class SecretStore {
public:
    virtual ~SecretStore() = default;
    // Bytes that only this user (on this machine) can turn back into `plain`. Empty when the
    // system offers no secret store, so that nothing is kept. Throws SecretStoreError.
    virtual std::string protect(std::string_view plain) = 0;
    // The plain bytes, or nullopt for bytes protected elsewhere, by another store, or damaged.
    virtual std::optional<std::string> unprotect(std::string_view protected_bytes) = 0;
};

// Windows: data protection (DPAPI) for the current user, stored as "dpapi:" and Base64.
// Linux: a per-user key kept by the Secret Service (libsecret) seals the secret; without a
// session bus or a Secret Service that answers, protect gives empty bytes.
std::shared_ptr<SecretStore> user_secret_store();

} // namespace tarnwick::platform
