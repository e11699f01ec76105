#pragma once

#include <string>
#include <string_view>

namespace tulgo::site {

// Password records are "pbkdf2-sha256$<iterations>$<salt hex>$<hash hex>":
// PBKDF2-HMAC-SHA256 with a fresh random 16-byte salt per record. The
// password itself is never stored.
inline constexpr int kPasswordIterations = 600000;

// A new record for `password`. Throws std::runtime_error when the system's
// random source fails.
std::string HashPassword(std::string_view password, int iterations = kPasswordIterations);

// True when `password` matches `record` (compared in constant time). A
// malformed record matches nothing.
bool VerifyPassword(std::string_view password, std::string_view record);

}  // namespace tulgo::site
