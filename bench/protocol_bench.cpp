// Throughput of framing: encode_message and MessageBuffer::feed for status-sized messages and for
// full file_chunk frames, next to the JSON library's own parse of the same lines.
#include <chrono>
#include <cstdio>
#include <string>
#include <vector>

#include "platform/crypto.h"
#include "protocol/framing.h"
#include "protocol/messages.h"

using namespace tarnwick;
using namespace tarnwick::protocol;
using Clock = std::chrono::steady_clock;

namespace {

Json typical_status()
{
    Json state = Json::object();
    state["pc_name"] = "LAB-PC-17";
    state["version"] = "1.4.2";
    state["locked"] = false;
    state["lock_sources"] = Json::array();
    state["usb_enabled"] = true;
    state["app_enabled"] = true;
    state["browser_enabled"] = false;
    state["focused_app"] = {{"name", "firefox"}, {"title", "Course page - Mozilla Firefox"}, {"icon", ""}};
    state["presence"] = {{"idle_seconds", 12}, {"session_locked", false}, {"likely_present", true}};
    state["config_revision"] = "3f9c0e1a7b2d4c6e";
    state["session"] = nullptr;
    state["latest_file_receipt"] = {{"id", "file-0123456789abcdef0123456789abcdef"}, {"ok", true}};
    return status("LAB-PC-17", state);
}

double seconds_since(Clock::time_point t)
{
    return std::chrono::duration<double>(Clock::now() - t).count();
}

template <class F> double run_for(double min_seconds, std::size_t& iterations, F&& f)
{
    iterations = 0;
    auto start = Clock::now();
    double elapsed = 0;
    do {
        for (int i = 0; i < 64; ++i)
            f();
        iterations += 64;
        elapsed = seconds_since(start);
    } while (elapsed < min_seconds);
    return elapsed;
}

void report(const char* what, std::size_t count, std::size_t bytes, double seconds)
{
    std::printf("%-44s %12.0f msg/s %10.1f MB/s\n", what, count / seconds, bytes / seconds / 1e6);
}

void bench_message(const char* label, const Json& message)
{
    const std::string frame = encode_message(message);
    std::size_t n = 0;
    std::string sink;
    double t = run_for(0.5, n, [&] {
        sink.clear();
        append_encoded_message(sink, message);
    });
    report((std::string(label) + " encode").c_str(), n, n * frame.size(), t);

    // Feed in socket-sized reads, as readers do.
    const std::size_t copies = std::max<std::size_t>(1, (8u << 20) / frame.size());
    std::string stream;
    for (std::size_t i = 0; i < copies; ++i)
        stream += frame;
    const std::size_t read_size = frame.size() > 4096 ? 65536 : 4096;
    std::size_t rounds = 0;
    std::size_t decoded = 0;
    auto start = Clock::now();
    do {
        MessageBuffer buffer;
        for (std::size_t off = 0; off < stream.size(); off += read_size)
            decoded += buffer.feed(std::string_view(stream).substr(off, read_size)).size();
        ++rounds;
    } while (seconds_since(start) < 1.0);
    t = seconds_since(start);
    report((std::string(label) + " feed").c_str(), decoded, rounds * stream.size(), t);

    const std::string line = frame.substr(0, frame.size() - 1);
    t = run_for(0.5, n, [&] {
        auto v = Json::parse(line);
        (void)v;
    });
    report((std::string(label) + " JSON library parse alone").c_str(), n, n * line.size(), t);
}

} // namespace

int main()
{
    std::printf("framing throughput (one core)\n");
    bench_message("status message", typical_status());
    const std::string raw = platform::random_bytes(FILE_CHUNK_RAW_BYTES);
    bench_message("full file_chunk",
                  file_chunk("LAB-PC-17", "file-0123456789abcdef0123456789abcdef", 42, platform::base64_encode(raw)));
    std::printf("aims: full file_chunk feed >= 150 MB/s; status feed >= 75000 msg/s\n");
    return 0;
}
