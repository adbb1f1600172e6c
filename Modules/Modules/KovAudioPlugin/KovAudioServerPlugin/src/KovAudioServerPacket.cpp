/*
 * Writes the fixed 13-byte header of an audio packet byte by byte in little-endian order, so that
 * the host's byte order and alignment do not matter.
 */
#include "KovAudioServerPacket.h"

namespace {

void PutLe16(char* p, uint16_t v)
{
    p[0] = static_cast<char>(v & 0xFF);
    p[1] = static_cast<char>(v >> 8);
}

void PutLe32(char* p, uint32_t v)
{
    for (int i = 0; i < 4; ++i) {
        p[i] = static_cast<char>((v >> (8 * i)) & 0xFF);
    }
}

}  // namespace

void KovAudioSvrWritePacketHeader(char* packet, uint16_t marker)
{
    PutLe16(packet, marker);
    packet[2] = 1;
    PutLe16(packet + 3, 0x0102);
    // 48000 is 0xBB80, which gives the bytes 80 BB 00 00.
    PutLe32(packet + 5, 48000);
    PutLe32(packet + 9, 512);
}
