// Names of the shared objects. Device names and the namespace come from outside,
// so they are reduced to a bounded part of [A-Za-z0-9_-] that can neither leave
// the object namespace nor collide with another part by accident.
#ifndef KOV_WAVE_NAME_H
#define KOV_WAVE_NAME_H

#include <cstddef>
#include <string>

// At most this many bytes of a name buffer are ever read.
constexpr std::size_t kKovWaveNameRead = 256;
// Longest part an object name gets from one outside name.
constexpr std::size_t kKovWavePartMax = 64;

// Reads at most kKovWaveNameRead bytes of `raw` (stopping at a zero byte).
// A name of up to kKovWavePartMax allowed characters is kept as it is; any other
// name becomes its first characters (others replaced by '_') plus "-" and a
// 64-bit hash of all bytes read. False for a null or empty name.
bool KovWaveSanitise(const char* raw, std::string* part);

// "/<ns>.<sessionId>": the session's main object, also the prefix of its rings.
std::string KovWaveSessionObject(const std::string& nsPart, int sessionId);
// "/<ns>.<sessionId>.<device>": the ring of one device.
std::string KovWaveRingObject(const std::string& nsPart, int sessionId, const std::string& devicePart);

#endif  // KOV_WAVE_NAME_H
