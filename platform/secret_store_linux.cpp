#include "platform/secret_store.h"

#include <libsecret/secret.h>
#include <openssl/evp.h>

#include <cstdlib>
#include <mutex>
#include <sys/stat.h>

#include "platform/crypto.h"

namespace tarnwick::platform {
namespace {

// The secret itself never enters the keyring: a per-user key does, and the token is sealed with
// it, so a database copied to another account or machine holds bytes nobody there can open.
constexpr std::string_view PREFIX = "secret-service:";
constexpr std::size_t KEY_BYTES = 32;
constexpr std::size_t NONCE_BYTES = 12;
constexpr std::size_t TAG_BYTES = 16;
constexpr const char* KEY_LABEL = "Tarnwick TCP";
constexpr const char* PURPOSE = "monitor-token-key";

const SecretSchema* key_schema()
{
    static const SecretSchema schema = {
        "com.morvtech.TarnwickTCP.Key",
        SECRET_SCHEMA_NONE,
        {{"purpose", SECRET_SCHEMA_ATTRIBUTE_STRING}, {nullptr, SECRET_SCHEMA_ATTRIBUTE_STRING}},
        0,
        nullptr,
        nullptr,
        nullptr,
        nullptr,
        nullptr,
        nullptr,
        nullptr};
    return &schema;
}

// Without a session bus GLib would try to autolaunch one (and with it a keyring daemon); a
// console with no bus simply has no secret store.
bool session_bus_present()
{
    const char* address = std::getenv("DBUS_SESSION_BUS_ADDRESS");
    if (address && *address)
        return true;
    const char* runtime = std::getenv("XDG_RUNTIME_DIR");
    if (!runtime || !*runtime)
        return false;
    struct stat st {};
    return ::stat((std::string(runtime) + "/bus").c_str(), &st) == 0 && S_ISSOCK(st.st_mode);
}

// Errors that mean no Secret Service answers, as opposed to one that answered and refused.
bool service_missing(const GError* error)
{
    if (error->domain == G_IO_ERROR)
        return true;
    if (error->domain != G_DBUS_ERROR)
        return false;
    switch (error->code) {
    case G_DBUS_ERROR_SERVICE_UNKNOWN:
    case G_DBUS_ERROR_NAME_HAS_NO_OWNER:
    case G_DBUS_ERROR_NO_SERVER:
    case G_DBUS_ERROR_SPAWN_EXEC_FAILED:
    case G_DBUS_ERROR_SPAWN_CHILD_EXITED:
    case G_DBUS_ERROR_SPAWN_SERVICE_NOT_FOUND:
    case G_DBUS_ERROR_SPAWN_SERVICE_INVALID:
    case G_DBUS_ERROR_SPAWN_FAILED:
        return true;
    default:
        return false;
    }
}

enum class KeyState { Found, Absent, NoService, Failed };

struct KeyLookup {
    KeyState state = KeyState::Absent;
    std::string key;
    std::string problem;
};

KeyLookup lookup_key()
{
    KeyLookup result;
    GError* error = nullptr;
    gchar* text = secret_password_lookup_sync(key_schema(), nullptr, &error, "purpose", PURPOSE, nullptr);
    if (error) {
        result.state = service_missing(error) ? KeyState::NoService : KeyState::Failed;
        result.problem = error->message ? error->message : "unknown error";
        g_error_free(error);
        return result;
    }
    if (!text)
        return result;
    auto key = base64_decode_strict(text);
    secret_password_free(text);
    if (key && key->size() == KEY_BYTES) {
        result.state = KeyState::Found;
        result.key = std::move(*key);
    }
    return result;
}

std::optional<std::string> seal(const std::string& key, std::string_view plain)
{
    std::string nonce = random_bytes(NONCE_BYTES);
    std::string out(nonce);
    out.resize(NONCE_BYTES + plain.size() + TAG_BYTES);
    auto* body = reinterpret_cast<unsigned char*>(out.data() + NONCE_BYTES);
    EVP_CIPHER_CTX* ctx = EVP_CIPHER_CTX_new();
    if (!ctx)
        return std::nullopt;
    int len = 0;
    int total = 0;
    bool ok = EVP_EncryptInit_ex(ctx, EVP_aes_256_gcm(), nullptr, nullptr, nullptr) == 1 &&
              EVP_CIPHER_CTX_ctrl(ctx, EVP_CTRL_GCM_SET_IVLEN, NONCE_BYTES, nullptr) == 1 &&
              EVP_EncryptInit_ex(ctx, nullptr, nullptr, reinterpret_cast<const unsigned char*>(key.data()),
                                 reinterpret_cast<const unsigned char*>(nonce.data())) == 1 &&
              EVP_EncryptUpdate(ctx, nullptr, &len, reinterpret_cast<const unsigned char*>(PREFIX.data()),
                                static_cast<int>(PREFIX.size())) == 1 &&
              EVP_EncryptUpdate(ctx, body, &len, reinterpret_cast<const unsigned char*>(plain.data()),
                                static_cast<int>(plain.size())) == 1;
    total = len;
    ok = ok && EVP_EncryptFinal_ex(ctx, body + total, &len) == 1;
    total += ok ? len : 0;
    ok = ok && EVP_CIPHER_CTX_ctrl(ctx, EVP_CTRL_GCM_GET_TAG, TAG_BYTES, body + total) == 1;
    EVP_CIPHER_CTX_free(ctx);
    if (!ok || static_cast<std::size_t>(total) != plain.size())
        return std::nullopt;
    return out;
}

std::optional<std::string> open_sealed(const std::string& key, std::string_view sealed)
{
    if (sealed.size() < NONCE_BYTES + TAG_BYTES)
        return std::nullopt;
    const auto* bytes = reinterpret_cast<const unsigned char*>(sealed.data());
    const std::size_t body_size = sealed.size() - NONCE_BYTES - TAG_BYTES;
    std::string plain(body_size, '\0');
    unsigned char tag[TAG_BYTES];
    std::copy(bytes + NONCE_BYTES + body_size, bytes + sealed.size(), tag);
    EVP_CIPHER_CTX* ctx = EVP_CIPHER_CTX_new();
    if (!ctx)
        return std::nullopt;
    int len = 0;
    auto* out = reinterpret_cast<unsigned char*>(plain.data());
    bool ok =
        EVP_DecryptInit_ex(ctx, EVP_aes_256_gcm(), nullptr, nullptr, nullptr) == 1 &&
        EVP_CIPHER_CTX_ctrl(ctx, EVP_CTRL_GCM_SET_IVLEN, NONCE_BYTES, nullptr) == 1 &&
        EVP_DecryptInit_ex(ctx, nullptr, nullptr, reinterpret_cast<const unsigned char*>(key.data()), bytes) == 1 &&
        EVP_DecryptUpdate(ctx, nullptr, &len, reinterpret_cast<const unsigned char*>(PREFIX.data()),
                          static_cast<int>(PREFIX.size())) == 1 &&
        EVP_DecryptUpdate(ctx, out, &len, bytes + NONCE_BYTES, static_cast<int>(body_size)) == 1 &&
        EVP_CIPHER_CTX_ctrl(ctx, EVP_CTRL_GCM_SET_TAG, TAG_BYTES, tag) == 1;
    int final_len = 0;
    ok = ok && EVP_DecryptFinal_ex(ctx, out + len, &final_len) == 1;
    EVP_CIPHER_CTX_free(ctx);
    if (!ok)
        return std::nullopt;
    return plain;
}

class SecretServiceStore : public SecretStore {
public:
    std::string protect(std::string_view plain) override
    {
        if (plain.empty() || !session_bus_present())
            return {};
        std::lock_guard lock(key_mutex_);
        KeyLookup found = lookup_key();
        if (found.state == KeyState::NoService)
            return {};
        if (found.state == KeyState::Failed)
            throw SecretStoreError("the Secret Service refused to give the key: " + found.problem);
        if (found.state == KeyState::Absent) {
            create_key();
            // Another console may have created one at the same moment; the stored one wins.
            found = lookup_key();
            if (found.state != KeyState::Found)
                throw SecretStoreError("the Secret Service did not keep the key" +
                                       (found.problem.empty() ? std::string() : ": " + found.problem));
        }
        auto sealed = seal(found.key, plain);
        if (!sealed)
            throw SecretStoreError("the secret could not be sealed");
        std::string out(PREFIX);
        base64_encode_append(out, sealed->data(), sealed->size());
        return out;
    }

    std::optional<std::string> unprotect(std::string_view protected_bytes) override
    {
        if (protected_bytes.substr(0, PREFIX.size()) != PREFIX)
            return std::nullopt;
        auto sealed = base64_decode_strict(protected_bytes.substr(PREFIX.size()));
        if (!sealed || !session_bus_present())
            return std::nullopt;
        KeyLookup found;
        {
            std::lock_guard lock(key_mutex_);
            found = lookup_key();
        }
        if (found.state != KeyState::Found)
            return std::nullopt;
        return open_sealed(found.key, *sealed);
    }

private:
    static void create_key()
    {
        const std::string key_text = base64_encode(random_bytes(KEY_BYTES));
        GError* error = nullptr;
        gboolean stored = secret_password_store_sync(key_schema(), SECRET_COLLECTION_DEFAULT, KEY_LABEL,
                                                     key_text.c_str(), nullptr, &error, "purpose", PURPOSE, nullptr);
        if (error) {
            std::string problem = error->message ? error->message : "unknown error";
            g_error_free(error);
            throw SecretStoreError("the Secret Service refused to keep the key: " + problem);
        }
        if (!stored)
            throw SecretStoreError("the Secret Service refused to keep the key");
    }

    std::mutex key_mutex_;
};

} // namespace

std::shared_ptr<SecretStore> user_secret_store()
{
    static const std::shared_ptr<SecretStore> store = std::make_shared<SecretServiceStore>();
    return store;
}

} // namespace tarnwick::platform
