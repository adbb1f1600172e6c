// A small JSON reader for the tests: parses a whole text into a tree, so
// that tests can check what the simulator wrote.
#ifndef KOV_TEST_JSON_H
#define KOV_TEST_JSON_H

#include <map>
#include <memory>
#include <string>
#include <vector>

struct KovTestJson {
    enum class Kind { Null, Bool, Number, String, Array, Object };
    Kind kind = Kind::Null;
    bool boolean = false;
    double number = 0.0;
    std::string text;
    std::vector<KovTestJson> items;              // Array
    std::map<std::string, KovTestJson> members;  // Object

    // The member, or a Null value when absent (or this is not an object).
    const KovTestJson& operator[](const std::string& key) const;
    bool Has(const std::string& key) const { return members.count(key) != 0; }

    // Parses the whole text (white space around allowed). False on any error.
    static bool Parse(const std::string& text, KovTestJson* out);
};

#endif  // KOV_TEST_JSON_H
