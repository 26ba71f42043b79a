#pragma once

#include <cstddef>
#include <string>
#include <string_view>
#include <vector>

#include "protocol/constants.h"
#include "protocol/json.h"

namespace tarnwick::protocol {

// One message as one frame: compact ASCII JSON and the delimiter. Raises InvalidMessageError for
// anything but an object and MessageTooLargeError past MAX_MESSAGE_BYTES.
std::string encode_message(const Json& message);

// Appends the frame of `message` to `out` (no temporary string per message).
void append_encoded_message(std::string& out, const Json& message);

// Decodes one received line (delimiter removed) into a message object.
Json decode_line(std::string_view line);

// Turns the bytes of one socket into messages. One per connection, touched only by its reader.
class MessageBuffer {
public:
    explicit MessageBuffer(std::size_t max_message_bytes = MAX_MESSAGE_BYTES);

    // Messages completed by `data`, in arrival order. On an error the failing line is dropped,
    // messages decoded earlier in the call are lost, and the bytes after it stay pending.
    std::vector<Json> feed(std::string_view data);

    // Decodes the complete lines already pending, as feed would, without new bytes. A reader
    // that keeps going after an error calls it so buffered lines are not held back.
    std::vector<Json> take_complete();

    // True when the pending bytes hold at least one complete line.
    bool has_complete_line() const;

    void clear();
    std::size_t pending_size() const { return pending_.size() - offset_; }
    std::size_t max_message_bytes() const { return max_message_bytes_; }

private:
    void compact();
    std::vector<Json> decode_pending();

    std::string pending_;
    std::size_t offset_ = 0;  // start of the unread part of pending_
    std::size_t scanned_ = 0; // bytes after offset_ known to hold no delimiter
    std::size_t max_message_bytes_;
};

} // namespace tarnwick::protocol
