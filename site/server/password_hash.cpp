/*
 * Builds and checks self-describing password records with OpenSSL's PBKDF2-HMAC-SHA256.
 * HashPassword draws a random salt, derives a 32-byte hash through Derive, and joins the scheme,
 * iteration count, salt and hash as hex with '$'. VerifyPassword splits a record back into those
 * four fields and rejects any field that does not parse or falls outside the bounds. It then
 * re-derives with the stored salt and count and compares in constant time, so each record carries
 * everything needed to check it.
 */
#include "site/server/password_hash.h"

#include <openssl/crypto.h>
#include <openssl/evp.h>
#include <openssl/rand.h>

#include <array>
#include <charconv>
#include <stdexcept>
#include <vector>

namespace tulgo::site {
namespace {

constexpr std::string_view kScheme = "pbkdf2-sha256";
constexpr size_t kSaltBytes = 16;
constexpr size_t kHashBytes = 32;
// Bounds on what a stored record may ask for, so a damaged database cannot
// make a login spin for minutes.
constexpr int kMinIterations = 1000;
// VerifyPassword accepts only counts from 1000 to 10,000,000.
constexpr int kMaxIterations = 10000000;

std::string ToHex(const unsigned char* data, size_t size)
{
    static constexpr char digits[] = "0123456789abcdef";
    std::string out;
    out.reserve(size * 2);
    for (size_t i = 0; i < size; ++i) {
        // Lower-case, high nibble first: the byte 0xA7 becomes "a7", so a 16-byte salt gives 32
        // characters.
        out.push_back(digits[data[i] >> 4]);
        out.push_back(digits[data[i] & 0x0f]);
    }
    return out;
}

bool FromHex(std::string_view hex, std::vector<unsigned char>& out)
{
    if (hex.size() % 2 != 0)
        return false;
    out.clear();
    for (size_t i = 0; i < hex.size(); i += 2) {
        unsigned value = 0;
        // Each pair must be consumed whole. from_chars takes either case, and a pair like "0g"
        // stops early and fails.
        const auto [end, ec] = std::from_chars(hex.data() + i, hex.data() + i + 2, value, 16);
        if (ec != std::errc() || end != hex.data() + i + 2)
            return false;
        out.push_back(static_cast<unsigned char>(value));
    }
    return true;
}

bool Derive(std::string_view password, const unsigned char* salt, size_t saltSize, int iterations,
            unsigned char* out, size_t outSize)
{
    return PKCS5_PBKDF2_HMAC(password.data(), static_cast<int>(password.size()), salt,
                             static_cast<int>(saltSize), iterations, EVP_sha256(),
                             static_cast<int>(outSize), out)
        == 1;
}

}  // namespace

std::string HashPassword(std::string_view password, int iterations)
{
    std::array<unsigned char, kSaltBytes> salt{};
    if (RAND_bytes(salt.data(), static_cast<int>(salt.size())) != 1)
        throw std::runtime_error("no random bytes for the password salt");
    std::array<unsigned char, kHashBytes> hash{};
    if (!Derive(password, salt.data(), salt.size(), iterations, hash.data(), hash.size()))
        throw std::runtime_error("password hashing failed");
    // With the default count the record is 13 + 1 + 6 + 1 + 32 + 1 + 64 = 118 characters.
    return std::string(kScheme) + '$' + std::to_string(iterations) + '$' + ToHex(salt.data(), salt.size())
        + '$' + ToHex(hash.data(), hash.size());
}

bool VerifyPassword(std::string_view password, std::string_view record)
{
    std::array<std::string_view, 4> parts;
    for (size_t i = 0; i < parts.size(); ++i) {
        const size_t dollar = record.find('$');
        // The first three fields must end at a '$' and the last must not, so "a$b$c$d" splits into
        // four fields while "a$b$c" and "a$b$c$d$e" fail.
        if ((dollar == std::string_view::npos) != (i == parts.size() - 1))
            return false;
        parts[i] = record.substr(0, dollar);
        record = dollar == std::string_view::npos ? std::string_view() : record.substr(dollar + 1);
    }
    if (parts[0] != kScheme)
        return false;
    int iterations = 0;
    const auto [end, ec] = std::from_chars(parts[1].data(), parts[1].data() + parts[1].size(), iterations);
    if (ec != std::errc() || end != parts[1].data() + parts[1].size() || iterations < kMinIterations
        || iterations > kMaxIterations)
        return false;
    std::vector<unsigned char> salt;
    std::vector<unsigned char> expected;
    // Any non-empty salt is accepted, but the hash must be exactly 32 bytes so the comparison
    // below reads only valid bytes.
    if (!FromHex(parts[2], salt) || !FromHex(parts[3], expected) || salt.empty()
        || expected.size() != kHashBytes)
        return false;
    std::array<unsigned char, kHashBytes> actual{};
    if (!Derive(password, salt.data(), salt.size(), iterations, actual.data(), actual.size()))
        return false;
    return CRYPTO_memcmp(actual.data(), expected.data(), kHashBytes) == 0;
}

}  // namespace tulgo::site
