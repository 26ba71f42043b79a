#pragma once

// Shared helpers of the console config tests: an in-memory secret store and scoped environment.

#include <QByteArray>
#include <QString>

#include <atomic>
#include <functional>
#include <map>
#include <mutex>
#include <optional>
#include <string>

#include "platform/secret_store.h"
#include "tests/support/scoped_env.h"

namespace tarnwick::test {

// Keeps secrets in memory under "fake:<n>" handles. `refuse` makes protect throw; `absent`
// behaves like a system without a secret store. `on_call` runs inside every call.
class FakeSecretStore : public platform::SecretStore {
public:
    std::string protect(std::string_view plain) override
    {
        if (on_call)
            on_call();
        if (refuse)
            throw platform::SecretStoreError("the keyring is locked");
        if (absent)
            return {};
        std::lock_guard lock(mutex_);
        const std::string handle = "fake:" + std::to_string(++counter_);
        secrets_[handle] = std::string(plain);
        return handle;
    }

    std::optional<std::string> unprotect(std::string_view protected_bytes) override
    {
        if (on_call)
            on_call();
        std::lock_guard lock(mutex_);
        auto it = secrets_.find(std::string(protected_bytes));
        if (it == secrets_.end())
            return std::nullopt;
        return it->second;
    }

    std::atomic<bool> refuse{false};
    std::atomic<bool> absent{false};
    std::function<void()> on_call;

private:
    std::mutex mutex_;
    int counter_ = 0;
    std::map<std::string, std::string> secrets_;
};

} // namespace tarnwick::test
