/*
 * Builds the JSON text by appending to one string, with a stack of flags whose depth is the
 * nesting level. Each value first goes through BeforeValue, which places the comma and line break
 * unless a key has just done so. Every End call pops the flag its Begin call pushed, so the two
 * must pair.
 */
#include "KovHostJsonWriter.h"

#include <cmath>
#include <cstdio>

void KovHostJsonWriter::Indent()
{
    m_text += '\n';
    m_text.append(m_first.size() * 2, ' ');
}

void KovHostJsonWriter::BeforeValue()
{
    // Key already wrote the separator and the indent, so its value follows on the same line.
    if (m_afterKey) {
        m_afterKey = false;
        return;
    }
    if (!m_first.empty()) {
        if (!m_first.back()) {
            m_text += ',';
        }
        m_first.back() = false;
        Indent();
    }
}

void KovHostJsonWriter::BeginObject()
{
    BeforeValue();
    m_text += '{';
    m_first.push_back(true);
}

void KovHostJsonWriter::EndObject()
{
    const bool empty = m_first.back();
    m_first.pop_back();
    // An empty container stays on one line as {} or [].
    if (!empty) {
        Indent();
    }
    m_text += '}';
}

void KovHostJsonWriter::BeginArray()
{
    BeforeValue();
    m_text += '[';
    m_first.push_back(true);
}

void KovHostJsonWriter::EndArray()
{
    // Closes as an object would, then swaps the brace just written for a bracket.
    EndObject();
    m_text.back() = ']';
}

KovHostJsonWriter& KovHostJsonWriter::Key(const char* key)
{
    BeforeValue();
    AppendEscaped(key);
    m_text += ": ";
    m_afterKey = true;
    return *this;
}

void KovHostJsonWriter::String(const std::string& value)
{
    BeforeValue();
    AppendEscaped(value);
}

void KovHostJsonWriter::Int(int64_t value)
{
    BeforeValue();
    m_text += std::to_string(value);
}

void KovHostJsonWriter::Double(double value, int decimals)
{
    // JSON has no NaN or infinity. Null calls BeforeValue itself, so this must return before the
    // call below.
    if (!std::isfinite(value)) {
        Null();
        return;
    }
    BeforeValue();
    char buf[64];
    std::snprintf(buf, sizeof buf, "%.*f", decimals, value);
    m_text += buf;
}

void KovHostJsonWriter::Bool(bool value)
{
    BeforeValue();
    m_text += value ? "true" : "false";
}

void KovHostJsonWriter::Null()
{
    BeforeValue();
    m_text += "null";
}

void KovHostJsonWriter::AppendEscaped(const std::string& text)
{
    m_text += '"';
    for (const char ch : text) {
        // Unsigned, so that UTF-8 bytes from 0x80 up are not negative and taken for control
        // characters below 0x20.
        const unsigned char c = static_cast<unsigned char>(ch);
        if (c == '"' || c == '\\') {
            m_text += '\\';
            m_text += ch;
        } else if (c < 0x20) {
            char buf[8];
            std::snprintf(buf, sizeof buf, "\\u%04x", c);
            m_text += buf;
        } else {
            m_text += ch;
        }
    }
    m_text += '"';
}
