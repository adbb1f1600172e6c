/*
 * Turns outside names into bounded name parts and joins them into object names. A part that had to
 * be altered or cut carries a hash of the bytes read, so different inputs rarely end up alike.
 */
#include "KovWaveName.h"

#include <cstdint>
#include <cstdio>
#include <cstring>
#include <utility>

namespace {

constexpr std::size_t kHashDigits = 16;
// Characters kept in front of the hash: "<kept>-<16 hex digits>" fills kKovWavePartMax.
constexpr std::size_t kHashedKeep = kKovWavePartMax - 1 - kHashDigits;

bool IsAllowed(unsigned char c)
{
    return (c >= 'A' && c <= 'Z') || (c >= 'a' && c <= 'z') || (c >= '0' && c <= '9') || c == '_' || c == '-';
}

std::uint64_t Fnv1a64(const unsigned char* bytes, std::size_t n)
{
    std::uint64_t h = 14695981039346656037ull;
    for (std::size_t i = 0; i < n; ++i) {
        h ^= bytes[i];
        h *= 1099511628211ull;
    }
    return h;
}

}  // namespace

bool KovWaveSanitise(const char* raw, std::string* part)
{
    if (raw == nullptr || part == nullptr) {
        return false;
    }
    // Bytes past the first 256 count for nothing: longer names that differ only there give the
    // same part.
    const std::size_t n = strnlen(raw, kKovWaveNameRead);
    if (n == 0) {
        return false;
    }
    const auto* bytes = reinterpret_cast<const unsigned char*>(raw);
    std::string mapped;
    mapped.reserve(n);
    bool changed = n > kKovWavePartMax;
    for (std::size_t i = 0; i < n; ++i) {
        const bool ok = IsAllowed(bytes[i]);
        changed = changed || !ok;
        mapped.push_back(ok ? static_cast<char>(bytes[i]) : '_');
    }
    if (!changed) {
        *part = std::move(mapped);
        return true;
    }
    char hash[kHashDigits + 1];
    std::snprintf(hash, sizeof hash, "%016llx", static_cast<unsigned long long>(Fnv1a64(bytes, n)));
    // A 70-character name keeps 47 characters, plus "-" and 16 digits, 64 in total. "a b" and
    // "a?b" both map to "a_b", but their hashes come from the raw bytes and differ.
    mapped.resize(n < kHashedKeep ? n : kHashedKeep);
    *part = mapped + "-" + hash;
    return true;
}

// The dot is not allowed within a part, so it separates the fields unambiguously.
std::string KovWaveSessionObject(const std::string& nsPart, int sessionId)
{
    return "/" + nsPart + "." + std::to_string(sessionId);
}

std::string KovWaveRingObject(const std::string& nsPart, int sessionId, const std::string& devicePart)
{
    return KovWaveSessionObject(nsPart, sessionId) + "." + devicePart;
}
