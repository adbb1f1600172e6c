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

#include "DaxWaveHostControl.h"
#include "KovShmRegion.h"
#include "KovWaveResult.h"
#include "RingBridgeTestChild.h"

namespace {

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
    return kovtest::ChildRace(sid, round);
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
        return DaxWaveSetNamespace(argv[2]) == 0 ? kovtest::ChildExchange(std::atoi(argv[3])) : 2;
    }
    if (argc == 6 && std::strcmp(argv[1], "race") == 0) {
        return DaxWaveSetNamespace(argv[2]) == 0 ? Race(std::atoi(argv[3]), std::atoi(argv[4]), argv[5]) : 2;
    }
    if (argc == 4 && std::strcmp(argv[1], "attach") == 0) {
        return Attach(argv[2], static_cast<std::size_t>(std::strtoul(argv[3], nullptr, 10)));
    }
    return 1;
}
