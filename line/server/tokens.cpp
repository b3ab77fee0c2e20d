/*
 * Makes session tokens from the kernel's random source, hashes text to hexadecimal with OpenSSL's
 * SHA-256, and checks names and Authorization header values. Hex is the shared step that turns
 * bytes into text for both the token and the hash.
 */
#include "tokens.h"

#include <openssl/evp.h>
#include <sys/random.h>

#include <array>
#include <cerrno>

namespace line {

namespace {

// Each byte becomes two digits, high nibble first, so 0xA5 gives "a5" and the result is always
// twice count in length.
std::string Hex(const unsigned char* bytes, size_t count) {
    static constexpr char kDigits[] = "0123456789abcdef";
    std::string out;
    out.reserve(count * 2);
    for (size_t i = 0; i < count; ++i) {
        out.push_back(kDigits[bytes[i] >> 4]);
        out.push_back(kDigits[bytes[i] & 0x0f]);
    }
    return out;
}

}  // namespace

std::string NewToken() {
    std::array<unsigned char, 32> bytes{};
    size_t got = 0;
    while (got < bytes.size()) {
        // getrandom may hand back fewer bytes than asked, so the loop asks again for the rest;
        // EINTR retries, and any other failure returns the empty string.
        ssize_t n = getrandom(bytes.data() + got, bytes.size() - got, 0);
        if (n < 0) {
            if (errno == EINTR) continue;
            return "";
        }
        got += static_cast<size_t>(n);
    }
    return Hex(bytes.data(), bytes.size());
}

std::string Sha256Hex(std::string_view text) {
    std::array<unsigned char, EVP_MAX_MD_SIZE> digest{};
    unsigned int length = 0;
    EVP_Digest(text.data(), text.size(), digest.data(), &length, EVP_sha256(), nullptr);
    // length is what EVP_Digest reports, 32 bytes for SHA-256, which gives 64 digits.
    return Hex(digest.data(), length);
}

bool ValidName(std::string_view name) {
    // Only ASCII ranges pass, so any byte above 127 fails.
    if (name.empty() || name.size() > 64) return false;
    for (char c : name) {
        bool ok = (c >= 'A' && c <= 'Z') || (c >= 'a' && c <= 'z') || (c >= '0' && c <= '9') ||
                  c == '.' || c == '_' || c == '-';
        if (!ok) return false;
    }
    return true;
}

std::optional<std::string> BearerToken(std::string_view header) {
    constexpr std::string_view kScheme = "Bearer ";
    // The header must be longer than the scheme so that something can follow it. Both sides are
    // lowered ASCII-only, so "bearer  abc " yields "abc"; only spaces are trimmed, tabs are kept.
    if (header.size() <= kScheme.size()) return std::nullopt;
    for (size_t i = 0; i < kScheme.size(); ++i) {
        char a = header[i], b = kScheme[i];
        if (a >= 'A' && a <= 'Z') a = static_cast<char>(a - 'A' + 'a');
        if (b >= 'A' && b <= 'Z') b = static_cast<char>(b - 'A' + 'a');
        if (a != b) return std::nullopt;
    }
    std::string_view token = header.substr(kScheme.size());
    while (!token.empty() && token.front() == ' ') token.remove_prefix(1);
    while (!token.empty() && token.back() == ' ') token.remove_suffix(1);
    if (token.empty()) return std::nullopt;
    return std::string(token);
}

}  // namespace line
