#include "server/config/credential_protector.h"

#include <QStringDecoder>

namespace tarnwick::monitor {

CredentialProtector::CredentialProtector(std::shared_ptr<platform::SecretStore> backend) : backend_(std::move(backend))
{
}

QByteArray CredentialProtector::protect(const QString& value) const
{
    const QByteArray plain = value.toUtf8();
    if (plain.isEmpty() || !backend_)
        return {};
    return QByteArray::fromStdString(backend_->protect(std::string_view(plain.constData(), plain.size())));
}

QString CredentialProtector::unprotect(const QByteArray& protected_value) const
{
    if (protected_value.isEmpty() || !backend_)
        return {};
    std::optional<std::string> plain;
    try {
        plain = backend_->unprotect(std::string_view(protected_value.constData(), protected_value.size()));
    } catch (const std::exception&) {
        return {};
    }
    if (!plain)
        return {};
    QStringDecoder decoder(QStringDecoder::Utf8);
    QString text = decoder(QByteArray::fromStdString(*plain));
    if (decoder.hasError())
        return {};
    return text;
}

} // namespace tarnwick::monitor
