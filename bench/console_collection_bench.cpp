// Collected files from agents to the console on loopback, end to end: the agents hash and stream
// their files in Base64 chunks, the console decodes, verifies, saves and acknowledges them. The
// agents run in a child process (this binary re-run with --agents), so only the console's own
// memory is measured. Two runs: one 200 MB file, and eight 50 MB files at once. Prints the peak
// growth of the console's resident memory (aim: under 64 MB for either run) and the collection
// time as a multiple of one OpenSSL SHA-256 pass over the same bytes (aim: within 5 times for
// the 200 MB file).
//
// Usage: console_collection_bench [single-MB [parallel-count parallel-MB]]

#include <QCoreApplication>
#include <QProcess>
#include <QTemporaryDir>

#include <atomic>
#include <condition_variable>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <iostream>
#include <random>
#include <thread>

#include "bench_agents.h"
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

std::string content_of(std::size_t size, unsigned seed)
{
    std::string content(size, '\0');
    std::mt19937_64 rng(seed);
    for (std::size_t i = 0; i + 8 <= size; i += 8) {
        const auto v = rng();
        std::memcpy(content.data() + i, &v, 8);
    }
    return content;
}

double since(Clock::time_point origin, Clock::time_point t)
{
    return std::chrono::duration<double>(t - origin).count();
}

// Streams `content` as the agent's file sender does, once the hub's hello has arrived, then waits
// for the file_ack.
struct SendingAgent {
    platform::TcpListenerPtr listener = platform::TcpListener::listen("127.0.0.1", 0);
    std::thread thread;
    Clock::time_point started, sent, acked;
    bool ack_ok = false;

    void run(const std::string& content, const std::string& pc_name)
    {
        thread = std::thread([this, &content, pc_name] {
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
            const std::string id = "file-" + pc_name;
            Json start = protocol::file_start(pc_name, id, "collected_file", "big.bin",
                                              static_cast<std::int64_t>(content.size()));
            start["sha256"] = platform::sha256_hex(content);
            std::string out = protocol::encode_message(start);
            s->write_all(out);
            std::int64_t index = 0;
            std::string b64;
            for (std::size_t at = 0; at < content.size(); at += protocol::FILE_CHUNK_RAW_BYTES) {
                b64.clear();
                const std::size_t n = std::min(protocol::FILE_CHUNK_RAW_BYTES, content.size() - at);
                platform::base64_encode_append(b64, content.data() + at, n);
                out.clear();
                protocol::append_encoded_message(out, protocol::file_chunk(pc_name, id, index++, b64));
                s->write_all(out);
            }
            s->write_all(protocol::encode_message(protocol::file_end(pc_name, id, index)));
            sent = Clock::now();
            Json ack = next();
            acked = Clock::now();
            ack_ok = ack.is_object() && ack.value("ok", false);
            s->shutdown();
        });
    }
};

// Child: one agent per file, ports on stdout, then per agent "ok started sent acked" in seconds
// from the first start.
int run_agents(int count, std::size_t size)
{
    std::vector<std::string> contents;
    for (int i = 0; i < count; ++i)
        contents.push_back(content_of(size, 42 + static_cast<unsigned>(i)));
    std::vector<std::unique_ptr<SendingAgent>> agents;
    for (int i = 0; i < count; ++i) {
        agents.push_back(std::make_unique<SendingAgent>());
        agents.back()->run(contents[static_cast<std::size_t>(i)], "LAB-" + std::to_string(i));
        std::cout << agents.back()->listener->port() << "\n";
    }
    std::cout << "ready" << std::endl;
    for (auto& a : agents)
        a->thread.join();
    Clock::time_point origin = agents.front()->started;
    for (auto& a : agents)
        origin = std::min(origin, a->started);
    for (auto& a : agents)
        std::cout << (a->ack_ok ? 1 : 0) << " " << since(origin, a->started) << " " << since(origin, a->sent) << " "
                  << since(origin, a->acked) << "\n";
    std::cout << "done" << std::endl;
    return 0;
}

// The kernel's high-water mark of this process, reset so that it starts from now. Falls back to
// sampling where the reset is refused.
class PeakResident {
public:
    PeakResident()
    {
        std::ofstream clear("/proc/self/clear_refs");
        clear << "5";
        clear.flush();
        kernel_ = clear.good();
        start_ = bench::resident_kib();
        peak_ = start_;
        if (!kernel_)
            sampler_ = std::thread([this] {
                while (!stop_.load()) {
                    peak_ = std::max(peak_.load(), bench::resident_kib());
                    std::this_thread::sleep_for(std::chrono::milliseconds(1));
                }
            });
    }
    ~PeakResident()
    {
        stop_.store(true);
        if (sampler_.joinable())
            sampler_.join();
    }
    long start_kib() const { return start_; }
    long peak_kib()
    {
        if (!kernel_)
            return std::max(peak_.load(), bench::resident_kib());
        FILE* f = std::fopen("/proc/self/status", "r");
        long kib = -1;
        char line[256];
        while (f && std::fgets(line, sizeof line, f))
            if (std::sscanf(line, "VmHWM: %ld kB", &kib) == 1)
                break;
        if (f)
            std::fclose(f);
        return kib;
    }
    const char* method() const { return kernel_ ? "kernel high-water mark" : "sampled every millisecond"; }

private:
    bool kernel_ = false;
    long start_ = 0;
    std::atomic<long> peak_{0};
    std::atomic<bool> stop_{false};
    std::thread sampler_;
};

struct RunResult {
    int acknowledged = 0;
    double seconds = 0;
    double last_sent = 0;
    long peak_growth_kib = 0;
    const char* method = "";
};

// Stands in for a console that costs nothing: says hello, drops every byte up to the file_end
// and acknowledges it. Shows the pace of the agents alone.
void drain(int port)
{
    auto s = platform::TcpSocket::connect("127.0.0.1", port, 10000);
    s->write_all(protocol::encode_message(protocol::hello("monitor-bench", std::nullopt, {"monitor"})));
    std::string bytes(1 << 20, '\0');
    std::string tail;
    for (;;) {
        const auto r = s->read(bytes.data(), bytes.size());
        if (r.status != platform::ReadStatus::Data)
            return;
        const std::size_t keep = std::min<std::size_t>(r.size, 256);
        tail = tail.substr(tail.size() > 256 ? tail.size() - 256 : 0) + std::string(bytes.data() + r.size - keep, keep);
        if (tail.find("\"file_end\"") != std::string::npos)
            break;
    }
    s->write_all(protocol::encode_message(protocol::file_ack("", "x", true, "", 0, "", "Saved and verified")));
    while (s->read(bytes.data(), bytes.size()).status == platform::ReadStatus::Data) {
    }
}

RunResult collect(int count, std::size_t megabytes, bool console = true)
{
    const std::size_t size = megabytes * 1000 * 1000;
    QProcess child;
    child.setProcessChannelMode(QProcess::ForwardedErrorChannel);
    child.start(QCoreApplication::applicationFilePath(),
                {"--agents", QString::number(count), QString::number(static_cast<qulonglong>(size))});
    std::vector<int> ports;
    auto read_until = [&](const QByteArray& word, std::vector<QByteArray>& lines) {
        for (;;) {
            while (child.canReadLine()) {
                const QByteArray line = child.readLine().trimmed();
                if (line == word)
                    return true;
                lines.push_back(line);
            }
            if (!child.waitForReadyRead(600000))
                return false;
        }
    };
    std::vector<QByteArray> lines;
    read_until("ready", lines);
    for (const auto& l : lines)
        ports.push_back(l.toInt());

    QTemporaryDir dir;
    std::mutex mutex;
    std::condition_variable cv;
    int finished = 0;
    DispatcherOptions options;
    options.data_folder = std::filesystem::path(dir.path().toStdString());
    RunResult result;
    if (!console) {
        std::vector<std::thread> readers;
        for (int port : ports)
            readers.emplace_back([port] { drain(port); });
        for (auto& t : readers)
            t.join();
        lines.clear();
        read_until("done", lines);
    } else {
        PeakResident peak;
        MonitorClientHub hub("", "monitor-bench", "Bench");
        ServerCommandDispatcher dispatcher(hub, MonitorIdentity{"monitor-bench", "Bench", "", std::nullopt}, options);
        hub.on_message = [&](const ClientRecordPtr& r, Json m) { dispatcher.handle_message(r, std::move(m)); };
        auto done = [&] {
            std::lock_guard lock(mutex);
            ++finished;
            cv.notify_all();
        };
        dispatcher.on_file_saved = [&](const ClientRecordPtr&, const Json&) { done(); };
        dispatcher.on_file_error = [&](const ClientRecordPtr&, const Json& m) {
            std::printf("  transfer failed: %s", protocol::encode_message(m).c_str());
            done();
        };
        hub.start();
        for (std::size_t i = 0; i < ports.size(); ++i)
            hub.add_device(
                Json{{"pc_name", "LAB-" + std::to_string(i)}, {"ip_address", "127.0.0.1"}, {"port", ports[i]}});
        {
            std::unique_lock lock(mutex);
            cv.wait(lock, [&] { return finished == count; });
        }
        result.peak_growth_kib = peak.peak_kib() - peak.start_kib();
        result.method = peak.method();
        lines.clear();
        read_until("done", lines);
        hub.stop();
    }
    double first = 1e9, last = 0;
    for (const auto& l : lines) {
        const QList<QByteArray> f = l.split(' ');
        if (f.size() != 4)
            continue;
        result.acknowledged += f[0].toInt();
        first = std::min(first, f[1].toDouble());
        result.last_sent = std::max(result.last_sent, f[2].toDouble());
        last = std::max(last, f[3].toDouble());
    }
    result.seconds = last - first;
    child.waitForFinished(60000);
    return result;
}

// One OpenSSL SHA-256 pass over `count` files of `megabytes`.
double sha256_seconds(int count, std::size_t megabytes)
{
    const std::string content = content_of(megabytes * 1000 * 1000, 7);
    const auto start = Clock::now();
    for (int i = 0; i < count; ++i)
        platform::sha256_hex(content);
    return std::chrono::duration<double>(Clock::now() - start).count();
}

void print(const char* title, int count, std::size_t megabytes, const RunResult& r, const RunResult& alone, double sha,
           bool time_aim)
{
    const double mb = static_cast<double>(count) * static_cast<double>(megabytes);
    std::printf("%s: %d x %zu MB, agents to console on loopback, Base64 + SHA-256 + save + file_ack\n", title, count,
                megabytes);
    std::printf("  %d of %d acknowledged in %.3f s: %.1f MB/s (the agents finished writing after %.3f s)\n",
                r.acknowledged, count, r.seconds, mb / r.seconds, r.last_sent);
    std::printf("  peak resident memory growth of the console: %.1f MB   (aim: < 64 MB; %s)\n",
                static_cast<double>(r.peak_growth_kib) / 1024.0, r.method);
    std::printf("  one OpenSSL SHA-256 pass over the same %.0f MB: %.3f s; the collection takes %.2fx that%s\n", mb,
                sha, r.seconds / sha, time_aim ? "   (aim: <= 5x)" : "");
    std::printf("  the agents alone, into a console that drops the bytes: %.3f s, %.2fx the SHA-256 pass\n",
                alone.seconds, alone.seconds / sha);
}

} // namespace

int main(int argc, char** argv)
{
    if (argc > 3 && std::string(argv[1]) == "--agents")
        return run_agents(std::atoi(argv[2]), std::strtoull(argv[3], nullptr, 10));

    QCoreApplication app(argc, argv);
    const std::size_t single_mb = argc > 1 ? std::strtoul(argv[1], nullptr, 10) : 200;
    const int parallel = argc > 2 ? std::atoi(argv[2]) : 8;
    const std::size_t parallel_mb = argc > 3 ? std::strtoul(argv[3], nullptr, 10) : 50;

    const RunResult one = collect(1, single_mb);
    const RunResult one_alone = collect(1, single_mb, false);
    const RunResult many = collect(parallel, parallel_mb);
    const RunResult many_alone = collect(parallel, parallel_mb, false);
    print("one collection", 1, single_mb, one, one_alone, sha256_seconds(1, single_mb), true);
    print("collections at once", parallel, parallel_mb, many, many_alone, sha256_seconds(parallel, parallel_mb), false);
    return 0;
}
