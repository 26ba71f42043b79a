#include "agent/workers/updater_https.h"

#include <QCoreApplication>
#include <QElapsedTimer>
#include <QEventLoop>
#include <QNetworkAccessManager>
#include <QNetworkReply>
#include <QNetworkRequest>
#include <QSslError>
#include <QStringList>
#include <QTimer>
#include <QUrl>

#include <algorithm>
#include <memory>
#include <stdexcept>

#include "agent/workers/updater_rules.h"

namespace tarnwick::agent {
namespace {

// A stop is noticed this soon even while no data arrives.
constexpr std::chrono::milliseconds CANCEL_POLL{100};

std::string duration_text(std::chrono::milliseconds d)
{
    if (d.count() % 1000 == 0)
        return std::to_string(d.count() / 1000) + " seconds";
    return std::to_string(d.count()) + " ms";
}

// How long the whole transfer may take with `bytes` of body known: the longer of the fixed bound
// and the time at the least rate; zero when neither bound is set.
std::chrono::milliseconds allowed_time(const HttpsGet& req, qint64 bytes)
{
    std::chrono::milliseconds allowed = req.total_timeout;
    if (req.min_bytes_per_second > 0)
        allowed = std::max(allowed, std::chrono::milliseconds(bytes * 1000 / req.min_bytes_per_second));
    return allowed;
}

} // namespace

HttpsOutcome https_get(const HttpsGet& req)
{
    HttpsOutcome out;
    if (!is_https_address(req.url)) {
        out.refusal = "Update address is not an https address with a host: " + req.url;
        return out;
    }
    if (!QCoreApplication::instance())
        throw std::runtime_error("no application object to run the request");

    QNetworkAccessManager manager;
    QNetworkRequest request(QUrl(QString::fromStdString(req.url), QUrl::StrictMode));
    request.setAttribute(QNetworkRequest::RedirectPolicyAttribute, QNetworkRequest::UserVerifiedRedirectPolicy);
    if (req.identity_encoding)
        request.setRawHeader("Accept-Encoding", "identity");
    const std::unique_ptr<QNetworkReply> reply(manager.get(request));
    // Bounded buffering: the server waits while we write to disk.
    reply->setReadBufferSize(req.chunk_size * 4);

    QElapsedTimer clock;
    clock.start();
    QEventLoop loop;
    QTimer idle;
    idle.setSingleShot(true);
    idle.setInterval(req.inactivity_timeout);
    QTimer poll;
    poll.setInterval(CANCEL_POLL);
    bool head_seen = false;
    bool ended = false;
    bool encrypted = false;
    QStringList tls_problems;

    const auto end_with = [&](const std::string& refusal) {
        if (ended)
            return;
        out.refusal = refusal;
        ended = true;
        reply->abort();
    };
    const auto check_cancel = [&] {
        if (ended || !req.cancelled || !req.cancelled())
            return false;
        out.was_cancelled = true;
        ended = true;
        reply->abort();
        return true;
    };
    const auto read_head = [&] {
        // Without a status no response came: a network or TLS failure, not an HTTP one.
        if (head_seen || ended || !reply->attribute(QNetworkRequest::HttpStatusCodeAttribute).isValid())
            return;
        head_seen = true;
        out.status = reply->attribute(QNetworkRequest::HttpStatusCodeAttribute).toInt();
        const QVariant length = reply->header(QNetworkRequest::ContentLengthHeader);
        out.announced = length.isValid() ? std::max<qint64>(0, length.toLongLong()) : 0;
        if (req.on_head)
            if (auto refused = req.on_head(out.status, out.announced))
                end_with(*refused);
    };
    const auto check_time = [&] {
        if (ended || reply->isFinished())
            return;
        const std::chrono::milliseconds allowed = allowed_time(req, out.announced > 0 ? out.announced : out.received);
        if (allowed.count() > 0 && clock.elapsed() > allowed.count())
            end_with(req.label + " did not finish within " + duration_text(allowed) + " from " + req.url);
    };
    const auto drain = [&] {
        read_head();
        while (!ended && reply->bytesAvailable() > 0) {
            if (check_cancel())
                return;
            const QByteArray chunk = reply->read(req.chunk_size);
            if (chunk.isEmpty())
                break;
            if (req.on_chunk)
                if (auto refused = req.on_chunk(chunk)) {
                    end_with(*refused);
                    return;
                }
            out.received += chunk.size();
        }
        check_time();
    };

    QObject::connect(reply.get(), &QNetworkReply::redirected, &loop, [&](const QUrl& to) {
        idle.start();
        const QUrl target = reply->url().resolved(to);
        if (is_https_address(target.toString(QUrl::FullyEncoded).toStdString()))
            emit reply->redirectAllowed();
        else
            end_with("Update redirect to an address that is not https was refused: " + target.toString().toStdString());
    });
    QObject::connect(reply.get(), &QNetworkReply::encrypted, &loop, [&] { encrypted = true; });
    QObject::connect(reply.get(), &QNetworkReply::sslErrors, &loop, [&](const QList<QSslError>& errors) {
        for (const QSslError& e : errors)
            tls_problems << e.errorString();
    });
    QObject::connect(reply.get(), &QNetworkReply::metaDataChanged, &loop, [&] { idle.start(); });
    QObject::connect(reply.get(), &QNetworkReply::downloadProgress, &loop, [&] { idle.start(); });
    QObject::connect(reply.get(), &QNetworkReply::readyRead, &loop, [&] {
        idle.start();
        drain();
    });
    QObject::connect(reply.get(), &QNetworkReply::finished, &loop, &QEventLoop::quit);
    QObject::connect(&idle, &QTimer::timeout, &loop, [&] {
        end_with("No data received for " + duration_text(req.inactivity_timeout) + " from " + req.url);
    });
    QObject::connect(&poll, &QTimer::timeout, &loop, [&] {
        if (!check_cancel())
            check_time();
    });

    idle.start();
    poll.start();
    if (!reply->isFinished() && !check_cancel())
        loop.exec();
    idle.stop();
    poll.stop();
    if (!ended)
        drain();
    if (out.status == 0)
        out.status = reply->attribute(QNetworkRequest::HttpStatusCodeAttribute).toInt();
    const QNetworkReply::NetworkError error = reply->error();
    if (!out.was_cancelled && out.refusal.empty() && error != QNetworkReply::NoError) {
        // A connection closed before it was encrypted ended in the handshake.
        const bool tls = error == QNetworkReply::SslHandshakeFailedError || !tls_problems.isEmpty() ||
                         (!encrypted && !head_seen && error == QNetworkReply::RemoteHostClosedError);
        if (tls)
            out.network_error = "TLS handshake with " + reply->url().host().toStdString() + " failed: " +
                                (tls_problems.isEmpty() ? reply->errorString() : tls_problems.join("; ")).toStdString();
        else
            out.network_error = reply->errorString().toStdString();
    }
    return out;
}

} // namespace tarnwick::agent
