/*
 * Writes one document with every kind of value and reads it back with the tests' own reader,
 * KovTestJson. That reader is then tested for strictness, since a lenient one would let faulty
 * output of the writer pass.
 */
#include <gtest/gtest.h>

#include <cmath>

#include "KovHostJsonWriter.h"
#include "KovTestJson.h"

namespace {

TEST(KovHostJsonWriter, NestedDocumentParsesBack)
{
    KovHostJsonWriter w;
    w.BeginObject();
    w.Key("name").String("a\"b\\c\n");
    w.Key("n").Int(-42);
    w.Key("x").Double(1.23456, 2);
    // JSON has no infinity, so it is written as null.
    w.Key("inf").Double(INFINITY);
    w.Key("ok").Bool(true);
    w.Key("none").Null();
    w.Key("list").BeginArray();
    // Array elements take no key, and the empty containers check that commas still come out right
    // around them.
    w.Int(1);
    w.BeginObject();
    w.EndObject();
    w.BeginArray();
    w.EndArray();
    w.EndArray();
    w.EndObject();

    KovTestJson doc;
    ASSERT_TRUE(KovTestJson::Parse(w.Text(), &doc)) << w.Text();
    EXPECT_EQ("a\"b\\c\n", doc["name"].text);
    EXPECT_EQ(-42.0, doc["n"].number);
    EXPECT_EQ(1.23, doc["x"].number);
    EXPECT_EQ(KovTestJson::Kind::Null, doc["inf"].kind);
    EXPECT_TRUE(doc["ok"].boolean);
    EXPECT_EQ(KovTestJson::Kind::Null, doc["none"].kind);
    ASSERT_EQ(3u, doc["list"].items.size());
    EXPECT_EQ(KovTestJson::Kind::Object, doc["list"].items[1].kind);
    EXPECT_EQ(KovTestJson::Kind::Array, doc["list"].items[2].kind);
}

TEST(KovHostJsonWriter, TestReaderRefusesWhatIsNotJson)
{
    // Includes forms such as 0x10 and inf, which C's strtod would accept as numbers.
    const char* bad[] = {"", "{", "{\"a\":0x10}", "{\"a\":inf}", "{\"a\":01}", "[1,]", "{\"a\":1}}", "\"x"};
    for (const char* text : bad) {
        KovTestJson doc;
        EXPECT_FALSE(KovTestJson::Parse(text, &doc)) << text;
    }
}

}  // namespace
