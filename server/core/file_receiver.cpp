#include "server/core/file_receiver.h"

#include <QFile>
#include <QSaveFile>
#include <QString>

#include <algorithm>
#include <atomic>
#include <cctype>
#include <charconv>
#include <condition_variable>
#include <cstring>
#include <deque>
#include <limits>
#include <memory>
#include <system_error>
#include <thread>

#include "platform/crypto.h"
#include "platform/thread_entry.h"
#include "protocol/constants.h"
#include "protocol/json_access.h"
#include "protocol/text_rules.h"
#include "server/config/folders.h"
#include "server/core/log_category.h"

namespace tarnwick::monitor {
namespace fs = std::filesystem;
using protocol::find_member;

namespace {

fs::path utf8_path(const std::string& text)
{
    return fs::path(std::u8string(reinterpret_cast<const char8_t*>(text.data()), text.size()));
}

std::string path_text(const fs::path& p)
{
    const std::u8string s = p.u8string();
    return std::string(reinterpret_cast<const char*>(s.data()), s.size());
}

QString qt_path(const fs::path& p)
{
    return QString::fromStdU16String(p.u16string());
}

bool is_unsafe_char(unsigned char c)
{
    return c < 0x20 || c == '<' || c == '>' || c == ':' || c == '"' || c == '/' || c == '\\' || c == '|' || c == '?' ||
           c == '*';
}

using protocol::is_blank;

// Windows refuses these device names as files and folders, with or without an extension.
bool is_reserved_device_name(const std::string& name)
{
    std::string stem = name.substr(0, name.find('.'));
    while (!stem.empty() && stem.back() == ' ')
        stem.pop_back();
    for (auto& c : stem)
        c = static_cast<char>(std::toupper(static_cast<unsigned char>(c)));
    static const char* fixed[] = {"CON", "PRN", "AUX", "NUL", "CONIN$", "CONOUT$"};
    for (const char* f : fixed)
        if (stem == f)
            return true;
    if (stem.size() == 4 && (stem.compare(0, 3, "COM") == 0 || stem.compare(0, 3, "LPT") == 0) && stem[3] >= '1' &&
        stem[3] <= '9')
        return true;
    return false;
}

std::string format_int(std::int64_t v)
{
    return std::to_string(v);
}

// "<stem>(n)<suffix>", the suffix being the part from the last dot unless that dot begins the name.
std::string numbered_name(const std::string& name, int n)
{
    const auto dot = name.rfind('.');
    std::string stem = name, suffix;
    if (dot != std::string::npos && dot != 0) {
        stem = name.substr(0, dot);
        suffix = name.substr(dot);
    }
    return stem + "(" + std::to_string(n) + ")" + suffix;
}

// The Base64 length of `size` raw bytes. Sizes whose encoding would not fit saturate: no real
// transfer reaches that length, and the size check at its end fails it.
std::int64_t encoded_length(std::int64_t size)
{
    constexpr std::int64_t largest = std::numeric_limits<std::int64_t>::max() / 4 * 3;
    if (size <= 0)
        return 0;
    if (size > largest)
        return std::numeric_limits<std::int64_t>::max();
    return (size + 2) / 3 * 4;
}

// The bytes that `length` Base64 characters ending in `last` encode.
std::int64_t decoded_length(std::int64_t length, std::string_view last)
{
    std::int64_t pad = 0;
    if (!last.empty() && last.back() == '=')
        pad = last.size() > 1 && last[last.size() - 2] == '=' ? 2 : 1;
    return std::max<std::int64_t>(0, length / 4 * 3 + length % 4 * 3 / 4 - pad);
}

constexpr const char* ALPHABET_ERROR = "invalid Base64 data: character outside the standard alphabet";
constexpr const char* PADDING_ERROR = "invalid Base64 data: padding before the end";
constexpr const char* LENGTH_ERROR = "invalid Base64 data: length is not a multiple of 4";

// Decoded bytes handed to a transfer's sink thread at a time, and how many may wait for it.
constexpr std::size_t SINK_BLOCK = std::size_t(128) << 10;
constexpr std::size_t SINK_QUEUE = 3;
constexpr std::int64_t COPY_BLOCK = std::int64_t(1) << 20;

// Owner only: a transfer in progress is nobody else's business.
constexpr QFileDevice::Permissions PRIVATE_FILE = QFileDevice::ReadOwner | QFileDevice::WriteOwner;
constexpr QFileDevice::Permissions PRIVATE_FOLDER = PRIVATE_FILE | QFileDevice::ExeOwner;
// What a file saved in place has always had.
constexpr QFileDevice::Permissions SAVED_FILE = QFileDevice::ReadOwner | QFileDevice::WriteOwner |
                                                QFileDevice::ReadUser | QFileDevice::WriteUser |
                                                QFileDevice::ReadGroup | QFileDevice::ReadOther;

std::string hex_text(const std::string& bytes)
{
    static const char digits[] = "0123456789abcdef";
    std::string out;
    for (const unsigned char c : bytes) {
        out.push_back(digits[c >> 4]);
        out.push_back(digits[c & 0xF]);
    }
    return out;
}

void remove_quietly(const fs::path& path)
{
    std::error_code ec;
    if (!path.empty())
        fs::remove(path, ec);
}

// What every receiver of the program holds, against the console-wide bounds.
std::atomic<std::size_t> held_chunks_in_use{0};
std::atomic<std::size_t> frames_in_use{0};

// Takes `n` from two counters when both stay within their limits; nothing otherwise.
bool take_within(std::atomic<std::size_t>& a, std::size_t limit_a, std::atomic<std::size_t>& b, std::size_t limit_b,
                 std::size_t n)
{
    if (n == 0)
        return true;
    const std::size_t after_a = a.fetch_add(n) + n;
    const std::size_t after_b = b.fetch_add(n) + n;
    if (after_a <= limit_a && after_b <= limit_b)
        return true;
    a.fetch_sub(n);
    b.fetch_sub(n);
    return false;
}

// "data" in the monitor data folder.
fs::path default_received_files_dir()
{
    return fs::path(monitor_data_dir().toStdU16String()) / "data";
}

} // namespace

std::int64_t whole_number_field(const Json& message, const char* key)
{
    const Json* v = find_member(message, key);
    if (!v || v->is_null())
        return 0;
    if (v->is_string()) {
        std::string_view s = v->get_ref<const std::string&>();
        while (!s.empty() && is_blank(static_cast<unsigned char>(s.front())))
            s.remove_prefix(1);
        while (!s.empty() && is_blank(static_cast<unsigned char>(s.back())))
            s.remove_suffix(1);
        if (s.empty() && v->get_ref<const std::string&>().empty())
            return 0;
        std::string_view digits = s;
        if (!digits.empty() && digits.front() == '+')
            digits.remove_prefix(1);
        std::int64_t out = 0;
        auto [end, ec] = std::from_chars(digits.data(), digits.data() + digits.size(), out);
        if (!digits.empty() && ec == std::errc() && end == digits.data() + digits.size())
            return out;
        throw FieldValueError(std::string(key) + " must be a whole number");
    }
    if (auto n = protocol::get_int(message, key))
        return *n;
    throw FieldValueError(std::string(key) + " must be a whole number");
}

// The memory one connection's transfers hold, shared by them.
struct FileReceiver::ConnectionBudget {
    std::atomic<std::size_t> held_chunks{0};
    std::atomic<std::size_t> frames{0};
};

// One transfer in progress. `info` and `removed` belong to the receiver's mutex; the stream below
// them is reached only under `work`, which serialises the chunks of this transfer without
// holding up the others.
struct FileReceiver::Transfer {
    explicit Transfer(fs::path incoming_folder) : incoming(std::move(incoming_folder)) {}
    ~Transfer()
    {
        discard();
        release_frame();
    }
    Transfer(const Transfer&) = delete;
    Transfer& operator=(const Transfer&) = delete;

    TransferInfo info;
    bool removed = false; // taken out of the table

    std::mutex work;
    fs::path incoming; // private folder of the temporary files
    FileReceiverLimits limits;
    std::shared_ptr<ConnectionBudget> budget;
    std::size_t frame_reserved = 0; // declared frame bytes counted against the budgets
    bool in_memory = false;         // screen frames
    bool hashing = false;

    // Chunks ahead of their turn (and negative indices, whose turn never comes), in memory or in
    // the spool file.
    struct Held {
        std::string text;
        std::int64_t spool_offset = -1;
        std::int64_t length = 0;
    };
    std::int64_t next_index = 0;
    std::map<std::int64_t, Held> ahead;
    std::size_t ahead_memory = 0;

    // The Base64 text taken in order so far: its length, the first '=' in it, and the decoder.
    std::int64_t position = 0;
    std::optional<std::int64_t> first_pad;
    bool padded = false; // a group with padding was decoded: nothing may follow
    bool broken = false; // the text cannot be decoded; the end says why
    std::string carry;   // a group split between chunks
    std::int64_t decoded = 0;
    std::string bytes; // a screen frame's decoded bytes

    // Decoded bytes are hashed and written in blocks, on a thread of their own once a transfer
    // has filled its first block, so the reader decodes the next chunks meanwhile. The hash and
    // the temporary file belong to that thread until it is joined.
    std::string block;
    std::thread sink;
    bool sink_refused = false;
    std::mutex sink_mutex;
    std::condition_variable sink_moved;
    std::deque<std::string> queued; // under sink_mutex, as are the two below
    std::vector<std::string> spare;
    bool sink_closing = false;
    platform::Sha256 hash;
    QFile file;
    fs::path file_path;
    std::optional<std::string> write_error;
    QFile spool;
    fs::path spool_path;
    std::int64_t spool_end = 0;
    std::optional<std::string> spool_error;

    static void close_and_remove(QFile& f, fs::path& path)
    {
        f.close();
        remove_quietly(path);
        path.clear();
    }

    // Drops everything held, files included.
    void discard()
    {
        end_sink(true);
        close_and_remove(file, file_path);
        close_and_remove(spool, spool_path);
        ahead.clear();
        give_back_held(ahead_memory);
        carry.clear();
        std::string().swap(bytes);
    }

    bool take_held(std::size_t n)
    {
        if (!budget)
            return false;
        if (!take_within(budget->held_chunks, limits.held_chunk_memory_per_connection, held_chunks_in_use,
                         limits.held_chunk_memory_total, n))
            return false;
        ahead_memory += n;
        return true;
    }

    void give_back_held(std::size_t n)
    {
        if (n == 0)
            return;
        ahead_memory -= n;
        budget->held_chunks.fetch_sub(n);
        held_chunks_in_use.fetch_sub(n);
    }

    bool reserve_frame(std::size_t n)
    {
        if (!take_within(budget->frames, limits.screen_frame_memory_per_connection, frames_in_use,
                         limits.screen_frame_memory_total, n))
            return false;
        frame_reserved = n;
        return true;
    }

    // Called under the receiver's mutex or by the last owner.
    void release_frame()
    {
        if (frame_reserved == 0)
            return;
        budget->frames.fetch_sub(frame_reserved);
        frames_in_use.fetch_sub(frame_reserved);
        frame_reserved = 0;
    }

    // Creates a fresh file in the private folder, readable by the owner only; the error text
    // otherwise.
    std::optional<std::string> open_private(QFile& f, fs::path& path, const char* suffix, QIODevice::OpenMode mode)
    {
        std::error_code ec;
        if (!fs::is_directory(incoming, ec)) {
            fs::create_directories(incoming, ec);
            if (ec)
                return ec.message();
            QFile::setPermissions(qt_path(incoming), PRIVATE_FOLDER);
        }
        try {
            for (int attempt = 0; attempt < 8; ++attempt) {
                path = incoming / (hex_text(platform::random_bytes(16)) + suffix);
                f.setFileName(qt_path(path));
                if (f.open(mode | QIODevice::NewOnly, PRIVATE_FILE))
                    return std::nullopt;
                if (!f.exists())
                    break;
            }
        } catch (const std::exception& e) {
            path.clear();
            return std::string(e.what());
        }
        path.clear();
        return f.errorString().toStdString();
    }

    void hash_and_write(const std::string& data)
    {
        if (data.empty())
            return;
        if (hashing)
            hash.update(data);
        // After a write error the bytes are still hashed, so the end reports the checks in their
        // order before the error.
        if (write_error)
            return;
        if (!file.isOpen())
            if ((write_error = open_private(file, file_path, ".part", QIODevice::WriteOnly)))
                return;
        if (file.write(data.data(), static_cast<qint64>(data.size())) != static_cast<qint64>(data.size())) {
            write_error = file.errorString().toStdString();
            close_and_remove(file, file_path);
        }
    }

    void run_sink()
    {
        for (;;) {
            std::string data;
            {
                std::unique_lock lock(sink_mutex);
                sink_moved.wait(lock, [this] { return !queued.empty() || sink_closing; });
                if (queued.empty())
                    return;
                data = std::move(queued.front());
                queued.pop_front();
            }
            hash_and_write(data);
            data.clear();
            {
                std::lock_guard lock(sink_mutex);
                spare.push_back(std::move(data));
            }
            sink_moved.notify_all();
        }
    }

    void pass_block()
    {
        if (!sink.joinable() && !sink_refused) {
            try {
                sink = platform::start_thread("file-receive", [this] { run_sink(); });
            } catch (const std::system_error&) {
                sink_refused = true; // the reader does it all
            }
        }
        if (!sink.joinable()) {
            hash_and_write(block);
            block.clear();
            return;
        }
        std::string next;
        {
            std::unique_lock lock(sink_mutex);
            sink_moved.wait(lock, [this] { return queued.size() < SINK_QUEUE; });
            queued.push_back(std::move(block));
            if (!spare.empty()) {
                next = std::move(spare.back());
                spare.pop_back();
            }
        }
        sink_moved.notify_all();
        block = std::move(next);
    }

    // Waits for the sink to finish what it was given (or, when dropping, only what it holds) and
    // hashes and writes the rest here.
    void end_sink(bool drop)
    {
        if (sink.joinable()) {
            {
                std::lock_guard lock(sink_mutex);
                if (drop)
                    queued.clear();
                sink_closing = true;
            }
            sink_moved.notify_all();
            sink.join();
        }
        if (drop)
            block.clear();
        else
            hash_and_write(block);
        std::string().swap(block);
        spare.clear();
    }

    // Whole Base64 groups; only the last may hold padding.
    void decode_groups(std::string_view groups)
    {
        const void* hit = std::memchr(groups.data(), '=', groups.size());
        if (hit && static_cast<std::size_t>(static_cast<const char*>(hit) - groups.data()) + 2 < groups.size()) {
            broken = true;
            return;
        }
        std::string& out = in_memory ? bytes : block;
        if (!in_memory && block.capacity() < SINK_BLOCK)
            block.reserve(SINK_BLOCK + protocol::FILE_CHUNK_RAW_BYTES);
        const std::size_t before = out.size();
        if (!platform::base64_decode_strict_append(out, groups)) {
            broken = true;
            return;
        }
        padded = hit != nullptr;
        decoded += static_cast<std::int64_t>(out.size() - before);
        if (in_memory) {
            if (hashing)
                hash.update(out.data() + before, out.size() - before);
        } else if (block.size() >= SINK_BLOCK) {
            pass_block();
        }
    }

    // The next text in index order, decoded across chunk boundaries.
    void consume(std::string_view text)
    {
        const std::int64_t at = position;
        position += static_cast<std::int64_t>(text.size());
        if (!first_pad)
            if (const void* hit = std::memchr(text.data(), '=', text.size()))
                first_pad = at + (static_cast<const char*>(hit) - text.data());
        if (broken || text.empty())
            return;
        if (padded) {
            broken = true;
            return;
        }
        if (!carry.empty()) {
            const std::size_t take = std::min<std::size_t>(4 - carry.size(), text.size());
            carry.append(text.substr(0, take));
            text.remove_prefix(take);
            if (carry.size() < 4)
                return;
            decode_groups(carry);
            carry.clear();
            if (broken || text.empty())
                return;
            if (padded) {
                broken = true;
                return;
            }
        }
        const std::size_t whole = text.size() / 4 * 4;
        if (whole > 0)
            decode_groups(text.substr(0, whole));
        if (broken || whole == text.size())
            return;
        if (padded) {
            broken = true;
            return;
        }
        carry.assign(text.substr(whole));
    }

    // The error text when the spool file cannot take the chunk.
    std::optional<std::string> spill(Held& slot, const std::string& data)
    {
        if (!spool.isOpen())
            if (auto error = open_private(spool, spool_path, ".held", QIODevice::ReadWrite))
                return error;
        if (!spool.seek(spool_end) ||
            spool.write(data.data(), static_cast<qint64>(data.size())) != static_cast<qint64>(data.size()))
            return spool.errorString().toStdString();
        slot.spool_offset = spool_end;
        spool_end += static_cast<std::int64_t>(data.size());
        return std::nullopt;
    }

    // Keeps a chunk until its turn, replacing one of the same index. Past the transfer's memory
    // limit, or the connection's or the console's, it waits in the spool file. When that cannot be
    // written it stays in memory as far as the connection's and the console's bounds allow, and
    // is dropped past them: the transfer then fails with the spool's error.
    void hold(std::int64_t index, std::string data)
    {
        Held& slot = ahead[index];
        if (slot.spool_offset < 0)
            give_back_held(slot.text.size());
        slot = Held{};
        slot.length = static_cast<std::int64_t>(data.size());
        if (ahead_memory + data.size() <= limits.held_chunk_memory_per_transfer && take_held(data.size())) {
            slot.text = std::move(data);
            return;
        }
        const std::optional<std::string> error = spill(slot, data);
        if (!error)
            return;
        if (take_held(data.size())) {
            slot.text = std::move(data);
            return;
        }
        if (!spool_error)
            spool_error = *error;
    }

    std::string release(Held& slot)
    {
        if (slot.spool_offset < 0) {
            give_back_held(slot.text.size());
            return std::move(slot.text);
        }
        std::string text(static_cast<std::size_t>(slot.length), '\0');
        if (!spool.seek(slot.spool_offset) || spool.read(text.data(), slot.length) != slot.length) {
            if (!spool_error)
                spool_error = spool.errorString().toStdString();
            text.clear();
        }
        return text;
    }

    void take(std::int64_t index, std::string data)
    {
        if (index != next_index) {
            hold(index, std::move(data));
            return;
        }
        consume(data);
        ++next_index;
        for (auto it = ahead.find(next_index); it != ahead.end(); it = ahead.find(next_index)) {
            std::string text = release(it->second);
            ahead.erase(it);
            consume(text);
            ++next_index;
        }
    }
};

namespace {

enum class CopyResult { copied, exists, failed };

// Copies the temporary file into a file created exclusively under `target`; a partly written
// copy is deleted.
CopyResult copy_exclusive(const fs::path& from, const fs::path& target, std::string& error)
{
    QFile out(qt_path(target));
    if (!out.open(QIODevice::WriteOnly | QIODevice::NewOnly)) {
        if (out.exists())
            return CopyResult::exists;
        error = out.errorString().toStdString();
        return CopyResult::failed;
    }
    QFile in(qt_path(from));
    bool ok = in.open(QIODevice::ReadOnly);
    QFileDevice* failed_device = ok ? static_cast<QFileDevice*>(&out) : &in;
    std::string block(static_cast<std::size_t>(COPY_BLOCK), '\0');
    while (ok) {
        const qint64 n = in.read(block.data(), COPY_BLOCK);
        if (n < 0) {
            ok = false;
            failed_device = &in;
        } else if (n == 0) {
            break;
        } else if (out.write(block.data(), n) != n) {
            ok = false;
        }
    }
    if (ok && !out.flush())
        ok = false;
    if (!ok) {
        error = failed_device->errorString().toStdString();
        out.close();
        out.remove();
        return CopyResult::failed;
    }
    out.close();
    return CopyResult::copied;
}

// Replaces `target` with a copy of the temporary file, atomically where the system can.
std::optional<std::string> copy_replacing(const fs::path& from, const fs::path& target)
{
    QSaveFile out(qt_path(target));
    QFile in(qt_path(from));
    if (!in.open(QIODevice::ReadOnly))
        return in.errorString().toStdString();
    if (!out.open(QIODevice::WriteOnly))
        return out.errorString().toStdString();
    std::string block(static_cast<std::size_t>(COPY_BLOCK), '\0');
    for (;;) {
        const qint64 n = in.read(block.data(), COPY_BLOCK);
        if (n < 0) {
            out.cancelWriting();
            return in.errorString().toStdString();
        }
        if (n == 0)
            break;
        if (out.write(block.data(), n) != n)
            break;
    }
    if (!out.commit())
        return out.errorString().toStdString();
    return std::nullopt;
}

} // namespace

FileReceiver::FileReceiver(fs::path base_folder, std::shared_ptr<std::mutex> lock)
    : mutex_(lock ? std::move(lock) : std::make_shared<std::mutex>()), base_folder_(std::move(base_folder))
{
}

FileReceiver::~FileReceiver() = default;

void FileReceiver::set_held_chunk_memory(std::size_t bytes)
{
    std::lock_guard guard(*mutex_);
    limits_.held_chunk_memory_per_transfer = bytes;
}

void FileReceiver::set_limits(const FileReceiverLimits& limits)
{
    std::lock_guard guard(*mutex_);
    limits_ = limits;
}

FileReceiverLimits FileReceiver::limits() const
{
    std::lock_guard guard(*mutex_);
    return limits_;
}

void FileReceiver::set_collection_dir(const fs::path& folder)
{
    std::lock_guard guard(*mutex_);
    collection_dir_ = folder;
}

void FileReceiver::set_session_submission_dir(const fs::path& folder)
{
    std::lock_guard guard(*mutex_);
    submission_dir_ = folder;
}

fs::path FileReceiver::base_folder() const
{
    std::lock_guard guard(*mutex_);
    return resolved_base();
}

fs::path FileReceiver::collection_dir() const
{
    std::lock_guard guard(*mutex_);
    return collection_dir_.empty() ? resolved_base() / "collected_files" : collection_dir_;
}

fs::path FileReceiver::session_submission_dir() const
{
    std::lock_guard guard(*mutex_);
    return submission_dir_.empty() ? resolved_base() / "session_submissions" : submission_dir_;
}

fs::path FileReceiver::resolved_base() const
{
    return base_folder_.empty() ? default_received_files_dir() : base_folder_;
}

std::string FileReceiver::safe_name_text(const std::string& text, const std::string& fallback)
{
    std::size_t b = 0, e = text.size();
    while (b < e && is_blank(static_cast<unsigned char>(text[b])))
        ++b;
    while (e > b && is_blank(static_cast<unsigned char>(text[e - 1])))
        --e;
    std::string out;
    out.reserve(e - b);
    bool in_run = false;
    for (std::size_t i = b; i < e; ++i) {
        const unsigned char c = static_cast<unsigned char>(text[i]);
        if (is_unsafe_char(c)) {
            if (!in_run)
                out.push_back('_');
            in_run = true;
        } else {
            out.push_back(static_cast<char>(c));
            in_run = false;
        }
    }
    std::size_t s = 0, t = out.size();
    while (s < t && (out[s] == ' ' || out[s] == '.'))
        ++s;
    while (t > s && (out[t - 1] == ' ' || out[t - 1] == '.'))
        --t;
    out = out.substr(s, t - s);
    if (out.empty())
        return fallback;
    if (is_reserved_device_name(out))
        out.insert(out.begin(), '_');
    return out;
}

std::string FileReceiver::safe_name(const Json* value, const std::string& fallback)
{
    if (!value || value->is_null())
        return fallback;
    return safe_name_text(protocol::as_text(*value), fallback);
}

TransferInfo FileReceiver::start(const Json& file_start, const std::string& source,
                                 const std::string& connection_pc_name)
{
    auto transfer = std::make_shared<Transfer>(resolved_base() / ".incoming");
    TransferInfo& info = transfer->info;
    info.source = source;
    info.id = protocol::as_text(file_start.value("id", Json()));
    info.pc_name = protocol::as_text(file_start.value("pc_name", Json()));
    info.folder_name = safe_name_text(connection_pc_name.empty() ? info.pc_name : connection_pc_name, "unknown");
    info.kind = protocol::as_text(file_start.value("kind", Json()));
    info.filename = safe_name(find_member(file_start, "filename"));
    info.size = whole_number_field(file_start, "size");
    info.mime_type = protocol::string_or(file_start, "mime_type", "application/octet-stream");
    if (const Json* digest = find_member(file_start, "sha256"); digest && !digest->is_null())
        info.sha256 = protocol::as_text(*digest);
    transfer->in_memory = info.kind == "screen_frame";
    transfer->hashing = info.sha256 && !info.sha256->empty();
    std::shared_ptr<Transfer> replaced; // its files go once the lock is released
    std::string log_line;
    TransferInfo copy;
    {
        std::lock_guard guard(*mutex_);
        transfer->limits = limits_;
        transfer->budget = budget_locked(source);
        auto existing = transfers_.find({source, info.id});
        if (existing != transfers_.end()) {
            replaced = std::move(existing->second);
            transfers_.erase(existing);
            replaced->removed = true;
            replaced->release_frame();
        }
        info.refused = refusal_locked(info, replaced != nullptr, *transfer);
        copy = info;
        std::size_t& refused_in_run = refusals_[source];
        if (copy.refused) {
            if (refused_in_run++ == 0)
                log_line = "Refused file transfer " + copy.id + " on connection " + source + ": " + *copy.refused;
        } else {
            if (refused_in_run > 1)
                log_line =
                    "Refused " + std::to_string(refused_in_run) + " file transfers in a row on connection " + source;
            refusals_.erase(source);
            transfers_[{source, copy.id}] = std::move(transfer);
        }
    }
    if (!log_line.empty())
        qCWarning(lc_monitor_core).noquote() << QString::fromStdString(log_line);
    return copy;
}

std::shared_ptr<FileReceiver::ConnectionBudget> FileReceiver::budget_locked(const std::string& source)
{
    auto& slot = budgets_[source];
    std::shared_ptr<ConnectionBudget> budget = slot.lock();
    if (!budget) {
        budget = std::make_shared<ConnectionBudget>();
        slot = budget;
        // Connections that have gone are forgotten as new ones come.
        for (auto it = budgets_.begin(); it != budgets_.end();)
            it = it->second.expired() ? budgets_.erase(it) : std::next(it);
    }
    return budget;
}

std::optional<std::string> FileReceiver::refusal_locked(const TransferInfo& info, bool replaces, Transfer& transfer)
{
    const std::string& source = info.source;
    if (std::find(closed_sources_.begin(), closed_sources_.end(), source) != closed_sources_.end())
        return std::string("connection closed");
    if (!replaces) {
        std::size_t open = 0;
        for (auto it = transfers_.lower_bound({source, std::string()});
             it != transfers_.end() && it->first.first == source; ++it)
            ++open;
        if (open >= limits_.open_transfers_per_connection)
            return "too many open transfers on this connection (at most " +
                   std::to_string(limits_.open_transfers_per_connection) + ")";
    }
    if (transfer.in_memory) {
        if (info.size > limits_.max_screen_frame_bytes)
            return "screen frame too large: " + format_int(info.size) + " bytes declared, at most " +
                   format_int(limits_.max_screen_frame_bytes);
        if (info.size > 0 && !transfer.reserve_frame(static_cast<std::size_t>(info.size)))
            return std::string("too many screen frames in progress");
    }
    return std::nullopt;
}

std::optional<TransferInfo> FileReceiver::add_chunk(Json& file_chunk, const std::string& source)
{
    const std::string id = protocol::as_text(file_chunk.value("id", Json()));
    const std::int64_t index = whole_number_field(file_chunk, "index");
    std::string data;
    if (auto it = file_chunk.find("data"); it != file_chunk.end()) {
        if (it->is_string())
            data = std::move(it->get_ref<std::string&>());
        else
            data = protocol::as_text(*it);
    }
    std::shared_ptr<Transfer> transfer;
    {
        std::lock_guard guard(*mutex_);
        auto it = transfers_.find({source, id});
        if (it == transfers_.end() || it->second->info.failure)
            return std::nullopt;
        transfer = it->second;
    }
    Transfer& t = *transfer;
    std::lock_guard work(t.work);
    const bool decoded_already = index >= 0 && index < t.next_index;
    TransferInfo copy;
    {
        std::lock_guard guard(*mutex_);
        if (t.removed || t.info.failure)
            return std::nullopt;
        if (decoded_already)
            return t.info; // a repeat counts once
        std::int64_t held = t.info.received_encoded + static_cast<std::int64_t>(data.size());
        if (auto old = t.ahead.find(index); old != t.ahead.end())
            held -= old->second.length;
        if (held > encoded_length(t.info.size)) {
            t.info.failure = "size mismatch: expected " + format_int(t.info.size) + ", received " +
                             format_int(decoded_length(held, data));
            t.info.received_encoded = 0;
        } else {
            t.info.received_encoded = held;
        }
        copy = t.info;
    }
    if (copy.failure) {
        // Drop what is held at once instead of growing until file_end.
        t.discard();
        return copy;
    }
    t.take(index, std::move(data));
    return copy;
}

std::optional<Json> FileReceiver::finish(const Json& file_end, const std::string& source)
{
    const std::string id = protocol::as_text(file_end.value("id", Json()));
    std::shared_ptr<Transfer> transfer;
    fs::path folder;
    {
        std::lock_guard guard(*mutex_);
        auto it = transfers_.find({source, id});
        if (it == transfers_.end())
            return std::nullopt;
        transfer = std::move(it->second);
        transfers_.erase(it);
        transfer->removed = true;
        const fs::path base = resolved_base();
        if (transfer->info.kind == "screenshot")
            folder = base / "screenshots";
        else if (transfer->info.kind == "session_submission")
            folder = submission_dir_.empty() ? base / "session_submissions" : submission_dir_;
        else
            folder = collection_dir_.empty() ? base / "collected_files" : collection_dir_;
    }
    Transfer& t = *transfer;
    std::lock_guard work(t.work);
    if (t.info.failure)
        throw TransferError(*t.info.failure, true);
    std::int64_t expected = 0;
    try {
        expected = whole_number_field(file_end, "chunks");
    } catch (const FieldValueError& e) {
        throw TransferError(e.what());
    }
    // Decoded chunks are 0 to next_index-1; any held one leaves a gap.
    const std::int64_t held = t.next_index + static_cast<std::int64_t>(t.ahead.size());
    if (expected < 0 || !t.ahead.empty() || t.next_index != expected)
        throw TransferError("missing chunks: expected " + format_int(expected) + ", received " + format_int(held));
    return store(t, folder / utf8_path(t.info.folder_name));
}

Json FileReceiver::store(Transfer& t, const fs::path& folder)
{
    const TransferInfo& info = t.info;
    if (t.spool_error)
        throw TransferError(*t.spool_error);
    if (t.position % 4 != 0)
        throw TransferError(LENGTH_ERROR);
    if (t.first_pad && *t.first_pad < t.position - 2)
        throw TransferError(PADDING_ERROR);
    if (t.broken)
        throw TransferError(ALPHABET_ERROR);
    if (t.decoded != info.size)
        throw TransferError("size mismatch: expected " + format_int(info.size) + ", received " + format_int(t.decoded));
    t.end_sink(false);
    if (t.hashing && t.hash.hex_digest() != *info.sha256)
        throw TransferError("File integrity check failed: SHA-256 mismatch");

    Json record = Json::object();
    record["id"] = info.id;
    record["pc_name"] = info.pc_name;
    record["kind"] = info.kind;
    if (t.in_memory) {
        record["filename"] = info.filename;
        record["path"] = "";
        record["size"] = t.decoded;
        record["data"] = Json::binary(std::vector<std::uint8_t>(t.bytes.begin(), t.bytes.end()));
        return record;
    }

    if (t.write_error)
        throw TransferError(*t.write_error);
    if (!t.file.isOpen()) // nothing was written: an empty file
        if (auto error = t.open_private(t.file, t.file_path, ".part", QIODevice::WriteOnly))
            throw TransferError(*error);
    if (!t.file.flush())
        throw TransferError(t.file.errorString().toStdString());
    t.file.close();
    QFile::setPermissions(qt_path(t.file_path), SAVED_FILE);

    std::error_code ec;
    fs::create_directories(folder, ec);
    if (ec)
        throw TransferError(ec.message());
    std::string final_name = info.filename;
    fs::path target = folder / utf8_path(final_name);
    if (info.kind == "collected_file") {
        // A hard link is an exclusive creation: an earlier file (or one another transfer just made)
        // is never replaced. Where there are no links (another volume, some file systems) the file
        // is copied into one created exclusively.
        for (int n = 1;; ++n) {
            fs::create_hard_link(t.file_path, target, ec);
            if (!ec)
                break;
            std::error_code probe;
            const auto status = fs::symlink_status(target, probe);
            const bool exists = ec == std::errc::file_exists ||
                                (status.type() != fs::file_type::not_found && status.type() != fs::file_type::none);
            if (!exists) {
                std::string error;
                const CopyResult result = copy_exclusive(t.file_path, target, error);
                if (result == CopyResult::copied)
                    break;
                if (result == CopyResult::failed)
                    throw TransferError(error);
            }
            if (n > 100000)
                throw TransferError(ec.message());
            final_name = numbered_name(info.filename, n);
            target = folder / utf8_path(final_name);
        }
        remove_quietly(t.file_path);
        t.file_path.clear();
    } else {
        fs::rename(t.file_path, target, ec);
        if (ec) {
            if (auto error = copy_replacing(t.file_path, target))
                throw TransferError(*error);
            remove_quietly(t.file_path);
        }
        t.file_path.clear();
    }
    record["filename"] = final_name;
    record["path"] = path_text(target);
    record["size"] = t.decoded;
    return record;
}

std::optional<TransferInfo> FileReceiver::fail(const std::string& file_id, const std::string& source)
{
    std::shared_ptr<Transfer> transfer; // its files go once the lock is released
    std::lock_guard guard(*mutex_);
    auto it = transfers_.find({source, file_id});
    if (it == transfers_.end())
        return std::nullopt;
    transfer = std::move(it->second);
    transfers_.erase(it);
    transfer->removed = true;
    return transfer->info;
}

std::vector<TransferInfo> FileReceiver::fail_all(const std::string& source)
{
    std::vector<std::shared_ptr<Transfer>> taken; // their files go once the lock is released
    std::vector<TransferInfo> out;
    std::size_t refused_in_run = 0;
    {
        std::lock_guard guard(*mutex_);
        if (std::find(closed_sources_.begin(), closed_sources_.end(), source) == closed_sources_.end()) {
            closed_sources_.push_back(source);
            if (closed_sources_.size() > REMEMBERED_CLOSED_CONNECTIONS)
                closed_sources_.pop_front();
        }
        if (auto run = refusals_.find(source); run != refusals_.end()) {
            refused_in_run = run->second;
            refusals_.erase(run);
        }
        for (auto it = transfers_.lower_bound({source, std::string()});
             it != transfers_.end() && it->first.first == source;) {
            it->second->removed = true;
            out.push_back(it->second->info);
            taken.push_back(std::move(it->second));
            it = transfers_.erase(it);
        }
    }
    if (refused_in_run > 1)
        qCWarning(lc_monitor_core).noquote() << QString::fromStdString(
            "Refused " + std::to_string(refused_in_run) + " file transfers in a row on connection " + source);
    return out;
}

std::optional<TransferInfo> FileReceiver::transfer(const std::string& source, const std::string& file_id) const
{
    std::lock_guard guard(*mutex_);
    auto it = transfers_.find({source, file_id});
    if (it == transfers_.end())
        return std::nullopt;
    return it->second->info;
}

bool FileReceiver::note_progress(const std::string& source, const std::string& file_id, int percent,
                                 bool suppress_repeat)
{
    std::lock_guard guard(*mutex_);
    auto it = transfers_.find({source, file_id});
    if (it == transfers_.end())
        return !suppress_repeat;
    auto& last = it->second->info.progress_percent;
    if (suppress_repeat && last && *last == percent)
        return false;
    last = percent;
    return true;
}

std::size_t FileReceiver::transfer_count() const
{
    std::lock_guard guard(*mutex_);
    return transfers_.size();
}

HeldMemory FileReceiver::held_memory(const std::string& source) const
{
    HeldMemory out;
    {
        std::lock_guard guard(*mutex_);
        if (auto it = budgets_.find(source); it != budgets_.end())
            if (auto budget = it->second.lock()) {
                out.chunks = budget->held_chunks.load();
                out.frames = budget->frames.load();
            }
    }
    out.total_chunks = held_chunks_in_use.load();
    out.total_frames = frames_in_use.load();
    return out;
}

} // namespace tarnwick::monitor
