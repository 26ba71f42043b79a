#pragma once

// One HTTPS GET on the calling thread, streamed chunk by chunk, through a QNetworkAccessManager
// made on that thread. Certificate checks stay as the system configures them.

#include <chrono>
#include <cstdint>
#include <functional>
#include <optional>
#include <string>

#include <QByteArray>

namespace tarnwick::agent {

struct HttpsGet {
    std::string url;
    // What the request is, for the time-out texts ("Manifest request").
    std::string label = "Request";
    // Aborts the transfer when no data arrives for this long.
    std::chrono::milliseconds inactivity_timeout{30000};
    // Aborts the whole transfer when it takes longer than this (zero: no bound) or, when longer,
    // than its body takes at `min_bytes_per_second` (the announced length, else what came so far),
    // so that a server sending a trickle cannot keep it going for ever.
    std::chrono::milliseconds total_timeout{0};
    qint64 min_bytes_per_second = 0;
    qint64 chunk_size = 262144;
    // Asks the server for the body exactly as stored, so that its announced length counts bytes we get.
    bool identity_encoding = false;
    // Called when the final response's head arrived; a text refuses the transfer with that error.
    std::function<std::optional<std::string>(int status, qint64 announced)> on_head;
    // Called for every chunk of the body; a text refuses the transfer with that error.
    std::function<std::optional<std::string>(const QByteArray& chunk)> on_chunk;
    // Read before every chunk and while waiting; true ends the transfer as cancelled.
    std::function<bool()> cancelled;
};

struct HttpsOutcome {
    int status = 0;       // HTTP status of the final response, 0 when no response came
    qint64 announced = 0; // its Content-Length, 0 when none was announced
    qint64 received = 0;  // body bytes handed to on_chunk
    bool was_cancelled = false;
    std::string refusal; // our own reason for ending it: a refused address, redirect or chunk, a time-out
    // A failure of the network or of TLS, with the reason the system gave ("Connection refused",
    // "TLS handshake with <host> failed: ..."); "" when none.
    std::string network_error;
};

// Runs the request; raises std::runtime_error only when no request could be made (no
// application object). The address is checked first: anything but https with a host is refused
// without a request, and so is a redirect that leads elsewhere.
HttpsOutcome https_get(const HttpsGet& request);

} // namespace tarnwick::agent
