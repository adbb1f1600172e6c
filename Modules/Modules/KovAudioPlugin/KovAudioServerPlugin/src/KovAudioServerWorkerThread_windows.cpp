#include <windows.h>
// (windows.h first)
#include <process.h>

#include <cstdint>
#include <utility>

#include "KovAudioServerThreadName.h"
#include "KovAudioServerWorkerThread.h"

// A native thread, not std::thread: the statically linked MinGW thread
// library can lose a worker that has ended, so that its join waits forever
// or fails. A thread handle stays valid until closed, so the wait on it
// returns whenever the thread ended.
struct KovAudioSvrWorkerThreadEntry {
    // noexcept: a body that throws ends the process, as it does on a std::thread.
    static unsigned __stdcall Run(void* arg) noexcept
    {
        auto* self = static_cast<KovAudioSvrWorkerThread*>(arg);
        KovAudioSvrSetCurrentThreadName(self->m_name.text);
        self->m_body();
        return 0;
    }
};

KovAudioSvrWorkerThread::~KovAudioSvrWorkerThread()
{
    Join();
}

bool KovAudioSvrWorkerThread::Start(const KovAudioSvrWorkerName& name, std::function<void()> body)
{
    if (m_native != nullptr || !body) {
        return false;
    }
    m_name = name;
    m_body = std::move(body);
    // _beginthreadex, not CreateThread: the body uses the C runtime.
    const uintptr_t handle = _beginthreadex(nullptr, 0, &KovAudioSvrWorkerThreadEntry::Run, this, 0, nullptr);
    if (handle == 0) {
        m_body = nullptr;
        return false;
    }
    m_native = reinterpret_cast<void*>(handle);
    return true;
}

void KovAudioSvrWorkerThread::Join()
{
    if (m_native == nullptr) {
        return;
    }
    WaitForSingleObject(m_native, INFINITE);
    CloseHandle(m_native);
    m_native = nullptr;
    m_body = nullptr;
}
