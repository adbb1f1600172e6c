/*
 * Puts two ways of moving PCM behind one interface, so a caller need not know which it holds. The
 * ring back-end opens a play and a record handle per session and passes them to each call; the
 * driver back-end keeps no state and calls process-wide functions. The factories at the end hand
 * the caller ownership.
 */
#include "KovHostDevices.h"

#include "DaxWaveHostControl.h"
#include "KovAuidoServerDevice.h"

namespace {

class KovHostRingDevices : public KovHostDevices {
public:
    int Open(int sessionId) override
    {
        const int rc = DaxWaveDeviceOpen(sessionId, "MixerPlayDevice", &m_play);
        // The record device is opened only after the play device succeeded, so the code returned
        // is that of the first failure.
        return rc != 0 ? rc : DaxWaveDeviceOpen(sessionId, "MixerRecordDevice", &m_record);
    }
    int Play(const void* pcm, unsigned len, unsigned* written) override
    {
        return DaxWaveDeviceWrite(m_play, pcm, len, written);
    }
    int SetCapture(bool open) override { return DaxWaveDeviceSetCapture(m_record, open ? 1 : 0); }
    int Record(void* buf, unsigned cap, unsigned* got) override { return DaxWaveDeviceRead(m_record, buf, cap, got); }
    const char* Name() const override { return "ring"; }

private:
    void* m_play = nullptr;  // handles are never closed; DaxWaveRemove ends them
    void* m_record = nullptr;
};

class KovHostDriverDevices : public KovHostDevices {
public:
    int Open(int /*sessionId*/) override { return 0; }
    int Play(const void* pcm, unsigned len, unsigned* written) override
    {
        // One signed result is split in two: 640 gives *written = 640 and returns 0, while -1
        // gives *written = 0 and returns -1.
        const int n = KovAuidoServerDevicePlay(pcm, static_cast<int>(len));
        *written = n > 0 ? static_cast<unsigned>(n) : 0;
        return n < 0 ? n : 0;
    }
    // The device library has no capture switch: recorded PCM is always kept.
    int SetCapture(bool /*open*/) override { return 0; }
    int Record(void* buf, unsigned cap, unsigned* got) override
    {
        return KovAuidoServerDeviceTakeRecorded(buf, cap, got);
    }
    const char* Name() const override { return "device"; }
};

}  // namespace

std::unique_ptr<KovHostDevices> KovHostCreateRingDevices()
{
    return std::unique_ptr<KovHostDevices>(new KovHostRingDevices());
}

std::unique_ptr<KovHostDevices> KovHostCreateDriverDevices()
{
    return std::unique_ptr<KovHostDevices>(new KovHostDriverDevices());
}
