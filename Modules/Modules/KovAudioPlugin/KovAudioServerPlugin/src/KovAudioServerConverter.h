// The converter between a session's format and the metrics route's 16 kHz
// mono, with its kKovRsBufSize-byte output buffer: the play thread's (to
// 16 kHz mono) and the recording path's (from it) are set up alike.
//
// Threads: opened on the host thread during Init, before the thread that
// converts uses it; then used by that one thread. Closed by the destructor.
#ifndef KOV_AUDIO_SERVER_CONVERTER_H
#define KOV_AUDIO_SERVER_CONVERTER_H

#include "KovAudioResample.h"

class KovAudioSvrConverter {
public:
    enum OpenResult { kOpened = 0, kInitFailed, kNoBuffer };

    KovAudioSvrConverter() = default;
    ~KovAudioSvrConverter();
    KovAudioSvrConverter(const KovAudioSvrConverter&) = delete;
    KovAudioSvrConverter& operator=(const KovAudioSvrConverter&) = delete;

    // Once. On failure nothing stays open and Ready() is false.
    OpenResult Open(const ResampleParam& param);
    bool Ready() const { return m_handle != nullptr; }
    char* Output() const { return m_out; }
    // Converts into Output(); *outLen: in its capacity, out the bytes written.
    // The converter library's result.
    int Convert(const char* in, int inLen, int* outLen);

    // The line of a failed Open, written from the caller's source position
    // and function (see KOV_LOG_CONVERTER_OPEN).
    static void LogOpenFailure(const char* file, int line, const char* function, OpenResult result);

private:
    void* m_handle = nullptr;  // owned
    char* m_out = nullptr;     // owned; kKovRsBufSize bytes
};

#define KOV_LOG_CONVERTER_OPEN(function, result) \
    KovAudioSvrConverter::LogOpenFailure(__FILE__, __LINE__, function, result)

#endif  // KOV_AUDIO_SERVER_CONVERTER_H
