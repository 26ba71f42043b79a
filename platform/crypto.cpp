#include "platform/crypto.h"

#include <openssl/evp.h>
#include <openssl/rand.h>

#include <cstdio>
#include <stdexcept>

namespace tarnwick::platform {
namespace {

const char HEX[] = "0123456789abcdef";

std::string to_hex(const unsigned char* p, std::size_t n)
{
    std::string out(n * 2, '0');
    for (std::size_t i = 0; i < n; ++i) {
        out[2 * i] = HEX[p[i] >> 4];
        out[2 * i + 1] = HEX[p[i] & 0xF];
    }
    return out;
}

struct B64Alphabet {
    unsigned char invalid[256];
    constexpr B64Alphabet() : invalid{}
    {
        for (int c = 0; c < 256; ++c)
            invalid[c] =
                !((c >= 'A' && c <= 'Z') || (c >= 'a' && c <= 'z') || (c >= '0' && c <= '9') || c == '+' || c == '/');
    }
};
constexpr B64Alphabet B64;

// True when every byte is of the standard alphabet.
bool all_b64_chars(const unsigned char* p, std::size_t n)
{
    unsigned bad0 = 0, bad1 = 0, bad2 = 0, bad3 = 0;
    std::size_t i = 0;
    for (; i + 4 <= n; i += 4) {
        bad0 |= B64.invalid[p[i]];
        bad1 |= B64.invalid[p[i + 1]];
        bad2 |= B64.invalid[p[i + 2]];
        bad3 |= B64.invalid[p[i + 3]];
    }
    for (; i < n; ++i)
        bad0 |= B64.invalid[p[i]];
    return (bad0 | bad1 | bad2 | bad3) == 0;
}

} // namespace

struct Sha256::Impl {
    EVP_MD_CTX* ctx = nullptr;
};

Sha256::Sha256() : impl_(std::make_unique<Impl>())
{
    impl_->ctx = EVP_MD_CTX_new();
    if (!impl_->ctx || EVP_DigestInit_ex(impl_->ctx, EVP_sha256(), nullptr) != 1)
        throw std::runtime_error("SHA-256 is not available");
}

Sha256::~Sha256()
{
    EVP_MD_CTX_free(impl_->ctx);
}

void Sha256::update(const void* data, std::size_t size)
{
    if (size)
        EVP_DigestUpdate(impl_->ctx, data, size);
}

void Sha256::update(std::string_view data)
{
    update(data.data(), data.size());
}

std::string Sha256::hex_digest()
{
    unsigned char md[EVP_MAX_MD_SIZE];
    unsigned int len = 0;
    EVP_DigestFinal_ex(impl_->ctx, md, &len);
    return to_hex(md, len);
}

std::string sha256_raw(std::string_view data)
{
    unsigned char md[EVP_MAX_MD_SIZE];
    unsigned int len = 0;
    EVP_Digest(data.data(), data.size(), md, &len, EVP_sha256(), nullptr);
    return std::string(reinterpret_cast<const char*>(md), len);
}

std::string sha256_hex(std::string_view data)
{
    std::string raw = sha256_raw(data);
    return to_hex(reinterpret_cast<const unsigned char*>(raw.data()), raw.size());
}

std::optional<std::string> sha256_file_hex(const std::string& path)
{
    std::FILE* f = std::fopen(path.c_str(), "rb");
    if (!f)
        return std::nullopt;
    Sha256 h;
    std::string buf(1 << 20, '\0');
    std::size_t n;
    while ((n = std::fread(buf.data(), 1, buf.size(), f)) > 0)
        h.update(buf.data(), n);
    const bool failed = std::ferror(f) != 0;
    std::fclose(f);
    if (failed)
        return std::nullopt;
    return h.hex_digest();
}

void base64_encode_append(std::string& out, const void* data, std::size_t size)
{
    const std::size_t start = out.size();
    out.resize(start + 4 * ((size + 2) / 3) + 1);
    int n = EVP_EncodeBlock(reinterpret_cast<unsigned char*>(out.data() + start),
                            static_cast<const unsigned char*>(data), static_cast<int>(size));
    out.resize(start + static_cast<std::size_t>(n));
}

std::string base64_encode(std::string_view data)
{
    std::string out;
    base64_encode_append(out, data.data(), data.size());
    return out;
}

bool base64_decode_strict_append(std::string& out, std::string_view text)
{
    const std::size_t n = text.size();
    if (n % 4 != 0)
        return false;
    if (n == 0)
        return true;
    const auto* p = reinterpret_cast<const unsigned char*>(text.data());
    std::size_t pad = 0;
    if (p[n - 1] == '=')
        pad = (p[n - 2] == '=') ? 2 : 1;
    if (!all_b64_chars(p, n - pad))
        return false;
    const std::size_t start = out.size();
    out.resize(start + n / 4 * 3);
    int written = EVP_DecodeBlock(reinterpret_cast<unsigned char*>(out.data() + start), p, static_cast<int>(n));
    if (written < 0) {
        out.resize(start);
        return false;
    }
    // EVP_DecodeBlock counts padding as zero bytes.
    out.resize(start + static_cast<std::size_t>(written) - pad);
    return true;
}

std::optional<std::string> base64_decode_strict(std::string_view text)
{
    std::string out;
    if (!base64_decode_strict_append(out, text))
        return std::nullopt;
    return out;
}

std::string random_bytes(std::size_t count)
{
    std::string out(count, '\0');
    if (count && RAND_bytes(reinterpret_cast<unsigned char*>(out.data()), static_cast<int>(count)) != 1)
        throw std::runtime_error("no random source");
    return out;
}

} // namespace tarnwick::platform
