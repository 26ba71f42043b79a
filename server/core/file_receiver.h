#pragma once

#include <cstddef>
#include <cstdint>
#include <deque>
#include <filesystem>
#include <map>
#include <memory>
#include <mutex>
#include <optional>
#include <stdexcept>
#include <string>
#include <utility>
#include <vector>

#include "protocol/json.h"

namespace tarnwick::monitor {

// A check, decoding or saving failure of a finished transfer; the text goes to the agent's file_ack.
class TransferError : public std::runtime_error {
public:
    explicit TransferError(const std::string& text, bool already_reported = false)
        : std::runtime_error(text), already_reported_(already_reported)
    {
    }
    // True when the failure was reported while the transfer was still running.
    bool already_reported() const { return already_reported_; }

private:
    bool already_reported_;
};

// An announced number (size, chunk index) that is not a whole number. It is not caught by the
// dispatcher: the connection's reader ends the connection.
class FieldValueError : public std::runtime_error {
public:
    using std::runtime_error::runtime_error;
};

// A transfer as seen from outside the table: everything but the chunk texts.
struct TransferInfo {
    std::string source;
    std::string id;
    std::string pc_name;     // as announced
    std::string folder_name; // safe per-PC folder
    std::string kind;
    std::string filename; // safe announced name
    std::int64_t size = 0;
    std::string mime_type;
    std::optional<std::string> sha256;
    std::int64_t received_encoded = 0;
    std::optional<int> progress_percent;
    // Set once the chunks outgrew what the announced size allows; the chunks are dropped then.
    std::optional<std::string> failure;
    // Set when the file_start was refused; nothing was registered and the agent is told why.
    std::optional<std::string> refused;
};

// Transfers one connection may have open at once. An agent sends one file at a time for its
// commands, with screenshots and screen frames beside it; a file_start past this is refused.
inline constexpr std::size_t MAX_OPEN_TRANSFERS_PER_CONNECTION = 16;
// Base64 text of chunks that came ahead of their turn, kept in memory per transfer, per connection
// and for the whole console. Past any of them such chunks wait in the transfer's spool file.
inline constexpr std::size_t HELD_CHUNK_MEMORY_PER_TRANSFER = std::size_t(1) << 20;
inline constexpr std::size_t HELD_CHUNK_MEMORY_PER_CONNECTION = std::size_t(4) << 20;
inline constexpr std::size_t HELD_CHUNK_MEMORY_TOTAL = std::size_t(32) << 20;
// The largest screen frame a file_start may declare: a JPEG of the largest desktop the viewer
// shows is a few tens of MB. A larger one is refused.
inline constexpr std::int64_t MAX_SCREEN_FRAME_BYTES = std::int64_t(64) << 20;
// Screen frames are held whole in memory; the sizes they declare are reserved when they start,
// per connection and for the whole console. A frame that does not fit is refused.
inline constexpr std::size_t SCREEN_FRAME_MEMORY_PER_CONNECTION = std::size_t(128) << 20;
inline constexpr std::size_t SCREEN_FRAME_MEMORY_TOTAL = std::size_t(256) << 20;
// Connections whose end is remembered, so that a file_start their reader had already read is
// refused instead of outliving the connection. The oldest is forgotten first.
inline constexpr std::size_t REMEMBERED_CLOSED_CONNECTIONS = 256;

struct FileReceiverLimits {
    std::size_t open_transfers_per_connection = MAX_OPEN_TRANSFERS_PER_CONNECTION;
    std::size_t held_chunk_memory_per_transfer = HELD_CHUNK_MEMORY_PER_TRANSFER;
    std::size_t held_chunk_memory_per_connection = HELD_CHUNK_MEMORY_PER_CONNECTION;
    std::size_t held_chunk_memory_total = HELD_CHUNK_MEMORY_TOTAL;
    std::int64_t max_screen_frame_bytes = MAX_SCREEN_FRAME_BYTES;
    std::size_t screen_frame_memory_per_connection = SCREEN_FRAME_MEMORY_PER_CONNECTION;
    std::size_t screen_frame_memory_total = SCREEN_FRAME_MEMORY_TOTAL;
};

// Memory the receiver holds for one connection and for every receiver of the program.
struct HeldMemory {
    std::size_t chunks = 0;       // out-of-turn chunk text in memory
    std::size_t frames = 0;       // declared sizes of the screen frames in progress
    std::size_t total_chunks = 0; // the same for the whole program
    std::size_t total_frames = 0;
};

// Receives file transfers per (connection, file id) and stores them by kind under the data folder.
// Chunks are decoded and hashed as they arrive, in index order, into a private temporary file in
// ".incoming" of the base folder, so a transfer's memory does not grow with its file; the file is
// moved to its place only when every check has passed. Screen frames stay in memory. The receiver
// shares one mutex with its dispatcher; decoding, hashing and writing run without it.
class FileReceiver {
public:
    // An empty base folder means "data" in the monitor data folder. The lock is the dispatcher's.
    explicit FileReceiver(std::filesystem::path base_folder = {}, std::shared_ptr<std::mutex> lock = nullptr);
    ~FileReceiver();
    FileReceiver(const FileReceiver&) = delete;
    FileReceiver& operator=(const FileReceiver&) = delete;

    void set_collection_dir(const std::filesystem::path& folder);
    void set_session_submission_dir(const std::filesystem::path& folder);
    std::filesystem::path base_folder() const;
    std::filesystem::path collection_dir() const;
    std::filesystem::path session_submission_dir() const;
    // Base64 text a transfer keeps in memory for chunks that arrived ahead of their turn; past it
    // they wait in a private spool file. Applies to transfers started afterwards.
    void set_held_chunk_memory(std::size_t bytes);
    // Every bound at once; applies to transfers started afterwards.
    void set_limits(const FileReceiverLimits& limits);
    FileReceiverLimits limits() const;

    // Registers a transfer, replacing one of the same key. `connection_pc_name` is the name the
    // transport knows the sender by; when it is not empty it names the per-PC folder instead of
    // the name the sender wrote. A start past a bound (open transfers, screen frame size or
    // memory) or on an ended connection registers nothing, drops a transfer of the same key and
    // comes back with `refused` set; refusals are logged once per run.
    TransferInfo start(const Json& file_start, const std::string& source, const std::string& connection_pc_name = "");

    // Takes one chunk (its text is moved out of the message): decoded at once when it is the next
    // in order, else held until the gap is filled; a repeat of a decoded index counts once. Nothing
    // for an unknown key or a transfer that failed already; a transfer whose chunks outgrow its
    // size fails here, once.
    std::optional<TransferInfo> add_chunk(Json& file_chunk, const std::string& source);

    // Takes the transfer out, checks it and moves its file into place. nullopt when there was
    // none; TransferError for every failed check or write. The temporary file never outlives it.
    std::optional<Json> finish(const Json& file_end, const std::string& source);

    std::optional<TransferInfo> fail(const std::string& file_id, const std::string& source);
    // The connection ended: discards its transfers and refuses any it starts afterwards (its
    // reader may still hand on what it had read).
    std::vector<TransferInfo> fail_all(const std::string& source);

    std::optional<TransferInfo> transfer(const std::string& source, const std::string& file_id) const;
    // Remembers the percentage last reported; false when `percent` repeats it.
    bool note_progress(const std::string& source, const std::string& file_id, int percent, bool suppress_repeat);

    std::size_t transfer_count() const;
    HeldMemory held_memory(const std::string& source) const;

    // The safe-name rule for file and folder names.
    static std::string safe_name(const Json* value, const std::string& fallback = "file");
    static std::string safe_name_text(const std::string& text, const std::string& fallback = "file");

private:
    struct Transfer;
    struct ConnectionBudget;
    using Key = std::pair<std::string, std::string>;

    std::optional<std::string> refusal_locked(const TransferInfo& info, bool replaces, Transfer& transfer);
    std::shared_ptr<ConnectionBudget> budget_locked(const std::string& source);

    std::filesystem::path resolved_base() const;
    static Json store(Transfer& transfer, const std::filesystem::path& folder);

    std::shared_ptr<std::mutex> mutex_;
    std::filesystem::path base_folder_;
    std::filesystem::path collection_dir_;
    std::filesystem::path submission_dir_;
    FileReceiverLimits limits_;
    std::map<Key, std::shared_ptr<Transfer>> transfers_;
    std::map<std::string, std::weak_ptr<ConnectionBudget>> budgets_;
    std::deque<std::string> closed_sources_;      // newest last
    std::map<std::string, std::size_t> refusals_; // refused starts in the current run, per connection
};

// The announced number of `key` as a whole number: absent, null or "" read as 0, digit texts are
// accepted; anything else raises FieldValueError.
std::int64_t whole_number_field(const Json& message, const char* key);

} // namespace tarnwick::monitor
