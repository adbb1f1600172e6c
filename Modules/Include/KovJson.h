// Flat JSON objects of integers and their compact text writer. Write-only.
#ifndef KOV_JSON_H
#define KOV_JSON_H

#include <map>
#include <string>

namespace KovJson {

// One member value, held in its JSON text form.
class Element {
public:
    Element() = default;
    Element(const Element&) = default;
    Element& operator=(const Element&) = default;
    virtual ~Element() = default;

    Element& operator=(int v)
    {
        text = std::to_string(v);
        return *this;
    }

    const std::string& Text() const { return text; }

private:
    std::string text;
};

// One object; members ordered by byte-wise (unsigned) key comparison, which is
// what std::string's ordering is.
class Value {
public:
    Value() = default;
    virtual ~Value() = default;

    Element& operator[](const std::string& key) { return members[key]; }

    const std::map<std::string, Element>& Members() const { return members; }

private:
    std::map<std::string, Element> members;
};

class Writer {
public:
    // {"key":value,...} with no white space; keys written byte for byte.
    std::string ToString(const Value& value) const
    {
        std::string out = "{";
        for (const auto& member : value.Members()) {
            out += '"';
            out += member.first;
            out += "\":";
            out += member.second.Text();
            out += ',';
        }
        if (out.size() > 1) {
            out.pop_back();
        }
        out += '}';
        return out;
    }
};

}  // namespace KovJson

#endif  // KOV_JSON_H
