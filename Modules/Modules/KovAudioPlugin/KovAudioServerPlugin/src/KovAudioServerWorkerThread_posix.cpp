/*
 * Runs the body on a std::thread held by pointer: Start stores the name and body, the entry reads
 * them through the owner's address, and Join waits before dropping the thread and the body.
 */
#include "KovAudioServerWorkerThread.h"

#include <exception>
#include <thread>
#include <utility>

#include "KovAudioServerThreadName.h"

struct KovAudioSvrWorkerThreadEntry {
    static void Run(KovAudioSvrWorkerThread* self)
    {
        KovAudioSvrSetCurrentThreadName(self->m_name.text);
        self->m_body();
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
    // Stored before the thread is created, because it may read them before the constructor
    // returns.
    m_name = name;
    m_body = std::move(body);
    try {
        m_native = new std::thread(&KovAudioSvrWorkerThreadEntry::Run, this);
    } catch (const std::exception&) {
        m_native = nullptr;
        m_body = nullptr;
        return false;
    }
    return true;
}

void KovAudioSvrWorkerThread::Join()
{
    auto* thread = static_cast<std::thread*>(m_native);
    if (thread == nullptr) {
        return;
    }
    if (thread->joinable()) {
        thread->join();
    }
    // Destroying a std::thread that is still joinable ends the process, so the join comes first.
    delete thread;
    m_native = nullptr;
    m_body = nullptr;
}
