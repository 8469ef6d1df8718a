// The one JSON reader for what comes from outside: its depth bound, lone
// surrogates, repeated keys and large objects.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "host/json_reader.h"

namespace mirevo::testing {
namespace {

std::string nested(std::size_t depth, const std::string& inner = "1") {
    return std::string(depth, '[') + inner + std::string(depth, ']');
}

struct ReadCase {
    const char* name;
    std::string text;
    const char* dumped;  // the value written back compactly; nullptr: refused
    const char* error;   // a part of the refusal
};

TEST(JsonReader, ReadsOrRefusesEachInput) {
    const std::string limit = std::to_string(host::kMaxJsonDepth);
    const ReadCase table[] = {
        {"order kept", R"({"b":1,"a":[true,null,"x"],"c":{"z":2,"y":3}})",
         R"({"b":1,"a":[true,null,"x"],"c":{"z":2,"y":3}})", nullptr},
        {"a repeat keeps its place and its last value", R"({"a":1,"b":2,"a":3})",
         R"({"a":3,"b":2})", nullptr},
        {"as deep as allowed", nested(host::kMaxJsonDepth), nullptr, nullptr},
        {"one level deeper", nested(host::kMaxJsonDepth + 1), nullptr, "nested deeper than"},
        {"objects count as levels", std::string(host::kMaxJsonDepth + 1, '{'), nullptr,
         "nested deeper than"},
        {"a page's 5,000 levels", "{\"type\":\"invoke\",\"args\":" + nested(5000) + "}", nullptr,
         "nested deeper than"},
        {"brackets inside a string are text", "\"" + std::string(100000, '[') + "\"", nullptr,
         nullptr},
        {"a lone high surrogate", R"(["\ud83d"])", "[\"\xEF\xBF\xBD\"]", nullptr},
        {"a lone low surrogate before text", R"(["\udc00x"])", "[\"\xEF\xBF\xBDx\"]", nullptr},
        {"two highs in a row", R"(["\ud83d\ud83d\ude00"])", "[\"\xEF\xBF\xBD\xF0\x9F\x98\x80\"]",
         nullptr},
        {"a pair is one character", R"(["\ud83d\ude00"])", "[\"\xF0\x9F\x98\x80\"]", nullptr},
        {"an escaped backslash is not an escape", R"(["\\ud83d"])", R"(["\\ud83d"])", nullptr},
        {"a surrogate in a key", R"({"\ud800":1})", "{\"\xEF\xBF\xBD\":1}", nullptr},
        {"trailing text", R"({} x)", nullptr, "parse error"},
        {"not JSON", "hello", nullptr, "parse error"},
        {"empty", "", nullptr, "parse error"},
        {"cut short", R"({"a":[1,2)", nullptr, "parse error"},
        {"not UTF-8", "[\"\xff\"]", nullptr, "parse error"},
    };
    for (const auto& row : table) {
        auto read = host::read_json(row.text);
        if (row.error) {
            ASSERT_FALSE(read.ok()) << row.name;
            EXPECT_NE(read.error().find(row.error), std::string::npos)
                << row.name << ": " << read.error();
            continue;
        }
        ASSERT_TRUE(read.ok()) << row.name << ": " << read.error();
        if (row.dumped) {
            EXPECT_EQ(read->dump(), row.dumped) << row.name;
        }
    }
    auto deep = host::read_json(nested(host::kMaxJsonDepth + 1));
    EXPECT_EQ(deep.error(), "JSON nested deeper than " + limit + " levels (at byte " + limit + ")");
}

TEST(JsonReader, TheNestingCheckAloneMatchesTheReader) {
    EXPECT_TRUE(host::check_json_nesting(nested(host::kMaxJsonDepth)).ok());
    EXPECT_TRUE(host::check_json_nesting("not json at all ]]]] }}").ok());
    EXPECT_TRUE(host::check_json_nesting("\"\\\"" + std::string(500, '{') + "\"").ok());
    auto refused = host::check_json_nesting("{\"x\":" + std::string(100000, '[') + "]}");
    ASSERT_FALSE(refused.ok());
    EXPECT_NE(refused.error().find("nested deeper than"), std::string::npos);
}

// 200,000 members in one object, some repeated: an insert that searched the
// members before it would take minutes here (and meet the test's time-out);
// what is checked is that every member is kept, in order, with its last value.
TEST(JsonReader, AnObjectOfManyMembersKeepsEveryOneInOrder) {
    constexpr int kMembers = 200000;
    std::string text = "{";
    for (int i = 0; i < kMembers; ++i) {
        text += "\"k" + std::to_string(i) + "\":" + std::to_string(i) + ",";
    }
    text += "\"k5\":-5,\"k199999\":-1}";
    std::vector<std::string> repeat;
    auto read = host::read_json(text, &repeat);
    ASSERT_TRUE(read.ok()) << read.error();
    EXPECT_EQ(repeat, (std::vector<std::string>{"k5"}));  // found through the index, too
    ASSERT_EQ(read->size(), static_cast<std::size_t>(kMembers));
    int expected = 0;
    for (const auto& [key, value] : read->items()) {
        ASSERT_EQ(key, "k" + std::to_string(expected));
        int want = expected == 5 ? -5 : expected == kMembers - 1 ? -1 : expected;
        ASSERT_EQ(value.get<int>(), want) << key;
        ++expected;
    }
}

TEST(JsonReader, NamesTheFirstRepeatedKeyWithTheObjectsAroundIt) {
    struct Case {
        const char* text;
        std::vector<std::string> repeat;
    };
    const Case cases[] = {
        {R"({"a":1,"b":2})", {}},
        {R"({"a":1,"a":2})", {"a"}},
        {R"({"args":{"spec":{"modes":1,"modes":2}}})", {"args", "spec", "modes"}},
        // Arrays have no names: the path goes on through the object inside.
        {R"({"args":{"items":[{"k":1},{"k":1,"k":2}]}})", {"args", "items", "k"}},
        {R"([{"x":1,"x":1}])", {"x"}},
        // The first repeat wins; a later one changes nothing.
        {R"({"a":{"b":1,"b":2},"a":3})", {"a", "b"}},
        // Keys equal only after their escapes are read are the same key.
        {R"({"a":1,"a":2})", {"a"}},
    };
    for (const auto& c : cases) {
        std::vector<std::string> repeat{"stale"};
        auto read = host::read_json(c.text, &repeat);
        ASSERT_TRUE(read.ok()) << c.text;
        EXPECT_EQ(repeat, c.repeat) << c.text;
    }
}

// What a text the reader refuses still says at its top: the plain members
// before the fault, nothing built below them however deep.
TEST(JsonReader, ReadsTheTopOfATextItRefuses) {
    const std::pair<std::string, const char*> table[] = {
        {R"({"type":"invoke","id":7,"args":)" + nested(100000) + R"(,"cmd":"x"})",
         R"({"type":"invoke","id":7,"cmd":"x"})"},
        {R"({"id":1,"n":1e400,"after":2})", R"({"id":1})"},
        {R"({"id":1,"args":{"a":[1,-1e999]},"after":2})", R"({"id":1})"},
        {R"({"id":1,"id":2,"x":1e400})", "{}"},
        {R"({"id":1,"args":{},"args":3,"t":"\ud83d"})", "{\"id\":1,\"t\":\"\xEF\xBF\xBD\"}"},
        {R"({"id":1,"cut":[1,2)", R"({"id":1})"},
        {"[" + nested(100) + "]", "{}"},
        {"\"text\"", "{}"},
        {"hello", "{}"},
    };
    for (const auto& [text, top] : table) {
        EXPECT_EQ(host::readable_members(text).dump(), top) << text.substr(0, 80);
    }
}

}  // namespace
}  // namespace mirevo::testing
