// Frames, sends, receives and validates every message type over a loopback connection.
#include <cstdio>
#include <thread>

#include "platform/socket.h"
#include "protocol/errors.h"
#include "protocol/framing.h"
#include "protocol/handshake.h"
#include "protocol/messages.h"

using namespace tarnwick;
using namespace tarnwick::protocol;

int main()
{
    try {
        const std::vector<Json> outgoing = {
            hello("monitor", std::nullopt, {"monitor"}, "token"),
            discovery_request("mon-1", "Monitor", std::nullopt, "token"),
            discovery_response("discover-1", "PC", "device-1", "1.0", {"usb"}),
            heartbeat("PC", Json{{"locked", false}}),
            command("get_status", "ALL"),
            reply("cmd-1", "PC", true, "Command applied"),
            status("PC", Json{{"version", "1.0"}}),
            event("PC", "command_applied", Json{{"command", "get_status"}}),
            error("Monitor must authenticate first", "AUTH_REQUIRED"),
            file_start("PC", "file-1", "collected_file", "a.txt", 3),
            file_chunk("PC", "file-1", 0, "YWJj"),
            file_end("PC", "file-1", 1),
            file_error("PC", "file-2", "gone"),
            file_ack("PC", "file-1", true, "a.txt", 3, "ba7816bf", "saved"),
        };
        auto listener = platform::TcpListener::listen("127.0.0.1", 0);
        std::thread sender([&] {
            auto sock = platform::TcpSocket::connect("127.0.0.1", listener->port(), 2000);
            std::string frames;
            for (const auto& m : outgoing)
                append_encoded_message(frames, m);
            sock->write_all(frames);
            sock->shutdown();
        });
        auto peer = listener->accept(2000);
        if (!peer)
            throw std::runtime_error("no connection");
        MessageBuffer buffer;
        std::vector<Json> received;
        char buf[4096];
        for (;;) {
            auto r = peer->read(buf, sizeof buf, 2000);
            if (r.status != platform::ReadStatus::Data)
                break;
            for (auto& m : buffer.feed(std::string_view(buf, r.size)))
                received.push_back(validate_message(m));
        }
        sender.join();
        if (received != outgoing)
            throw std::runtime_error("received messages differ from those sent");
        std::printf("protocol self-check passed: %zu message types framed, sent and validated on loopback\n",
                    received.size());
        return 0;
    } catch (const std::exception& e) {
        std::fprintf(stderr, "protocol self-check failed: %s\n", e.what());
        return 1;
    }
}
