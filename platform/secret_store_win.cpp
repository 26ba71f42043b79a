#include "platform/secret_store.h"
#include "platform/text_win.h"

#include <windows.h>
// wincrypt.h needs the types of windows.h.
#include <wincrypt.h>

#include <string>

#include "platform/crypto.h"

namespace tarnwick::platform {
namespace {

constexpr std::string_view PREFIX = "dpapi:";

class DpapiStore : public SecretStore {
public:
    std::string protect(std::string_view plain) override
    {
        if (plain.empty())
            return {};
        DATA_BLOB input{static_cast<DWORD>(plain.size()), reinterpret_cast<BYTE*>(const_cast<char*>(plain.data()))};
        DATA_BLOB output{0, nullptr};
        if (!CryptProtectData(&input, L"Tarnwick TCP", nullptr, nullptr, nullptr, 0, &output))
            throw SecretStoreError("CryptProtectData failed: " + system_error_text(GetLastError()));
        std::string out(PREFIX);
        base64_encode_append(out, output.pbData, output.cbData);
        LocalFree(output.pbData);
        return out;
    }

    std::optional<std::string> unprotect(std::string_view protected_bytes) override
    {
        if (protected_bytes.substr(0, PREFIX.size()) != PREFIX)
            return std::nullopt;
        auto sealed = base64_decode_strict(protected_bytes.substr(PREFIX.size()));
        if (!sealed)
            return std::nullopt;
        DATA_BLOB input{static_cast<DWORD>(sealed->size()), reinterpret_cast<BYTE*>(sealed->data())};
        DATA_BLOB output{0, nullptr};
        if (!CryptUnprotectData(&input, nullptr, nullptr, nullptr, nullptr, 0, &output))
            return std::nullopt;
        std::string plain(reinterpret_cast<const char*>(output.pbData), output.cbData);
        SecureZeroMemory(output.pbData, output.cbData);
        LocalFree(output.pbData);
        return plain;
    }
};

} // namespace

std::shared_ptr<SecretStore> user_secret_store()
{
    static const std::shared_ptr<SecretStore> store = std::make_shared<DpapiStore>();
    return store;
}

} // namespace tarnwick::platform
