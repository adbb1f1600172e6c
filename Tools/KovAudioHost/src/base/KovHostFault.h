// A test hook: one packet of either direction lost or damaged on its way, so
// that a test can see the verdict fail for the right reason. Read from the
// environment variable KOV_HOST_TEST_FAULT by the run:
//   play-drop:N    the N-th playback packet (from 0, per session) never arrives
//   play-damage:N  it arrives with one byte of its codec data inverted
//   mic-drop:N, mic-damage:N  the same for the N-th microphone packet
// Several, comma-separated; one per direction.
#ifndef KOV_HOST_FAULT_H
#define KOV_HOST_FAULT_H

#include <cstddef>
#include <cstdint>
#include <string>

constexpr char kKovHostFaultEnv[] = "KOV_HOST_TEST_FAULT";

enum class KovHostFaultKind { None, Drop, Damage };

struct KovHostFault {
    KovHostFaultKind play = KovHostFaultKind::None;
    uint64_t playPacket = 0;
    KovHostFaultKind mic = KovHostFaultKind::None;
    uint64_t micPacket = 0;
};

// Parses the variable's text (null or empty: no fault). 0, or -1 with a reason.
int KovHostParseFault(const char* text, KovHostFault* out, std::string* error);

// Damages a packet's codec data in place: the byte in its middle inverted.
void KovHostDamagePacket(unsigned char* codecData, size_t bytes);

#endif  // KOV_HOST_FAULT_H
