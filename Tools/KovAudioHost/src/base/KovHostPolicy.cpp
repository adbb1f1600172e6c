/*
 * Turns an XML policy document into three on/off switches plus warnings about what could not be
 * used. KovHostLoadPolicyFile checks and reads the file and hands its text to KovHostParsePolicy,
 * which looks up each child of the root in kKeys and converts its text. Only a document that does
 * not parse or has no root fails; odd keys and values just add a warning and leave the switch as
 * it was. Results are gathered in a local policy and moved to *out last, so a failure leaves *out
 * untouched.
 */
#include "KovHostPolicy.h"

#include <tinyxml2.h>

#include <charconv>
#include <cstdint>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <set>

namespace {

constexpr std::uintmax_t kMaxPolicyBytes = 64 * 1024;

const char kDefaultText[] = "<Policy><AudioEnable>1</AudioEnable><AudioPlayEnable>1</AudioPlayEnable>"
                            "<AudioRecordEnable>1</AudioRecordEnable></Policy>";

// Ties an element name to the member it sets. The parser works from the kKeys table alone, so
// another integer switch needs a new row there and a field in KovHostPolicy.
struct Key {
    const char* name;
    int KovHostPolicy::*field;
};

const Key kKeys[] = {
    {"AudioEnable", &KovHostPolicy::audioEnable},
    {"AudioPlayEnable", &KovHostPolicy::playEnable},
    {"AudioRecordEnable", &KovHostPolicy::recordEnable},
};

// A whole decimal int32 (optional sign, digits only), as the host reader takes it.
bool ParseInt32(const char* text, int* value)
{
    const size_t len = std::strlen(text);
    const size_t digitsAt = len > 0 && (text[0] == '+' || text[0] == '-') ? 1 : 0;
    // True for an empty text and for a lone sign: "+" has length 1 and its digits would start at
    // 1.
    if (digitsAt == len) {
        return false;
    }
    for (size_t i = digitsAt; i < len; ++i) {
        if (text[i] < '0' || text[i] > '9') {
            return false;
        }
    }
    // std::from_chars takes a leading minus but not a plus, so a plus is stepped over. The loop
    // above has already refused a second sign, as in "+-5".
    const char* begin = text[0] == '+' ? text + 1 : text;
    int32_t parsed = 0;
    const auto r = std::from_chars(begin, text + len, parsed);
    // Catches values outside int32: 2147483648 is refused although it is all digits, while
    // -2147483648 still fits.
    if (r.ec != std::errc() || r.ptr != text + len) {
        return false;
    }
    *value = parsed;
    return true;
}

// The element's value when it holds exactly one text node that is a whole int32.
bool ReadValue(const tinyxml2::XMLElement* e, int* value)
{
    // An empty element has no child, and a comment next to the number makes a second one, so both
    // are refused.
    const tinyxml2::XMLNode* child = e->FirstChild();
    if (child == nullptr || child != e->LastChild() || child->ToText() == nullptr) {
        return false;
    }
    return ParseInt32(child->Value(), value);
}

// Folds ASCII letters only, independent of the locale. The loop stops at the end of the shorter
// string, and the last comparison is true only if both ended there. It serves the warning's hint,
// never the choice of a key.
bool SameIgnoringCase(const char* a, const char* b)
{
    for (; *a != '\0' && *b != '\0'; ++a, ++b) {
        const char x = *a >= 'A' && *a <= 'Z' ? static_cast<char>(*a - 'A' + 'a') : *a;
        const char y = *b >= 'A' && *b <= 'Z' ? static_cast<char>(*b - 'A' + 'a') : *b;
        if (x != y) {
            return false;
        }
    }
    return *a == *b;
}

}  // namespace

KovHostPolicy KovHostDefaultPolicy()
{
    KovHostPolicy p;
    p.text = kDefaultText;
    p.source = "built-in (all switches on)";
    return p;
}

int KovHostParsePolicy(const std::string& text, KovHostPolicy* out, std::string* error)
{
    // Whitespace is kept, as the host reader keeps it: " 0" is not a number there.
    tinyxml2::XMLDocument doc(true, tinyxml2::PRESERVE_WHITESPACE);
    if (doc.Parse(text.data(), text.size()) != tinyxml2::XML_SUCCESS) {
        *error = std::string(doc.ErrorName()) + " at line " + std::to_string(doc.ErrorLineNum()) + ": " +
                 (doc.ErrorStr() != nullptr ? doc.ErrorStr() : "");
        return -1;
    }
    const tinyxml2::XMLElement* root = doc.RootElement();
    if (root == nullptr) {
        *error = "no root element";
        return -1;
    }
    KovHostPolicy p;
    p.text = text;
    // The move at the end replaces the whole of *out, so the source the caller put there has to be
    // carried over first.
    p.source = out->source;
    if (std::strcmp(root->Name(), "Policy") != 0) {
        p.warnings.push_back(std::string("root element <") + root->Name() + "> is not <Policy> (read anyway)");
    }
    std::set<std::string> seen;
    // Only direct children of the root are looked at; a key nested deeper is not found.
    for (const tinyxml2::XMLElement* e = root->FirstChildElement(); e != nullptr; e = e->NextSiblingElement()) {
        const Key* key = nullptr;
        for (const Key& k : kKeys) {
            if (std::strcmp(e->Name(), k.name) == 0) {
                key = &k;
            }
        }
        const std::string line = "line " + std::to_string(e->GetLineNum()) + ": ";
        if (key == nullptr) {
            std::string hint;
            for (const Key& k : kKeys) {
                if (SameIgnoringCase(e->Name(), k.name)) {
                    hint = std::string(" (keys are case-sensitive: ") + k.name + ")";
                }
            }
            p.warnings.push_back(line + "unknown key " + e->Name() + hint + ", ignored");
            continue;
        }
        // The name is marked as seen before its value is read, so an unreadable first entry still
        // wins: "x" followed by a second entry with 0 leaves the switch at 1.
        if (!seen.insert(key->name).second) {
            p.warnings.push_back(line + key->name + " given again; the first one counts");
            continue;
        }
        int value = 0;
        if (!ReadValue(e, &value)) {
            const char* shown = e->GetText() != nullptr ? e->GetText() : "";
            p.warnings.push_back(line + key->name + " '" + shown + "' is not a whole number; the plug-in takes 1 (on)");
            continue;
        }
        // The number is stored as given, not reduced to 0 or 1; a 7 stays 7 and counts as on.
        p.*(key->field) = value;
    }
    *out = std::move(p);
    return 0;
}

int KovHostLoadPolicyFile(const std::string& path, KovHostPolicy* out, std::string* error)
{
    std::error_code ec;
    // The error_code form reports failure without throwing. It follows symbolic links, so a link
    // to a regular file passes the checks below.
    const auto status = std::filesystem::status(path, ec);
    if (ec || !std::filesystem::exists(status)) {
        *error = "policy file " + path + ": no such file";
        return -1;
    }
    if (!std::filesystem::is_regular_file(status)) {
        *error = "policy file " + path + ": not a regular file";
        return -1;
    }
    // The size is checked before the file is opened, so an oversized one is not read into memory.
    // Exactly 65536 bytes is still accepted.
    const std::uintmax_t size = std::filesystem::file_size(path, ec);
    if (ec || size > kMaxPolicyBytes) {
        *error = "policy file " + path + ": larger than 64 KiB";
        return -1;
    }
    std::ifstream in(path, std::ios::binary);
    if (!in) {
        *error = "policy file " + path + ": cannot be read";
        return -1;
    }
    const std::string text((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
    if (in.bad()) {
        *error = "policy file " + path + ": read error";
        return -1;
    }
    KovHostPolicy p;
    // Set before the parse, which copies the source from the policy it is given.
    p.source = path;
    std::string reason;
    if (KovHostParsePolicy(text, &p, &reason) != 0) {
        *error = "policy file " + path + ": " + reason;
        return -1;
    }
    *out = std::move(p);
    return 0;
}
