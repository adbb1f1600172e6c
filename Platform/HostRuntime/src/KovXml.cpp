#include "KovXml.h"

#include <charconv>
#include <cstdint>
#include <cstring>
#include <memory>
#include <string>
#include <system_error>

#include "KovPolicyStore.h"
#include "KovXmlDocument.h"

namespace {

// A whole decimal int32: optional '+' or '-', then one or more ASCII digits,
// nothing else, within range.
bool KovParseInt32(const char* text, int& value)
{
    const std::size_t len = std::strlen(text);
    const std::size_t digitsAt = (len > 0 && (text[0] == '+' || text[0] == '-')) ? 1 : 0;
    if (digitsAt == len) {
        return false;
    }
    for (std::size_t i = digitsAt; i < len; ++i) {
        if (text[i] < '0' || text[i] > '9') {
            return false;
        }
    }
    // from_chars takes '-' but not '+'.
    const char* begin = text[0] == '+' ? text + 1 : text;
    const char* end = text + len;
    std::int32_t parsed = 0;
    const auto result = std::from_chars(begin, end, parsed);
    if (result.ec != std::errc() || result.ptr != end) {
        return false;
    }
    value = parsed;
    return true;
}

}  // namespace

KovXml::KovXml() : m_doc(nullptr) {}

KovXml::~KovXml()
{
    delete m_doc;
}

bool KovXml::LoadPolicyShareMemory(int /*which*/)
{
    // A reader answers from its last load only: a failed load forgets the old one.
    delete m_doc;
    m_doc = nullptr;
    try {
        std::string text;
        if (!KovPolicyStore::Instance().Copy(text)) {
            return false;
        }
        auto doc = std::make_unique<KovXmlDocument>();
        if (doc->m_doc.Parse(text.data(), text.size()) != tinyxml2::XML_SUCCESS ||
            doc->m_doc.RootElement() == nullptr) {
            return false;
        }
        m_doc = doc.release();
        return true;
    } catch (...) {
        return false;
    }
}

bool KovXml::GetXmlContent(const char* key, int& value)
{
    if (key == nullptr || key[0] == '\0' || m_doc == nullptr) {
        return false;
    }
    const tinyxml2::XMLElement* root = m_doc->m_doc.RootElement();
    const tinyxml2::XMLElement* element = root != nullptr ? root->FirstChildElement(key) : nullptr;
    if (element == nullptr) {
        return false;
    }
    // The element holds exactly one text node: no nested elements, comments or mixed content.
    const tinyxml2::XMLNode* child = element->FirstChild();
    if (child == nullptr || child != element->LastChild() || child->ToText() == nullptr) {
        return false;
    }
    return KovParseInt32(child->Value(), value);
}
