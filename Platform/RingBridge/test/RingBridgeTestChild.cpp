// The child's side of the two-process ring tests, shared by the forked child
// on POSIX and the RingBridgeTestChild program on Windows.
#include "RingBridgeTestChild.h"

#include <thread>

#include "DaxWaveHostControl.h"

namespace kovtest {

// Sends the whole play stream first, then checks the whole record stream. Each failing step
// returns its own code, 10 to 15, so the parent can tell where the child stopped; 0 is success.
int ChildExchange(int sid)
{
    using Clock = std::chrono::steady_clock;
    // Static, so two threads of one process must not run this at once.
    static unsigned char buf[4096];
    const auto deadline = Clock::now() + kChildLimit;
    void* play = nullptr;
    void* rec = nullptr;
    if (DaxWaveDeviceOpen(sid, "ForkPlay", &play) != 0 || DaxWaveDeviceOpen(sid, "ForkRecord", &rec) != 0) {
        return 10;
    }
    if (DaxWaveDeviceSetCapture(rec, 1) != 0) {
        return 11;
    }
    for (unsigned sent = 0; sent < kChildExchangeBytes;) {
        const unsigned len = kChildExchangeBytes - sent < sizeof buf ? kChildExchangeBytes - sent : sizeof buf;
        for (unsigned i = 0; i < len; ++i) {
            // Computed from the stream offset, so after a partial write the next pass rebuilds the
            // chunk from the first byte not taken.
            buf[i] = ChildPatternByte(sent + i, 1);
        }
        unsigned written = 0;
        // The deadline is checked on each pass and shared by both loops, so a silent partner ends
        // in an error code instead of a hang.
        if (DaxWaveDeviceWrite(play, buf, len, &written) != 0 || Clock::now() >= deadline) {
            return 12;
        }
        sent += written;
        if (written == 0) {
            std::this_thread::yield();
        }
    }
    for (unsigned received = 0; received < kChildExchangeBytes;) {
        unsigned got = 0;
        if (DaxWaveDeviceRead(rec, buf, sizeof buf, &got) != 0 || Clock::now() >= deadline) {
            return 13;
        }
        for (unsigned i = 0; i < got; ++i) {
            if (buf[i] != ChildPatternByte(received + i, 2)) {
                return 14;
            }
        }
        received += got;
        if (got == 0) {
            std::this_thread::yield();
        }
    }
    return DaxWaveDeviceSetCapture(rec, 0) == 0 ? 0 : 15;
}

int ChildRace(int sid, int round)
{
    for (int k = 0; k < kChildRaceNames; ++k) {
        void* h = nullptr;
        if (DaxWaveDeviceOpen(sid, ChildRaceName(round, k).c_str(), &h) != 0) {
            return 21;
        }
        // Identifies round and name: round 3, name 7 gives 307. Values stay distinct while there
        // are at most 100 names per round.
        const unsigned marker = static_cast<unsigned>(round * 100 + k);
        unsigned written = 0;
        if (DaxWaveDeviceWrite(h, &marker, sizeof marker, &written) != 0 || written != sizeof marker) {
            return 22;
        }
    }
    return 0;
}

}  // namespace kovtest
