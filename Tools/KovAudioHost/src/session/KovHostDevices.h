// The device side of one session's virtual audio devices, as an application
// sees them: a speaker it plays into and a microphone it records from.
// Two back-ends: the wave rings (ringbridge64 device side) and the device
// library (device mode).
#ifndef KOV_HOST_DEVICES_H
#define KOV_HOST_DEVICES_H

#include <memory>

class KovHostDevices {
public:
    virtual ~KovHostDevices() = default;
    // Attaches to the session's devices. 0 or a nonzero library code.
    virtual int Open(int sessionId) = 0;
    // Appends played PCM; *written = bytes taken.
    virtual int Play(const void* pcm, unsigned len, unsigned* written) = 0;
    // An application opens (true) or closes (false) the recording device.
    virtual int SetCapture(bool open) = 0;
    // Takes up to cap bytes of recorded PCM; *got = bytes taken.
    virtual int Record(void* buf, unsigned cap, unsigned* got) = 0;
    virtual const char* Name() const = 0;
};

// "MixerPlayDevice" and "MixerRecordDevice" through the ring device side.
std::unique_ptr<KovHostDevices> KovHostCreateRingDevices();
// KovAuidoServerDevicePlay / KovAuidoServerDeviceTakeRecorded (one per process).
std::unique_ptr<KovHostDevices> KovHostCreateDriverDevices();

#endif  // KOV_HOST_DEVICES_H
