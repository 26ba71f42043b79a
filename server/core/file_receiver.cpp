#include "server/core/file_receiver.h"

#include <QFile>
#include <QSaveFile>
#include <QString>

#include <algorithm>
#include <atomic>
#include <cctype>
#include <charconv>
#include <cstring>
#include <memory>
#include <system_error>
#include <thread>

#include "platform/crypto.h"
#include "protocol/json_access.h"
#include "server/config/folders.h"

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

bool is_blank(unsigned char c)
{
    return c == ' ' || c == '\t' || c == '\n' || c == '\r' || c == '\f' || c == '\v';
}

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

// The Base64 length of `size` raw bytes.
std::int64_t encoded_length(std::int64_t size)
{
    if (size <= 0)
        return 0;
    return (size + 2) / 3 * 4;
}

constexpr const char* ALPHABET_ERROR = "invalid Base64 data: character outside the standard alphabet";

// Large transfers whose chunks all hold whole Base64 groups decode on several threads, each chunk
// into its own place in `out`, while the calling thread hashes the decoded chunks in order (and
// decodes itself whenever it would wait). Padding has been checked to close the whole text. False
// when the transfer is too small or split mid-group, for the sequential path.
bool decode_in_parallel(std::map<std::int64_t, std::string>& chunks, std::string& out, platform::Sha256* hash)
{
    constexpr std::size_t MIN_CHUNKS_PER_THREAD = 32;
    const unsigned cores = std::max(1u, std::thread::hardware_concurrency());
    const std::size_t threads = std::min<std::size_t>({cores, 8, chunks.size() / MIN_CHUNKS_PER_THREAD});
    if (threads < 2)
        return false;
    std::vector<const std::string*> texts;
    std::vector<std::size_t> offsets;
    texts.reserve(chunks.size());
    offsets.reserve(chunks.size() + 1);
    std::size_t offset = 0;
    for (const auto& [index, text] : chunks) {
        if (text.size() % 4 != 0)
            return false;
        texts.push_back(&text);
        offsets.push_back(offset);
        offset += text.size() / 4 * 3;
    }
    const std::string& last = *texts.back();
    const std::size_t pad = last.empty() ? 0 : (last.back() == '=') + (last.size() > 1 && last[last.size() - 2] == '=');
    out.assign(offset - pad, '\0');
    offsets.push_back(out.size());

    const std::size_t n = texts.size();
    std::atomic<bool> failed{false};
    std::atomic<std::size_t> next{0};
    std::unique_ptr<std::atomic<bool>[]> done(new std::atomic<bool>[n]);
    for (std::size_t k = 0; k < n; ++k)
        done[k].store(false);
    // Claims and decodes one chunk; false when none is left.
    auto decode_one = [&](std::string& piece) {
        const std::size_t k = next.fetch_add(1);
        if (k >= n || failed.load())
            return false;
        piece.clear();
        if (!platform::base64_decode_strict_append(piece, *texts[k])) {
            failed.store(true);
            return false;
        }
        std::memcpy(out.data() + offsets[k], piece.data(), std::min(piece.size(), offsets[k + 1] - offsets[k]));
        done[k].store(true, std::memory_order_release);
        return true;
    };
    auto work = [&] {
        std::string piece;
        while (decode_one(piece)) {
        }
    };
    std::vector<std::thread> pool;
    for (std::size_t t = 1; t < threads; ++t) {
        try {
            pool.emplace_back(work);
        } catch (const std::system_error&) {
            break; // the calling thread decodes what is left
        }
    }
    std::string piece;
    for (std::size_t k = 0; k < n && !failed.load(); ++k) {
        while (!done[k].load(std::memory_order_acquire) && !failed.load())
            if (!decode_one(piece))
                std::this_thread::yield();
        if (hash && !failed.load())
            hash->update(out.data() + offsets[k], offsets[k + 1] - offsets[k]);
    }
    for (auto& t : pool)
        t.join();
    if (failed.load())
        throw TransferError(ALPHABET_ERROR);
    chunks.clear();
    return true;
}

// Decodes the chunk texts as one strict Base64 text, freeing each chunk once decoded.
std::string decode_chunks(std::map<std::int64_t, std::string>& chunks, std::int64_t total_length,
                          platform::Sha256* hash, bool& hashed)
{
    if (total_length % 4 != 0)
        throw TransferError("invalid Base64 data: length is not a multiple of 4");
    // Padding may only close the whole text.
    std::int64_t position = 0;
    for (const auto& [index, text] : chunks) {
        const void* hit = std::memchr(text.data(), '=', text.size());
        if (hit) {
            const std::int64_t at = position + (static_cast<const char*>(hit) - text.data());
            if (at < total_length - 2)
                throw TransferError("invalid Base64 data: padding before the end");
        }
        position += static_cast<std::int64_t>(text.size());
    }
    std::string out;
    hashed = false;
    if (decode_in_parallel(chunks, out, hash)) {
        hashed = hash != nullptr;
        return out;
    }
    out.reserve(static_cast<std::size_t>(total_length / 4 * 3));
    std::string carry;
    for (auto it = chunks.begin(); it != chunks.end(); it = chunks.erase(it)) {
        std::string_view text = it->second;
        if (!carry.empty()) {
            const std::size_t take = std::min<std::size_t>(4 - carry.size(), text.size());
            carry.append(text.substr(0, take));
            text.remove_prefix(take);
            if (carry.size() < 4)
                continue;
            if (!platform::base64_decode_strict_append(out, carry))
                throw TransferError(ALPHABET_ERROR);
            carry.clear();
        }
        const std::size_t whole = text.size() / 4 * 4;
        if (whole > 0 && !platform::base64_decode_strict_append(out, text.substr(0, whole)))
            throw TransferError(ALPHABET_ERROR);
        carry.assign(text.substr(whole));
    }
    if (!carry.empty())
        throw TransferError("invalid Base64 data: length is not a multiple of 4");
    return out;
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

FileReceiver::FileReceiver(fs::path base_folder, std::shared_ptr<std::mutex> lock)
    : mutex_(lock ? std::move(lock) : std::make_shared<std::mutex>()), base_folder_(std::move(base_folder))
{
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
    State state;
    TransferInfo& info = state.info;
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
    TransferInfo copy = info;
    std::lock_guard guard(*mutex_);
    transfers_[{source, info.id}] = std::move(state);
    return copy;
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
    std::lock_guard guard(*mutex_);
    auto it = transfers_.find({source, id});
    if (it == transfers_.end() || it->second.info.failure)
        return std::nullopt;
    State& state = it->second;
    auto old = state.chunks.find(index);
    std::int64_t held = state.info.received_encoded + static_cast<std::int64_t>(data.size());
    if (old != state.chunks.end())
        held -= static_cast<std::int64_t>(old->second.size());
    if (held > encoded_length(state.info.size)) {
        // Drop what is held at once instead of growing until file_end.
        state.chunks.clear();
        state.info.received_encoded = 0;
        state.info.failure = "size mismatch: expected " + format_int(state.info.size) + ", received more";
        return state.info;
    }
    state.chunks[index] = std::move(data);
    state.info.received_encoded = held;
    return state.info;
}

std::optional<Json> FileReceiver::finish(const Json& file_end, const std::string& source)
{
    const std::string id = protocol::as_text(file_end.value("id", Json()));
    State state;
    fs::path folder;
    {
        std::lock_guard guard(*mutex_);
        auto it = transfers_.find({source, id});
        if (it == transfers_.end())
            return std::nullopt;
        state = std::move(it->second);
        transfers_.erase(it);
        const fs::path base = resolved_base();
        if (state.info.kind == "screenshot")
            folder = base / "screenshots";
        else if (state.info.kind == "session_submission")
            folder = submission_dir_.empty() ? base / "session_submissions" : submission_dir_;
        else
            folder = collection_dir_.empty() ? base / "collected_files" : collection_dir_;
    }
    if (state.info.failure)
        throw TransferError(*state.info.failure, true);
    std::int64_t expected = 0;
    try {
        expected = whole_number_field(file_end, "chunks");
    } catch (const FieldValueError& e) {
        throw TransferError(e.what());
    }
    const auto held = static_cast<std::int64_t>(state.chunks.size());
    const bool exact = expected >= 0 && held == expected &&
                       (held == 0 || (state.chunks.begin()->first == 0 && state.chunks.rbegin()->first == held - 1));
    if (!exact)
        throw TransferError("missing chunks: expected " + format_int(expected) + ", received " + format_int(held));
    const fs::path pc_folder = folder / utf8_path(state.info.folder_name);
    return store(std::move(state), pc_folder);
}

Json FileReceiver::store(State state, const fs::path& folder) const
{
    const TransferInfo info = state.info;
    const bool check_digest = info.sha256 && !info.sha256->empty();
    platform::Sha256 hasher;
    bool hashed = false;
    const std::string data =
        decode_chunks(state.chunks, info.received_encoded, check_digest ? &hasher : nullptr, hashed);
    const auto length = static_cast<std::int64_t>(data.size());
    if (length != info.size)
        throw TransferError("size mismatch: expected " + format_int(info.size) + ", received " + format_int(length));
    if (check_digest && (hashed ? hasher.hex_digest() : platform::sha256_hex(data)) != *info.sha256)
        throw TransferError("File integrity check failed: SHA-256 mismatch");

    Json record = Json::object();
    record["id"] = info.id;
    record["pc_name"] = info.pc_name;
    record["kind"] = info.kind;
    if (info.kind == "screen_frame") {
        record["filename"] = info.filename;
        record["path"] = "";
        record["size"] = length;
        record["data"] = Json::binary(std::vector<std::uint8_t>(data.begin(), data.end()));
        return record;
    }

    std::error_code ec;
    fs::create_directories(folder, ec);
    if (ec)
        throw TransferError(ec.message());
    std::string final_name = info.filename;
    fs::path target = folder / utf8_path(final_name);
    if (info.kind == "collected_file") {
        // Created exclusively, so an earlier file (or one another transfer just made) is never replaced.
        QFile file;
        for (int n = 1;; ++n) {
            file.setFileName(qt_path(target));
            if (file.open(QIODevice::WriteOnly | QIODevice::NewOnly))
                break;
            if (!file.exists() || n > 100000)
                throw TransferError(file.errorString().toStdString());
            final_name = numbered_name(info.filename, n);
            target = folder / utf8_path(final_name);
        }
        const bool written = file.write(data.data(), length) == length && file.flush();
        if (!written) {
            const std::string text = file.errorString().toStdString();
            file.close();
            file.remove();
            throw TransferError(text);
        }
        file.close();
    } else {
        QSaveFile file(qt_path(target));
        if (!file.open(QIODevice::WriteOnly) || file.write(data.data(), length) != length || !file.commit())
            throw TransferError(file.errorString().toStdString());
    }
    record["filename"] = final_name;
    record["path"] = path_text(target);
    record["size"] = length;
    return record;
}

std::optional<TransferInfo> FileReceiver::fail(const std::string& file_id, const std::string& source)
{
    std::lock_guard guard(*mutex_);
    auto it = transfers_.find({source, file_id});
    if (it == transfers_.end())
        return std::nullopt;
    TransferInfo info = std::move(it->second.info);
    transfers_.erase(it);
    return info;
}

std::vector<TransferInfo> FileReceiver::fail_all(const std::string& source)
{
    std::vector<TransferInfo> out;
    std::lock_guard guard(*mutex_);
    for (auto it = transfers_.begin(); it != transfers_.end();) {
        if (it->first.first == source) {
            out.push_back(std::move(it->second.info));
            it = transfers_.erase(it);
        } else {
            ++it;
        }
    }
    return out;
}

std::optional<TransferInfo> FileReceiver::transfer(const std::string& source, const std::string& file_id) const
{
    std::lock_guard guard(*mutex_);
    auto it = transfers_.find({source, file_id});
    if (it == transfers_.end())
        return std::nullopt;
    return it->second.info;
}

bool FileReceiver::note_progress(const std::string& source, const std::string& file_id, int percent,
                                 bool suppress_repeat)
{
    std::lock_guard guard(*mutex_);
    auto it = transfers_.find({source, file_id});
    if (it == transfers_.end())
        return !suppress_repeat;
    auto& last = it->second.info.progress_percent;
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

} // namespace tarnwick::monitor
