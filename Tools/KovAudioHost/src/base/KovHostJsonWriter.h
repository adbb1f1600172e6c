// A small writer of nested JSON for the report (objects, arrays, numbers,
// strings). Indented two spaces per level.
#ifndef KOV_HOST_JSON_WRITER_H
#define KOV_HOST_JSON_WRITER_H

#include <cstdint>
#include <string>
#include <vector>

class KovHostJsonWriter {
public:
    void BeginObject();
    void EndObject();
    void BeginArray();
    void EndArray();
    // Inside an object: the key of the next value.
    KovHostJsonWriter& Key(const char* key);

    void String(const std::string& value);
    void Int(int64_t value);
    // Finite values with the given decimals; non-finite values as null.
    void Double(double value, int decimals = 3);
    void Bool(bool value);
    void Null();

    const std::string& Text() const { return m_text; }

private:
    void BeforeValue();
    void Indent();
    void AppendEscaped(const std::string& text);

    std::string m_text;
    std::vector<bool> m_first;  // per open container: no member written yet
    bool m_afterKey = false;
};

#endif  // KOV_HOST_JSON_WRITER_H
