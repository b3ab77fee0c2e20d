// Station and viewer tokens: made from the system's random source, kept only as SHA-256.
#pragma once

#include <optional>
#include <string>
#include <string_view>

namespace line {

// 32 random bytes from the system's random source as 64 lower-case hexadecimal digits;
// empty when the source fails (never a weaker token).
std::string NewToken();

// The SHA-256 of text as 64 lower-case hexadecimal digits.
std::string Sha256Hex(std::string_view text);

// Whether name may name a station or viewer: 1 to 64 of A-Z a-z 0-9 . _ -
bool ValidName(std::string_view name);

// The token of an "Authorization: Bearer TOKEN" header value, or none.
std::optional<std::string> BearerToken(std::string_view header);

}  // namespace line
