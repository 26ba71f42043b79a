#include "protocol/framing.h"

#include <cstring>

#include "protocol/errors.h"
#include "protocol/json_text.h"

namespace tarnwick::protocol {

void append_encoded_message(std::string& out, const Json& message)
{
    if (!message.is_object())
        throw InvalidMessageError("message must be a dictionary");
    const std::size_t start = out.size();
    append_json_text(out, message);
    if (out.size() - start > MAX_MESSAGE_BYTES) {
        out.resize(start);
        throw MessageTooLargeError("message exceeds maximum size");
    }
    out.push_back(MESSAGE_DELIMITER);
}

std::string encode_message(const Json& message)
{
    std::string out;
    append_encoded_message(out, message);
    return out;
}

Json decode_line(std::string_view line)
{
    Json value = parse_json_text(line);
    if (!value.is_object())
        throw InvalidMessageError("message must be a JSON object");
    return value;
}

MessageBuffer::MessageBuffer(std::size_t max_message_bytes) : max_message_bytes_(max_message_bytes) {}

void MessageBuffer::compact()
{
    if (offset_ == 0)
        return;
    pending_.erase(0, offset_);
    offset_ = 0;
}

bool MessageBuffer::has_complete_line() const
{
    return std::memchr(pending_.data() + offset_, MESSAGE_DELIMITER, pending_.size() - offset_) != nullptr;
}

std::vector<Json> MessageBuffer::feed(std::string_view data)
{
    if (data.empty())
        return {};
    compact();
    pending_.append(data);
    const bool has_delimiter =
        std::memchr(pending_.data() + scanned_, MESSAGE_DELIMITER, pending_.size() - scanned_) != nullptr;
    if (!has_delimiter) {
        if (pending_.size() > max_message_bytes_) {
            clear();
            throw MessageTooLargeError("buffer exceeded maximum message size");
        }
        scanned_ = pending_.size();
        return {};
    }
    return decode_pending();
}

std::vector<Json> MessageBuffer::take_complete()
{
    compact();
    return decode_pending();
}

std::vector<Json> MessageBuffer::decode_pending()
{
    std::vector<Json> result;
    scanned_ = 0;
    for (;;) {
        const char* base = pending_.data() + offset_;
        const std::size_t avail = pending_.size() - offset_;
        const void* hit = std::memchr(base, MESSAGE_DELIMITER, avail);
        if (!hit) {
            scanned_ = avail;
            break;
        }
        const std::size_t len = static_cast<std::size_t>(static_cast<const char*>(hit) - base);
        offset_ += len + 1;
        if (len == 0)
            continue;
        if (len > max_message_bytes_)
            throw MessageTooLargeError("message exceeds maximum size");
        result.push_back(decode_line(std::string_view(base, len)));
    }
    compact();
    return result;
}

void MessageBuffer::clear()
{
    pending_.clear();
    offset_ = 0;
    scanned_ = 0;
}

}  // namespace tarnwick::protocol
