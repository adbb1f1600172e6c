/*
 * Holds one policy text for the process behind a mutex; KovPolicyPublish replaces or withdraws it,
 * and Copy hands readers their own snapshot.
 */
#include "KovPolicyStore.h"

#include "KovXml.h"

KovPolicyStore& KovPolicyStore::Instance()
{
    static KovPolicyStore store;
    return store;
}

int KovPolicyStore::Publish(const char* xml) noexcept
{
    std::lock_guard<std::mutex> lock(m_mutex);
    // Withdrawn before the copy, so a failed assign leaves no document rather than a stale one.
    m_published = false;
    m_text.clear();
    if (xml == nullptr) {
        return 0;
    }
    try {
        m_text.assign(xml);
    } catch (...) {
        return -9999;
    }
    m_published = true;
    return 0;
}

bool KovPolicyStore::Copy(std::string& out) const noexcept
{
    std::lock_guard<std::mutex> lock(m_mutex);
    // The flag, not the text, decides: a published empty string still copies out as true.
    if (!m_published) {
        return false;
    }
    try {
        out = m_text;
    } catch (...) {
        return false;
    }
    return true;
}

extern "C" int KovPolicyPublish(const char* xml)
{
    return KovPolicyStore::Instance().Publish(xml);
}
