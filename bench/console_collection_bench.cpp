// One 200 MB file from an agent to the console on loopback, end to end: the agent hashes and
// streams it in Base64 chunks, the console reassembles, decodes, verifies, saves and acknowledges.
// Prints MB/s (aim: 120 MB/s or more) and the ratio to OpenSSL's SHA-256 of the same bytes.

#include <QTemporaryDir>

#include <condition_variable>
#include <cstdio>
#include <filesystem>
#include <random>

#include "platform/crypto.h"
#include "platform/socket.h"
#include "protocol/constants.h"
#include "protocol/framing.h"
#include "protocol/messages.h"
#include "server/core/monitor_client_hub.h"
#include "server/core/server_command_dispatcher.h"

using namespace tarnwick;
using namespace tarnwick::monitor;
using Clock = std::chrono::steady_clock;

namespace {

// Streams `content` as the agent's file sender does, once the hub's hello has arrived, then waits
// for the file_ack.
struct SendingAgent {
    platform::TcpListenerPtr listener = platform::TcpListener::listen("127.0.0.1", 0);
    std::thread thread;
    Clock::time_point started, sent, acked;
    bool ack_ok = false;

    void run(const std::string& content)
    {
        thread = std::thread([this, &content] {
            auto s = listener->accept(-1);
            protocol::MessageBuffer buffer;
            std::string bytes(65536, '\0');
            auto next = [&]() -> Json {
                for (;;) {
                    if (buffer.has_complete_line())
                        for (auto& m : buffer.take_complete())
                            return m;
                    auto r = s->read(bytes.data(), bytes.size());
                    if (r.status != platform::ReadStatus::Data)
                        return nullptr;
                    auto got = buffer.feed(std::string_view(bytes.data(), r.size));
                    if (!got.empty())
                        return got.front();
                }
            };
            next(); // hello
            started = Clock::now();
            const std::string digest = platform::sha256_hex(content);
            Json start = protocol::file_start("LAB-01", "file-bench", "collected_file", "big.bin",
                                              static_cast<std::int64_t>(content.size()));
            start["sha256"] = digest;
            std::string out = protocol::encode_message(start);
            s->write_all(out);
            std::int64_t index = 0;
            std::string b64;
            for (std::size_t at = 0; at < content.size(); at += protocol::FILE_CHUNK_RAW_BYTES) {
                b64.clear();
                const std::size_t n = std::min(protocol::FILE_CHUNK_RAW_BYTES, content.size() - at);
                platform::base64_encode_append(b64, content.data() + at, n);
                out.clear();
                protocol::append_encoded_message(out, protocol::file_chunk("LAB-01", "file-bench", index++, b64));
                s->write_all(out);
            }
            s->write_all(protocol::encode_message(protocol::file_end("LAB-01", "file-bench", index)));
            sent = Clock::now();
            Json ack = next();
            acked = Clock::now();
            ack_ok = ack.is_object() && ack.value("ok", false);
            s->shutdown();
        });
    }
};

} // namespace

int main(int argc, char** argv)
{
    const std::size_t megabytes = argc > 1 ? std::strtoul(argv[1], nullptr, 10) : 200;
    const std::size_t size = megabytes * 1000 * 1000;
    std::string content(size, '\0');
    std::mt19937_64 rng(42);
    for (std::size_t i = 0; i + 8 <= size; i += 8) {
        const auto v = rng();
        std::memcpy(content.data() + i, &v, 8);
    }

    QTemporaryDir dir;
    std::mutex mutex;
    std::condition_variable cv;
    bool saved = false;
    DispatcherOptions options;
    options.data_folder = std::filesystem::path(dir.path().toStdString());
    MonitorClientHub hub("", "monitor-bench", "Bench");
    ServerCommandDispatcher dispatcher(hub, MonitorIdentity{"monitor-bench", "Bench", "", std::nullopt}, options);
    hub.on_message = [&](const ClientRecordPtr& r, Json m) { dispatcher.handle_message(r, std::move(m)); };
    dispatcher.on_file_saved = [&](const ClientRecordPtr&, const Json&) {
        std::lock_guard lock(mutex);
        saved = true;
        cv.notify_all();
    };
    dispatcher.on_file_error = [&](const ClientRecordPtr&, const Json& m) {
        std::printf("transfer failed: %s\n", protocol::encode_message(m).c_str());
    };

    SendingAgent agent;
    agent.run(content);
    hub.start();
    hub.add_device(Json{{"pc_name", "LAB-01"}, {"ip_address", "127.0.0.1"}, {"port", agent.listener->port()}});
    agent.thread.join();
    hub.stop();

    const double seconds = std::chrono::duration<double>(agent.acked - agent.started).count();
    const auto sha_start = Clock::now();
    const std::string digest = platform::sha256_hex(content);
    const double sha_seconds = std::chrono::duration<double>(Clock::now() - sha_start).count();
    const double mb = static_cast<double>(size) / 1e6;
    std::printf("collection: %zu MB file, agent to console on loopback, Base64 + SHA-256 + save + file_ack\n",
                megabytes);
    std::printf("  %s in %.3f s: %.1f MB/s   (aim: >= 120 MB/s)\n", agent.ack_ok ? "acknowledged" : "NOT acknowledged",
                seconds, mb / seconds);
    std::printf("  the agent finished writing after %.3f s\n",
                std::chrono::duration<double>(agent.sent - agent.started).count());
    std::printf("  OpenSSL SHA-256 of the same bytes: %.3f s, %.1f MB/s; collection takes %.2fx the hash time\n",
                sha_seconds, mb / sha_seconds, seconds / sha_seconds);
    (void)digest;
    (void)saved;
    return 0;
}
