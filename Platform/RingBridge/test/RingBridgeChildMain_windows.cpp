// RingBridgeTestChild: the second process of the Windows ring tests.
//   exchange <namespace> <session>          the device side of a two-way exchange
//   race <namespace> <session> <round> <event>
//                                           opens the round's rings as soon as the
//                                           named event is set, writes a marker to each
//   attach <object> <size>                  opens an existing region, finds "ring" at
//                                           its start and answers "back" at offset 4096
// Exit code 0: everything as expected; anything else names the step that failed.
#include <windows.h>

#include <chrono>
#include <cstdlib>
#include <cstring>
#include <string>
#include <thread>

#include "DaxWaveHostControl.h"
#include "KovShmRegion.h"
#include "KovWaveResult.h"
#include "RingBridgeTestChild.h"

namespace {

using Clock = std::chrono::steady_clock;
using kovtest::ChildPatternByte;
using kovtest::kChildExchangeBytes;

// The speaker plays pattern 1, the microphone must receive pattern 2.
int Exchange(int sid)
{
    static unsigned char buf[4096];
    const auto deadline = Clock::now() + kovtest::kChildLimit;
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
            buf[i] = ChildPatternByte(sent + i, 1);
        }
        unsigned written = 0;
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

int Race(int sid, int round, const char* eventName)
{
    HANDLE start = OpenEventA(SYNCHRONIZE, FALSE, eventName);
    if (start == nullptr) {
        return 20;
    }
    const DWORD limit = static_cast<DWORD>(std::chrono::milliseconds(kovtest::kChildLimit).count());
    const bool started = WaitForSingleObject(start, limit) == WAIT_OBJECT_0;
    CloseHandle(start);
    if (!started) {
        return 20;
    }
    for (int k = 0; k < kovtest::kChildRaceNames; ++k) {
        void* h = nullptr;
        if (DaxWaveDeviceOpen(sid, kovtest::ChildRaceName(round, k).c_str(), &h) != 0) {
            return 21;
        }
        const unsigned marker = static_cast<unsigned>(round * 100 + k);
        unsigned written = 0;
        if (DaxWaveDeviceWrite(h, &marker, sizeof marker, &written) != 0 || written != sizeof marker) {
            return 22;
        }
    }
    return 0;
}

int Attach(const char* object, std::size_t size)
{
    KovShmRegion* region = nullptr;
    bool created = true;
    if (KovShmRegion::Open(object, size, &region, &created) != kKovWaveOk || created) {
        return 30;
    }
    auto* bytes = static_cast<unsigned char*>(region->Data());
    if (region->Size() != size || size < 4100 || std::memcmp(bytes, "ring", 4) != 0) {
        return 31;
    }
    std::memcpy(bytes + 4096, "back", 4);
    delete region;
    return 0;
}

}  // namespace

int main(int argc, char** argv)
{
    if (argc == 4 && std::strcmp(argv[1], "exchange") == 0) {
        return DaxWaveSetNamespace(argv[2]) == 0 ? Exchange(std::atoi(argv[3])) : 2;
    }
    if (argc == 6 && std::strcmp(argv[1], "race") == 0) {
        return DaxWaveSetNamespace(argv[2]) == 0 ? Race(std::atoi(argv[3]), std::atoi(argv[4]), argv[5]) : 2;
    }
    if (argc == 4 && std::strcmp(argv[1], "attach") == 0) {
        return Attach(argv[2], static_cast<std::size_t>(std::strtoul(argv[3], nullptr, 10)));
    }
    return 1;
}
