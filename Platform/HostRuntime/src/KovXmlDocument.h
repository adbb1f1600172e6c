// The parsed policy document behind KovXml (private to the host runtime).
#ifndef KOV_XML_DOCUMENT_H
#define KOV_XML_DOCUMENT_H

#include <tinyxml2.h>

class KovXmlDocument {
public:
    // Whitespace is preserved so that " 5" stays " 5" and is refused as a number.
    tinyxml2::XMLDocument m_doc{true, tinyxml2::PRESERVE_WHITESPACE};
};

#endif  // KOV_XML_DOCUMENT_H
