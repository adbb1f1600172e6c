// Host policy reader: the session policy document, published by the host.
#ifndef KOV_XML_H
#define KOV_XML_H

#include "KovExport.h"

class KovXmlDocument;

class KOV_HOSTRUNTIME_API KovXml {
public:
    KovXml();
    ~KovXml();
    KovXml(const KovXml&) = delete;
    KovXml& operator=(const KovXml&) = delete;

    // Takes a private copy of the published policy document and parses it.
    // False when none is published or it does not parse. The argument selects
    // the store; every value selects the one published document.
    bool LoadPolicyShareMemory(int which);
    // True and value set when key is a child element of the root whose text is
    // a whole decimal int32; false (value untouched) otherwise.
    bool GetXmlContent(const char* key, int& value);

private:
    KovXmlDocument* m_doc;  // owned; null until a load succeeded
};

extern "C" {
// Host side: publishes the policy document (copied), for example
// "<Policy><AudioEnable>1</AudioEnable></Policy>". Null withdraws it, so that
// LoadPolicyShareMemory fails. Thread-safe. Returns 0.
KOV_HOSTRUNTIME_API int KovPolicyPublish(const char* xml);
}

#endif  // KOV_XML_H
