#pragma once

#include <stdexcept>
#include <string>

namespace tarnwick::protocol {

// Root of the protocol error family; catch it by name to catch the whole family.
class ProtocolError : public std::exception {
public:
    explicit ProtocolError(std::string text) : text_(std::move(text)) {}
    const char* what() const noexcept override { return text_.c_str(); }
    const std::string& text() const noexcept { return text_; }
    // The class name, used as an error code on the wire.
    virtual const char* name() const noexcept { return "ProtocolError"; }

private:
    std::string text_;
};

class MessageTooLargeError : public ProtocolError {
public:
    using ProtocolError::ProtocolError;
    const char* name() const noexcept override { return "MessageTooLargeError"; }
};

class InvalidMessageError : public ProtocolError {
public:
    using ProtocolError::ProtocolError;
    const char* name() const noexcept override { return "InvalidMessageError"; }
};

class MissingFieldError : public InvalidMessageError {
public:
    using InvalidMessageError::InvalidMessageError;
    const char* name() const noexcept override { return "MissingFieldError"; }
};

} // namespace tarnwick::protocol
