#pragma once

// A real HTTPS server on 127.0.0.1 for tests, with a key and certificate made at test time. The
// client side trusts that certificate by adding it as a CA; no check is ever switched off.

#include <QByteArray>
#include <QHash>
#include <QHostAddress>
#include <QObject>
#include <QPointer>
#include <QSslCertificate>
#include <QSslConfiguration>
#include <QSslKey>
#include <QSslServer>
#include <QSslSocket>
#include <QString>
#include <QTimer>

#include <openssl/evp.h>
#include <openssl/pem.h>
#include <openssl/x509v3.h>

#include <functional>
#include <memory>
#include <optional>
#include <utility>
#include <vector>

namespace tarnwick::test {

struct TestCertificate {
    QSslCertificate certificate;
    QSslKey key;
};

namespace detail {

inline QByteArray pem_of_key(EVP_PKEY* key)
{
    std::unique_ptr<BIO, decltype(&BIO_free)> bio(BIO_new(BIO_s_mem()), &BIO_free);
    PEM_write_bio_PrivateKey(bio.get(), key, nullptr, nullptr, 0, nullptr, nullptr);
    char* data = nullptr;
    long size = BIO_get_mem_data(bio.get(), &data);
    return QByteArray(data, size);
}

inline QByteArray pem_of_certificate(X509* cert)
{
    std::unique_ptr<BIO, decltype(&BIO_free)> bio(BIO_new(BIO_s_mem()), &BIO_free);
    PEM_write_bio_X509(bio.get(), cert);
    char* data = nullptr;
    long size = BIO_get_mem_data(bio.get(), &data);
    return QByteArray(data, size);
}

} // namespace detail

// A self-signed certificate for the address 127.0.0.1, valid for a day.
inline TestCertificate make_certificate()
{
    std::unique_ptr<EVP_PKEY, decltype(&EVP_PKEY_free)> key(EVP_EC_gen("P-256"), &EVP_PKEY_free);
    std::unique_ptr<X509, decltype(&X509_free)> cert(X509_new(), &X509_free);
    X509_set_version(cert.get(), 2);
    ASN1_INTEGER_set(X509_get_serialNumber(cert.get()), 1);
    X509_gmtime_adj(X509_getm_notBefore(cert.get()), -60);
    X509_gmtime_adj(X509_getm_notAfter(cert.get()), 24 * 3600);
    X509_set_pubkey(cert.get(), key.get());
    X509_NAME* name = X509_get_subject_name(cert.get());
    X509_NAME_add_entry_by_txt(name, "CN", MBSTRING_ASC, reinterpret_cast<const unsigned char*>("127.0.0.1"), -1, -1,
                               0);
    X509_set_issuer_name(cert.get(), name);
    X509V3_CTX ctx;
    X509V3_set_ctx_nodb(&ctx);
    X509V3_set_ctx(&ctx, cert.get(), cert.get(), nullptr, nullptr, 0);
    for (auto [nid, value] :
         {std::pair{NID_subject_alt_name, "IP:127.0.0.1"}, std::pair{NID_basic_constraints, "critical,CA:TRUE"}}) {
        X509_EXTENSION* ext = X509V3_EXT_conf_nid(nullptr, &ctx, nid, value);
        X509_add_ext(cert.get(), ext, -1);
        X509_EXTENSION_free(ext);
    }
    X509_sign(cert.get(), key.get(), EVP_sha256());
    return {QSslCertificate(detail::pem_of_certificate(cert.get())), QSslKey(detail::pem_of_key(key.get()), QSsl::Ec)};
}

// Makes every TLS client of this process trust `identity` as a CA, besides the system's CAs.
inline void trust_for_this_process(const TestCertificate& identity)
{
    QSslConfiguration config = QSslConfiguration::defaultConfiguration();
    config.addCaCertificate(identity.certificate);
    QSslConfiguration::setDefaultConfiguration(config);
}

// One answer of the server.
struct HttpAnswer {
    HttpAnswer() = default;
    HttpAnswer(QByteArray s, QByteArray b) : status(std::move(s)), body(std::move(b)) {}

    QByteArray status = "200 OK";
    QByteArray body;
    // The announced Content-Length: the body's size when unset, no header when negative.
    std::optional<qint64> content_length;
    std::vector<QByteArray> headers; // further header lines, e.g. "Location: ..."
    int pieces = 1;                  // the body is sent in this many parts ...
    int gap_ms = 0;                  // ... this far apart
    bool hold_open = false;          // after the body, keep the connection open (a stalled transfer)
    std::function<void()> after_first_piece;
    std::function<void()> after_last_piece; // run once the whole body was written
};

// Answers each request by its path (the query left out), else with the default answer.
class HttpsTestServer : public QObject {
public:
    explicit HttpsTestServer(const TestCertificate& identity)
    {
        QSslConfiguration config = QSslConfiguration::defaultConfiguration();
        config.setLocalCertificate(identity.certificate);
        config.setPrivateKey(identity.key);
        server_.setSslConfiguration(config);
        QObject::connect(&server_, &QTcpServer::pendingConnectionAvailable, this, [this] {
            while (QTcpSocket* socket = server_.nextPendingConnection()) {
                auto request = std::make_shared<QByteArray>();
                QObject::connect(socket, &QTcpSocket::readyRead, socket, [this, socket, request] {
                    if (request->contains("\r\n\r\n"))
                        return;
                    request->append(socket->readAll());
                    if (request->contains("\r\n\r\n"))
                        answer(socket, *request);
                });
                QObject::connect(socket, &QTcpSocket::disconnected, socket, &QObject::deleteLater);
            }
        });
    }
    bool listen() { return server_.listen(QHostAddress(QStringLiteral("127.0.0.1")), 0); }
    quint16 port() const { return server_.serverPort(); }
    QString url(const QString& path) const { return QStringLiteral("https://127.0.0.1:%1%2").arg(port()).arg(path); }

    void set_default(HttpAnswer answer) { default_ = std::move(answer); }
    void route(const QByteArray& path, HttpAnswer answer) { routes_[path] = std::move(answer); }

    int requests() const { return requests_; }
    int requests_of(const QByteArray& path) const { return per_path_.value(path); }
    // The request heads received, in order.
    const std::vector<QByteArray>& heads() const { return heads_; }

private:
    void answer(QTcpSocket* socket, const QByteArray& request)
    {
        ++requests_;
        const QByteArray head = request.left(request.indexOf("\r\n\r\n"));
        heads_.push_back(head);
        QByteArray path = head.split(' ').value(1);
        path = path.left(path.indexOf('?') < 0 ? path.size() : path.indexOf('?'));
        ++per_path_[path];
        const HttpAnswer a = routes_.contains(path) ? routes_.value(path) : default_;
        QByteArray out = "HTTP/1.1 " + a.status + "\r\n";
        const qint64 length = a.content_length.value_or(a.body.size());
        if (length >= 0)
            out += "Content-Length: " + QByteArray::number(length) + "\r\n";
        for (const QByteArray& h : a.headers)
            out += h + "\r\n";
        out += "Connection: close\r\n\r\n";
        socket->write(out);
        send_piece(QPointer<QTcpSocket>(socket), a, 0);
    }

    void send_piece(QPointer<QTcpSocket> socket, HttpAnswer a, int index)
    {
        if (!socket)
            return;
        const int pieces = std::max(1, a.pieces);
        const qint64 size = (a.body.size() + pieces - 1) / pieces;
        socket->write(a.body.mid(index * size, size));
        socket->flush();
        if (index == 0 && a.after_first_piece)
            a.after_first_piece();
        if (index + 1 < pieces) {
            QTimer::singleShot(a.gap_ms, this, [this, socket, a, index] { send_piece(socket, a, index + 1); });
            return;
        }
        if (a.after_last_piece)
            a.after_last_piece();
        if (!a.hold_open && socket)
            socket->disconnectFromHost();
    }

    QSslServer server_;
    HttpAnswer default_;
    QHash<QByteArray, HttpAnswer> routes_;
    QHash<QByteArray, int> per_path_;
    std::vector<QByteArray> heads_;
    int requests_ = 0;
};

} // namespace tarnwick::test
