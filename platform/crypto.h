#pragma once

// SHA-256 and Base64 over OpenSSL's libcrypto. Every digest and file transfer goes through here.

#include <cstddef>
#include <memory>
#include <optional>
#include <string>
#include <string_view>

namespace tarnwick::platform {

// 64 lower-case hex digits.
std::string sha256_hex(std::string_view data);
// The raw 32-byte digest.
std::string sha256_raw(std::string_view data);

// Incremental SHA-256 for files read in pieces.
class Sha256 {
public:
    Sha256();
    ~Sha256();
    Sha256(const Sha256&) = delete;
    Sha256& operator=(const Sha256&) = delete;
    void update(std::string_view data);
    void update(const void* data, std::size_t size);
    std::string hex_digest(); // ends the computation
private:
    struct Impl;
    std::unique_ptr<Impl> impl_;
};

// SHA-256 of a file's whole content, or nullopt when it cannot be read.
std::optional<std::string> sha256_file_hex(const std::string& path);

// Standard alphabet with padding, no line breaks.
std::string base64_encode(std::string_view data);
void base64_encode_append(std::string& out, const void* data, std::size_t size);

// Strict decoding: only the standard alphabet, length a multiple of 4, padding only at the end
// (at most two '=') and no white space. nullopt for anything else.
std::optional<std::string> base64_decode_strict(std::string_view text);
// Decodes strict Base64 onto the end of `out`; false (and `out` unchanged) when not strict.
bool base64_decode_strict_append(std::string& out, std::string_view text);

// Cryptographically random bytes.
std::string random_bytes(std::size_t count);

} // namespace tarnwick::platform
