/*
 * Reads JSON by recursive descent. Parse sets a Reader at the start of the text, and Value picks
 * the kind from the first character and calls itself for members and items. The methods share the
 * position i and move it past what they accept; after a failure it can stand anywhere, so errors
 * are passed straight up and nothing is retried. Lookup by key works on the finished tree.
 */
#include "KovTestJson.h"

#include <cstdlib>

namespace {

struct Reader {
    // A reference, so the text must outlive the Reader. The position is shared by all methods.
    const std::string& s;
    size_t i = 0;

    void Space()
    {
        while (i < s.size() && (s[i] == ' ' || s[i] == '\n' || s[i] == '\r' || s[i] == '\t')) {
            ++i;
        }
    }
    // On a mismatch the position stays where it was, which lets Value try one word after another.
    bool Literal(const char* word)
    {
        const std::string w(word);
        if (s.compare(i, w.size(), w) != 0) {
            return false;
        }
        i += w.size();
        return true;
    }
    // Appends the decoded text to out, so the caller passes an empty string.
    bool String(std::string* out)
    {
        if (i >= s.size() || s[i] != '"') {
            return false;
        }
        ++i;
        while (i < s.size() && s[i] != '"') {
            // Control characters must be escaped in JSON. The cast matters where char is signed:
            // bytes of 0x80 and above, as in UTF-8 text, would be negative and refused here.
            if (static_cast<unsigned char>(s[i]) < 0x20) {
                return false;
            }
            if (s[i] == '\\') {
                if (++i >= s.size()) {
                    return false;
                }
                const char e = s[i];
                if (e == 'u') {
                    // The four digits are at i + 1 to i + 4, and all must lie inside the text.
                    if (i + 4 >= s.size()) {
                        return false;
                    }
                    *out += static_cast<char>(std::strtol(s.substr(i + 1, 4).c_str(), nullptr, 16));
                    // This stops on the last digit, and the shared step below moves past it, as it
                    // does for one-letter escapes.
                    i += 4;
                } else {
                    *out += e == 'n' ? '\n' : e == 't' ? '\t' : e;
                }
                ++i;
                continue;
            }
            *out += s[i++];
        }
        // The loop also ends when the text runs out, which means the closing quote is missing.
        if (i >= s.size()) {
            return false;
        }
        ++i;
        return true;
    }
    bool Digits()
    {
        const size_t start = i;
        while (i < s.size() && s[i] >= '0' && s[i] <= '9') {
            ++i;
        }
        // At least one digit is required, so callers refuse "-", "1." and "1e".
        return i > start;
    }
    // Strict JSON number grammar; strtod alone would accept hex, inf and nan.
    bool Number(double* out)
    {
        const size_t start = i;
        if (i < s.size() && s[i] == '-') {
            ++i;
        }
        const bool leadingZero = i < s.size() && s[i] == '0';
        // Digits runs first and moves i, so i - start is the length with the sign. "0" and "-0"
        // pass with lengths 1 and 2, while "01" and "-01" are one longer and fail.
        if (!Digits() || (leadingZero && i - start > 1 + (s[start] == '-' ? 1u : 0u))) {
            return false;
        }
        if (i < s.size() && s[i] == '.') {
            ++i;
            if (!Digits()) {
                return false;
            }
        }
        if (i < s.size() && (s[i] == 'e' || s[i] == 'E')) {
            ++i;
            if (i < s.size() && (s[i] == '+' || s[i] == '-')) {
                ++i;
            }
            if (!Digits()) {
                return false;
            }
        }
        *out = std::strtod(s.substr(start, i - start).c_str(), nullptr);
        return true;
    }
    // Fills v in place and leaves the position just behind the value. The kind is set before the
    // content is read, so a failed parse can leave a partial tree.
    bool Value(KovTestJson* v, int depth)
    {
        // The outermost value has depth 0. The limit keeps deeply nested input from exhausting the
        // call stack.
        if (depth > 64) {
            return false;
        }
        Space();
        if (i >= s.size()) {
            return false;
        }
        const char c = s[i];
        if (c == '{') {
            v->kind = KovTestJson::Kind::Object;
            ++i;
            Space();
            // The empty object is handled apart because the loop insists on a key. For the same
            // reason a trailing comma, as in {"a":1,}, is refused.
            if (i < s.size() && s[i] == '}') {
                ++i;
                return true;
            }
            for (;;) {
                Space();
                std::string key;
                if (!String(&key)) {
                    return false;
                }
                Space();
                if (i >= s.size() || s[i++] != ':') {
                    return false;
                }
                // Nested members go into the child's own map, so the reference to this one stays
                // valid during the recursion.
                if (!Value(&v->members[key], depth + 1)) {
                    return false;
                }
                Space();
                if (i < s.size() && s[i] == ',') {
                    ++i;
                    continue;
                }
                if (i < s.size() && s[i] == '}') {
                    ++i;
                    return true;
                }
                return false;
            }
        }
        if (c == '[') {
            v->kind = KovTestJson::Kind::Array;
            ++i;
            Space();
            if (i < s.size() && s[i] == ']') {
                ++i;
                return true;
            }
            for (;;) {
                // The item is added first and filled in place. The recursion grows only the item's
                // own vector, not this one, so the pointer to the last item holds.
                v->items.emplace_back();
                if (!Value(&v->items.back(), depth + 1)) {
                    return false;
                }
                Space();
                if (i < s.size() && s[i] == ',') {
                    ++i;
                    continue;
                }
                if (i < s.size() && s[i] == ']') {
                    ++i;
                    return true;
                }
                return false;
            }
        }
        if (c == '"') {
            v->kind = KovTestJson::Kind::String;
            return String(&v->text);
        }
        if (Literal("true") || Literal("false")) {
            v->kind = KovTestJson::Kind::Bool;
            // The word just read lies behind the position: "true" ends in "ue" and "false" in
            // "se".
            v->boolean = s[i - 1] == 'e' && s[i - 2] == 'u';
            return true;
        }
        if (Literal("null")) {
            v->kind = KovTestJson::Kind::Null;
            return true;
        }
        // Whatever is left must be a number, so stray characters, such as the bracket in [1,],
        // fail in Number.
        v->kind = KovTestJson::Kind::Number;
        return Number(&v->number);
    }
};

}  // namespace

const KovTestJson& KovTestJson::operator[](const std::string& key) const
{
    // One shared empty value serves all misses, so a chain such as doc["a"]["b"] ends in Null
    // without changing the tree.
    static const KovTestJson none;
    const auto it = members.find(key);
    return it == members.end() ? none : it->second;
}

bool KovTestJson::Parse(const std::string& text, KovTestJson* out)
{
    Reader r{text};
    *out = KovTestJson();
    if (!r.Value(out, 0)) {
        return false;
    }
    r.Space();
    // Text left after the value is an error: "{} x" stops at position 3 of 4.
    return r.i == text.size();
}
