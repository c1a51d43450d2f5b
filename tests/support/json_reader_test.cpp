// The JSON reader the report tests and the fuzz target check with: it takes
// what RFC 8259 allows and refuses the rest, so that a report it reads is
// one that every JSON reader reads.
#include "support/json_reader.h"

#include <gtest/gtest.h>

#include <string>

namespace vortak::test_support {
namespace {

TEST(JsonReader, TakesWellFormedTextsAndRefusesTheRest) {
    struct Case {
        std::string text;
        bool good;
    } const cases[] = {
        {"{}", true},
        {" {\"a\" : [1, -2, 3.5e+2, true, false, null, \"x\"] } ", true},
        {"\"\\u00fc\\ud83d\\ude00\\\"\\\\\\/\\b\\f\\n\\r\\t\"", true},
        {"\"M\xc3\xbcller \xe2\x82\xac \xf0\x9f\x98\x80\"", true},
        {"0", true},
        {"-0.5", true},
        {"", false},
        {"{} {}", false},
        {"{\"a\":1,}", false},
        {"[1,]", false},
        {"{\"a\":1,\"a\":2}", false},   // a key twice
        {"{a:1}", false},
        {"01", false},
        {"1.", false},
        {"1e", false},
        {"+1", false},
        {"tru", false},
        {"\"a\nb\"", false},           // a raw control character
        {std::string("\"a\0b\"", 5), false},
        {"\"\\x41\"", false},
        {"\"\\u12\"", false},
        {"\"\\ud800\"", false},        // a lone surrogate
        {"\"\\udc00\"", false},
        {"\"\xfc\"", false},           // Latin-1
        {"\"\xc3\"", false},           // cut short
        {"\"\xc0\x80\"", false},       // overlong
        {"\"\xed\xa0\x80\"", false},   // a surrogate in UTF-8
        {"\"\xf4\x90\x80\x80\"", false},
        {"\"abc", false},
    };
    for (const Case& c : cases) {
        JsonReader reader(c.text);
        JsonValue value;
        EXPECT_EQ(reader.read(value), c.good) << c.text << ": " << reader.error();
    }
}

TEST(JsonReader, ReadsValuesAndLines) {
    const std::string text = "{\"s\":\"\\u00fc\\ud83d\\ude00\",\"n\":42,\"list\":[null,1.5]}";
    JsonReader reader(text);
    JsonValue value;
    ASSERT_TRUE(reader.read(value)) << reader.error();
    ASSERT_NE(value.get("s"), nullptr);
    EXPECT_EQ(value.get("s")->text, "\xc3\xbc\xf0\x9f\x98\x80");
    EXPECT_TRUE(value.get("n")->integral);
    EXPECT_EQ(value.get("n")->integer, 42);
    ASSERT_EQ(value.get("list")->items.size(), 2u);
    EXPECT_TRUE(value.get("list")->items[0].is_null());
    EXPECT_FALSE(value.get("list")->items[1].integral);
    EXPECT_EQ(value.get("missing"), nullptr);

    std::vector<JsonValue> lines;
    std::string error;
    EXPECT_TRUE(read_json_lines("{}\n[1]\n", lines, error)) << error;
    EXPECT_EQ(lines.size(), 2u);
    EXPECT_FALSE(read_json_lines("{}\n[1]", lines, error));
    EXPECT_EQ(error, "line 2 has no line end");
    EXPECT_FALSE(read_json_lines("{}\n{\n", lines, error));
    EXPECT_TRUE(read_json_lines("", lines, error));
}

}  // namespace
}  // namespace vortak::test_support
