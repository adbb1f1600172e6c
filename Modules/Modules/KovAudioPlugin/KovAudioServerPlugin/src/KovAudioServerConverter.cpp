/*
 * Wraps one handle of the resample library together with the output buffer it converts into. Open
 * acquires both or neither, Convert overwrites the buffer at each call, and the destructor
 * releases what is held.
 */
#include "KovAudioServerConverter.h"

#include <new>

#include "KovAudioServerPacket.h"
#include "KovLogger.h"

KovAudioSvrConverter::~KovAudioSvrConverter()
{
    if (m_handle != nullptr) {
        KovAudioResampleClose(m_handle);
    }
    delete[] m_out;
}

KovAudioSvrConverter::OpenResult KovAudioSvrConverter::Open(const ResampleParam& param)
{
    if (KovAudioResampleInit(&param, &m_handle) != 0) {
        m_handle = nullptr;
        return kInitFailed;
    }
    m_out = new (std::nothrow) char[kKovRsBufSize];
    if (m_out == nullptr) {
        // The handle is closed again because Ready() looks only at the handle: left open, it would
        // promise a buffer that does not exist.
        KovAudioResampleClose(m_handle);
        m_handle = nullptr;
        return kNoBuffer;
    }
    return kOpened;
}

int KovAudioSvrConverter::Convert(const char* in, int inLen, int* outLen)
{
    return KovAudioResampleConvert(m_handle, in, inLen, m_out, outLen);
}

void KovAudioSvrConverter::LogOpenFailure(const char* file, int line, const char* function, OpenResult result)
{
    if (result == kOpened) {
        return;
    }
    KovLogger::GetInstance().Log(file, line, function, " ", "", kKovLogError, "%s",
                                 result == kInitFailed ? "KovAudioResampleInit failed" : "new m_rsBuf failed");
}
