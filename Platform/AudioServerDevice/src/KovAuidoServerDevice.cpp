#include "KovAuidoServerDevice.h"

#include <algorithm>
#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <mutex>

#include "KovByteFifo.h"

namespace {

// Each queue holds about 5 s of 48 kHz stereo 16-bit PCM; a full queue stores
// what fits and drops the rest, it never overwrites.
constexpr std::size_t kKovDeviceQueueCap = 1u << 20;
constexpr int kKovDeviceFail = -10000;

// The library's whole state; every field is guarded by mutex, every export
// takes it for the whole call (the play thread and the host's thread meet here).
struct KovDeviceState {
    std::mutex mutex;
    bool modeKnown = false;  // false until the environment was read or the mode set
    int mode = 0;
    AudioSvrCfgInfo cfg = kAudioSvrCfgDefaults;
    KovAuidoServerDeviceCounters counters{};
    KovByteFifo played{kKovDeviceQueueCap};
    KovByteFifo recorded{kKovDeviceQueueCap};
};

KovDeviceState& State()
{
    static KovDeviceState state;
    return state;
}

// Called with the mutex held; the environment is read at most once.
int CurrentMode(KovDeviceState& state)
{
    if (!state.modeKnown) {
        const char* env = std::getenv("KOV_AUDIO_DEVICE_MODE");
        state.mode = (env != nullptr && std::strcmp(env, "1") == 0) ? 1 : 0;
        state.modeKnown = true;
    }
    return state.mode;
}

}  // namespace

extern "C" {

int KovAuidoServerDeviceLoad(KovContext* /*ctx*/, bool* driverMode)
{
    KovDeviceState& state = State();
    std::lock_guard<std::mutex> lock(state.mutex);
    ++state.counters.loads;
    const int mode = CurrentMode(state);
    // The flag is read without a lock by every running session of the
    // process: store only a change, so that loads of further sessions in the
    // same mode never write under the feet of running workers.
    if (driverMode != nullptr && *driverMode != (mode != 0)) {
        *driverMode = mode != 0;
    }
    return 0;
}

int KovAuidoServerDeviceUnLoad(KovContext* /*ctx*/)
{
    KovDeviceState& state = State();
    std::lock_guard<std::mutex> lock(state.mutex);
    ++state.counters.unloads;
    return 0;
}

int KovAuidoServerDeviceInitLumCfg(AudioSvrCfgInfo* info)
{
    KovDeviceState& state = State();
    std::lock_guard<std::mutex> lock(state.mutex);
    ++state.counters.initLumCfgs;
    if (info == nullptr) {
        return kKovDeviceFail;
    }
    std::memcpy(info, &state.cfg, sizeof(AudioSvrCfgInfo));
    return 0;
}

int KovAuidoServerDeviceAudioServerConnect(KovContext* /*ctx*/)
{
    KovDeviceState& state = State();
    std::lock_guard<std::mutex> lock(state.mutex);
    ++state.counters.connects;
    return 0;
}

int KovAuidoServerDeviceAudioServerDisConnect(KovContext* /*ctx*/)
{
    KovDeviceState& state = State();
    std::lock_guard<std::mutex> lock(state.mutex);
    ++state.counters.disconnects;
    return 0;
}

// Hands out min(queued, one packet, cap) bytes: a short tail at the end of the
// queue goes out as it is rather than waiting for bytes that may never come.
int KovAuidoServerDeviceGetDriverData(void* buf, int cap, int* len)
{
    KovDeviceState& state = State();
    std::lock_guard<std::mutex> lock(state.mutex);
    ++state.counters.getDriverDataCalls;
    if (len == nullptr) {
        return kKovDeviceFail;
    }
    *len = 0;
    if (buf == nullptr || cap < 0) {
        return kKovDeviceFail;
    }
    const std::int64_t packet = KovAudioSvrPlayPacketBytesExact(state.cfg);
    const std::int64_t want = std::min<std::int64_t>({packet, cap, static_cast<std::int64_t>(state.played.Size())});
    if (want > 0) {
        *len = static_cast<int>(state.played.Pop(buf, static_cast<std::size_t>(want)));
    }
    return 0;
}

int KovAuidoServerDeviceAudioRecordData(const void* pcm, unsigned size)
{
    KovDeviceState& state = State();
    std::lock_guard<std::mutex> lock(state.mutex);
    ++state.counters.recordDataCalls;
    if (pcm == nullptr) {
        return size == 0 ? 0 : kKovDeviceFail;
    }
    // recordedBytes counts every byte handed in; what a full queue cannot hold is dropped.
    state.counters.recordedBytes += size;
    state.recorded.Push(pcm, size);
    return 0;
}

void KovAuidoServerDeviceSetDriverMode(int mode)
{
    KovDeviceState& state = State();
    std::lock_guard<std::mutex> lock(state.mutex);
    state.mode = mode;
    state.modeKnown = true;
}

void KovAuidoServerDeviceSetCfg(const AudioSvrCfgInfo* info)
{
    KovDeviceState& state = State();
    std::lock_guard<std::mutex> lock(state.mutex);
    state.cfg = info != nullptr ? *info : kAudioSvrCfgDefaults;
}

int KovAuidoServerDevicePlay(const void* pcm, int len)
{
    if (len < 0 || (pcm == nullptr && len > 0)) {
        return kKovDeviceFail;
    }
    KovDeviceState& state = State();
    std::lock_guard<std::mutex> lock(state.mutex);
    return static_cast<int>(state.played.Push(pcm, static_cast<std::size_t>(len)));
}

int KovAuidoServerDeviceTakeRecorded(void* buf, unsigned cap, unsigned* got)
{
    if (got == nullptr) {
        return kKovDeviceFail;
    }
    *got = 0;
    if (buf == nullptr) {
        return cap == 0 ? 0 : kKovDeviceFail;
    }
    KovDeviceState& state = State();
    std::lock_guard<std::mutex> lock(state.mutex);
    *got = static_cast<unsigned>(state.recorded.Pop(buf, cap));
    return 0;
}

void KovAuidoServerDeviceGetCounters(KovAuidoServerDeviceCounters* out)
{
    if (out == nullptr) {
        return;
    }
    KovDeviceState& state = State();
    std::lock_guard<std::mutex> lock(state.mutex);
    *out = state.counters;
}

void KovAuidoServerDeviceReset(void)
{
    KovDeviceState& state = State();
    std::lock_guard<std::mutex> lock(state.mutex);
    state.counters = KovAuidoServerDeviceCounters{};
    state.played.Clear();
    state.recorded.Clear();
}

}  // extern "C"
