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
    //   Params: which, the store; every value selects the one published document.
    //   Result: true when a document was published and parses with a root element.
    //   Thread: one thread at a time per reader; readers are independent.
    //   On failure: the reader holds no document (the previous one is gone too).
    bool LoadPolicyShareMemory(int which);
    // One switch of the loaded document.
    //   Params: key, the name of a child element of the root; value, receives
    //   its text as a whole decimal int32.
    //   Result: true when there is such an element with such a text.
    //   Thread: one thread at a time per reader.
    //   On failure: value untouched.
    bool GetXmlContent(const char* key, int& value);

private:
    KovXmlDocument* m_doc;  // owned; null until a load succeeded
};

extern "C" {
// Host side: publishes the policy document, for example
// "<Policy><AudioEnable>1</AudioEnable></Policy>".
//   Params: xml, the text (copied); null withdraws it, so that
//   LoadPolicyShareMemory fails.
//   Result: 0, or -9999 when the copy cannot be allocated.
//   Thread: any thread; a reader copies either the old or the new text.
//   On failure: no document is published.
KOV_HOSTRUNTIME_API int KovPolicyPublish(const char* xml);
}

#endif  // KOV_XML_H
