// The console's file receiver fed one connection's messages (one JSON object per line): whatever the
// sequence, no memory fault or undefined behaviour, and once the connection is gone no temporary file
// of its transfers is left.
#include "protocol/errors.h"
#include "protocol/json_text.h"
#include "server/core/file_receiver.h"

#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <filesystem>
#include <string>
#include <string_view>
#include <system_error>
#include <unistd.h>

using namespace tarnwick;
namespace fs = std::filesystem;

namespace {

fs::path scratch_folder()
{
    static const fs::path folder = [] {
        fs::path p = fs::temp_directory_path() / ("tarnwick-fuzz-receiver-" + std::to_string(::getpid()));
        fs::create_directories(p);
        return p;
    }();
    return folder;
}

std::string text_at(const Json& message, const char* key)
{
    const auto it = message.find(key);
    return it != message.end() && it->is_string() ? it->get<std::string>() : std::string();
}

} // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size)
{
    if (size > 1 << 16)
        return 0;
    const fs::path base = scratch_folder() / "run";
    std::error_code ec;
    fs::remove_all(base, ec);
    {
        monitor::FileReceiver receiver(base);
        receiver.set_held_chunk_memory(64);
        const std::string_view bytes(reinterpret_cast<const char*>(data), size);
        std::size_t start = 0;
        while (start < bytes.size()) {
            const std::size_t end = std::min(bytes.find('\n', start), bytes.size());
            const std::string_view line = bytes.substr(start, end - start);
            start = end + 1;
            Json message;
            try {
                message = protocol::parse_json_text(line);
            } catch (const protocol::InvalidMessageError&) {
                continue;
            }
            if (!message.is_object())
                continue;
            const std::string type = text_at(message, "type");
            try {
                if (type == "file_start")
                    receiver.start(message, "conn", "PC-FUZZ");
                else if (type == "file_chunk")
                    receiver.add_chunk(message, "conn");
                else if (type == "file_end")
                    receiver.finish(message, "conn");
                else if (type == "file_error")
                    receiver.fail(text_at(message, "id"), "conn");
            } catch (const std::exception&) {
                // A refused message is reported by the dispatcher or the connection's reader.
            }
        }
        receiver.fail_all("conn");
        const fs::path incoming = base / ".incoming";
        if (fs::is_directory(incoming, ec) && !fs::is_empty(incoming, ec))
            std::abort();
    }
    return 0;
}
