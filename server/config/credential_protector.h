#pragma once

#include <QByteArray>
#include <QString>

#include <memory>

#include "platform/secret_store.h"

namespace tarnwick::monitor {

// Protects the console's token for the current user before it is stored.
class CredentialProtector {
public:
    // The user's secret store unless another is given (tests pass fakes).
    explicit CredentialProtector(std::shared_ptr<platform::SecretStore> backend = platform::user_secret_store());

    // Empty text gives empty bytes, as does a system without a secret store; either way nothing
    // is to be stored. A store that refuses throws platform::SecretStoreError.
    QByteArray protect(const QString& value) const;
    // "" for empty bytes and for bytes this user's store cannot open (another user or machine).
    QString unprotect(const QByteArray& protected_value) const;

private:
    std::shared_ptr<platform::SecretStore> backend_;
};

} // namespace tarnwick::monitor
