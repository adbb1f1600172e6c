// The process-wide store of the published session policy document.
#ifndef KOV_POLICY_STORE_H
#define KOV_POLICY_STORE_H

#include <mutex>
#include <string>

class KovPolicyStore {
public:
    static KovPolicyStore& Instance();

    // Stores a copy of xml; null withdraws the document. Any thread.
    // 0, or -9999 when the copy cannot be made (the document is then withdrawn).
    int Publish(const char* xml) noexcept;
    // Copies the published text into out. False when none is published or the
    // copy cannot be made. Any thread.
    bool Copy(std::string& out) const noexcept;

private:
    KovPolicyStore() = default;

    mutable std::mutex m_mutex;  // guards m_published and m_text
    bool m_published = false;
    std::string m_text;
};

#endif  // KOV_POLICY_STORE_H
