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

namespace {

bool is_ws(char c)
{
    return c == ' ' || c == '\t' || c == '\r' || c == '\n';
}

// Decodes the common shape of a frame (objects and arrays of plain strings, small integers,
// booleans and nulls) without the general parser's per-character work. Anything outside that
// shape (escapes, non-ASCII, fractions, deep nesting, any fault) makes it give up, and the line
// goes to the general parser, which also words the errors.
class FastDecoder {
public:
    explicit FastDecoder(std::string_view line) : p_(line.data()), end_(line.data() + line.size()) {}

    bool decode_object(Json& out)
    {
        skip();
        if (p_ == end_ || *p_ != '{' || !object(out, 1))
            return false;
        skip();
        return p_ == end_;
    }

private:
    void skip()
    {
        while (p_ < end_ && is_ws(*p_))
            ++p_;
    }

    bool string(std::string_view& body)
    {
        ++p_; // opening quote
        const void* q = std::memchr(p_, '"', static_cast<std::size_t>(end_ - p_));
        if (!q)
            return false;
        const char* close = static_cast<const char*>(q);
        const auto len = static_cast<std::size_t>(close - p_);
        if (plain_text_length(p_, len) != len)
            return false;
        body = std::string_view(p_, static_cast<std::size_t>(close - p_));
        p_ = close + 1;
        return true;
    }

    bool literal(const char* word, std::size_t n)
    {
        if (static_cast<std::size_t>(end_ - p_) < n || std::memcmp(p_, word, n) != 0)
            return false;
        p_ += n;
        return true;
    }

    bool value(Json& slot, std::size_t depth)
    {
        if (p_ == end_)
            return false;
        const char c = *p_;
        if (c == '"') {
            std::string_view body;
            if (!string(body))
                return false;
            slot = std::string(body);
            return true;
        }
        if (c == '{')
            return depth < MAX_JSON_DEPTH && object(slot, depth + 1);
        if (c == '[')
            return depth < MAX_JSON_DEPTH && array(slot, depth + 1);
        if (c == '-' || (c >= '0' && c <= '9')) {
            const bool negative = c == '-';
            if (negative)
                ++p_;
            const char* digits = p_;
            while (p_ < end_ && *p_ >= '0' && *p_ <= '9')
                ++p_;
            const std::size_t len = static_cast<std::size_t>(p_ - digits);
            if (len == 0 || len > 18 || (len > 1 && *digits == '0'))
                return false;
            if (p_ < end_ && (*p_ == '.' || *p_ == 'e' || *p_ == 'E'))
                return false;
            std::int64_t v = 0;
            for (const char* d = digits; d < p_; ++d)
                v = v * 10 + (*d - '0');
            if (negative)
                slot = -v;
            else
                slot = static_cast<std::uint64_t>(v);
            return true;
        }
        if (literal("true", 4)) {
            slot = true;
            return true;
        }
        if (literal("false", 5)) {
            slot = false;
            return true;
        }
        if (literal("null", 4)) {
            slot = nullptr;
            return true;
        }
        return false;
    }

    bool object(Json& out, std::size_t depth)
    {
        ++p_; // {
        out = Json::object();
        skip();
        if (p_ < end_ && *p_ == '}') {
            ++p_;
            return true;
        }
        for (;;) {
            skip();
            std::string_view key;
            if (p_ == end_ || *p_ != '"' || !string(key))
                return false;
            skip();
            if (p_ == end_ || *p_ != ':')
                return false;
            ++p_;
            skip();
            if (!value(out[std::string(key)], depth))
                return false;
            skip();
            if (p_ == end_)
                return false;
            if (*p_ == ',') {
                ++p_;
                continue;
            }
            if (*p_ != '}')
                return false;
            ++p_;
            return true;
        }
    }

    bool array(Json& out, std::size_t depth)
    {
        ++p_; // [
        out = Json::array();
        skip();
        if (p_ < end_ && *p_ == ']') {
            ++p_;
            return true;
        }
        for (;;) {
            skip();
            out.push_back(nullptr);
            if (!value(out.back(), depth))
                return false;
            skip();
            if (p_ == end_)
                return false;
            if (*p_ == ',') {
                ++p_;
                continue;
            }
            if (*p_ != ']')
                return false;
            ++p_;
            return true;
        }
    }

    const char* p_;
    const char* end_;
};

} // namespace

Json decode_line(std::string_view line)
{
    Json fast;
    if (FastDecoder(line).decode_object(fast))
        return fast;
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

} // namespace tarnwick::protocol
