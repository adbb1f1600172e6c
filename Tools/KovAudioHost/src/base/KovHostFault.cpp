/*
 * Parses a comma-separated list of fault items into one setting per direction, and inverts one
 * byte of a packet for the damage kind. KovHostParseFault resets the result, then ParseOne fills
 * the play or the mic pair for each item, so a later item for the same direction replaces an
 * earlier one.
 */
#include "KovHostFault.h"

#include <cerrno>
#include <cstdlib>
#include <sstream>

namespace {

int ParseOne(const std::string& item, KovHostFault* out, std::string* error)
{
    const size_t colon = item.find(':');
    const std::string name = item.substr(0, colon);
    const std::string number = colon == std::string::npos ? std::string() : item.substr(colon + 1);
    char* end = nullptr;
    errno = 0;
    const unsigned long long n = number.empty() ? 0 : std::strtoull(number.c_str(), &end, 10);
    // The empty test comes first because end is still null when strtoull was not called. The minus
    // sign is tested because strtoull accepts it and would turn -1 into the largest value.
    if (number.empty() || errno != 0 || *end != '\0' || number[0] == '-') {
        *error = "fault '" + item + "': a packet number is needed (play-drop:N)";
        return -1;
    }
    const bool play = name == "play-drop" || name == "play-damage";
    const bool mic = name == "mic-drop" || name == "mic-damage";
    if (!play && !mic) {
        *error = "fault '" + item + "': play-drop, play-damage, mic-drop or mic-damage";
        return -1;
    }
    const KovHostFaultKind kind =
        name.find("drop") != std::string::npos ? KovHostFaultKind::Drop : KovHostFaultKind::Damage;
    if (play) {
        out->play = kind;
        out->playPacket = n;
    } else {
        out->mic = kind;
        out->micPacket = n;
    }
    return 0;
}

}  // namespace

int KovHostParseFault(const char* text, KovHostFault* out, std::string* error)
{
    *out = KovHostFault();
    if (text == nullptr || *text == '\0') {
        return 0;
    }
    std::stringstream list(text);
    std::string item;
    // A trailing comma adds no item, but an empty item between two commas reaches ParseOne and
    // fails.
    while (std::getline(list, item, ',')) {
        if (ParseOne(item, out, error) != 0) {
            return -1;
        }
    }
    return 0;
}

void KovHostDamagePacket(unsigned char* codecData, size_t bytes)
{
    if (codecData != nullptr && bytes > 0) {
        // XOR with 0xff changes the byte whatever it held; of 5 bytes it hits index 2, of 1 byte
        // index 0.
        codecData[bytes / 2] ^= 0xff;
    }
}
