/*
 * Checks that a clip store keeps its contents when it is written as JSON and read back, and that
 * malformed text is refused with an exact sentence and position. The tests build stores in memory,
 * write them to a string and compare the bytes, or hand text to the reader, whose result holds
 * either a store or an error and is therefore asserted ok before it is used. The size functions
 * are checked against the writer's real output, so the two must change together. The sort order is
 * tested apart from the JSON.
 */
#include <gtest/gtest.h>

#include <algorithm>
#include <limits>

#include "app/clip_history_json.h"
#include "host/json_reader.h"

namespace mirevo::testing {
namespace {

using app::ClipItem;
using app::Store;

std::string written(const Store& store) {
    std::string out;
    app::write_clip_store(store, out);
    return out;
}

TEST(ClipHistoryFile, EmptyStoreIsThe39ByteLine) {
    // A default store is enabled and hands out id 1 next. The writer puts no spaces between
    // members and keeps this member order, so the bytes can be compared directly.
    EXPECT_EQ(written(Store{}), R"({"items":[],"next_id":1,"enabled":true})");
    Store one{{ClipItem{1, "hi", 5, false}}, 2, true};
    EXPECT_EQ(
        written(one),
        R"({"items":[{"id":1,"text":"hi","created_ms":5,"pinned":false}],"next_id":2,"enabled":true})");
}

TEST(ClipHistoryFile, TextsAndExtremeNumbersRoundTrip) {
    std::string tricky = "q\" b\\ n\n t\t one\x01 slash/ é \x7f שלום 😀 \r\b\f\x1f";
    Store store{{ClipItem{std::numeric_limits<std::uint64_t>::max(), tricky,
                          std::numeric_limits<std::int64_t>::min(), true},
                 ClipItem{0, "", -1, false}},
                std::numeric_limits<std::uint64_t>::max(),
                false};
    auto text = written(store);
    EXPECT_NE(text.find(R"(q\" b\\ n\n t\t one\u0001 slash/ é )"), std::string::npos) << text;
    EXPECT_NE(text.find(R"(\r\b\f\u001f)"), std::string::npos);
    // Both limits must appear digit for digit. A number that passed through a double would lose
    // its last digits, and the round trip below would fail.
    EXPECT_NE(text.find("18446744073709551615"), std::string::npos);
    EXPECT_NE(text.find("-9223372036854775808"), std::string::npos);
    auto back = app::read_clip_store(text);
    ASSERT_TRUE(back.ok()) << back.error();
    EXPECT_EQ(*back, store);
    EXPECT_EQ(written(*back), text);
}

TEST(ClipHistoryFile, ReaderAcceptsOtherOrdersUnknownMembersAndBothForms) {
    auto reordered = app::read_clip_store(
        " {\n \"enabled\" : false ,\"Items\": 3, \"x\": {\"a\": [1, {\"b\": null}, "
        "\"\\ud800\"]},\r\n"
        "\"next_id\": 4, \"items\": [ {\"pinned\": true, \"text\": \"a\\u00e9\\ud83d\\ude00\", "
        "\"created_ms\": -7, \"id\": 3, \"extra\": [] } ] }\n");
    ASSERT_TRUE(reordered.ok()) << reordered.error();
    EXPECT_EQ(*reordered, (Store{{ClipItem{3, "aé😀", -7, true}}, 4, false}));

    // The array form has no names, so position decides: items, next_id, enabled for the store, and
    // id, text, created_ms, pinned for an item.
    auto arrays = app::read_clip_store(R"([[[7,"x",5,true]],8,true])");
    ASSERT_TRUE(arrays.ok()) << arrays.error();
    EXPECT_EQ(*arrays, (Store{{ClipItem{7, "x", 5, true}}, 8, true}));

    auto mixed =
        app::read_clip_store(R"([[{"id":1,"text":"o","created_ms":2,"pinned":false}],2,false])");
    ASSERT_TRUE(mixed.ok()) << mixed.error();

    // A member nobody reads may hold any number JSON allows, however large.
    auto huge = app::read_clip_store(
        R"({"x":1e400,"items":[{"id":1,"text":"o","created_ms":2,"pinned":false,)"
        R"("y":[-1E+400,123456789012345678901234567890]}],"next_id":2,"enabled":true})");
    ASSERT_TRUE(huge.ok()) << huge.error();
    EXPECT_EQ(*huge, (Store{{ClipItem{1, "o", 2, false}}, 2, true}));
}

// The size the bounds count is the size the writer writes, escape by escape.
TEST(ClipHistoryFile, TheWrittenSizeIsWhatTheWriterWrites) {
    std::string every_control;
    for (char c = 0; c < 0x20; ++c)
        every_control += c;
    // The last text is built with its length of 6, because a plain literal would end at the NUL
    // and the byte after "nul" would go untested.
    const std::string texts[] = {
        "",         " ",           "   ",  "\t",     "\t\t x",
        "\n\r\b\f", every_control, "\x7f", "\"",     "\\",
        "\\\"",     "a\\\"b\\",    "/",    "שלום 😀", std::string("nul\0in", 6),
    };
    for (const auto& text : texts) {
        for (bool pinned : {false, true}) {
            ClipItem item{std::numeric_limits<std::uint64_t>::max(), text,
                          std::numeric_limits<std::int64_t>::min(), pinned};
            std::string out;
            app::write_clip_item(item, out);
            EXPECT_EQ(app::clip_item_written_size(item), out.size()) << out;
            ClipItem plain = item;
            plain.text.clear();
            std::string bare;
            app::write_clip_item(plain, bare);
            // The text's size includes its quotes. The bare item still has the two quotes of an
            // empty text, so the difference counts the escaped characters alone and 2 is added
            // back. For a single quote character the difference is 2, the backslash and the quote,
            // and the size is 4.
            EXPECT_EQ(app::clip_text_written_size(text), out.size() - bare.size() + 2) << out;
        }
    }
}

// The reader recurses into members it skips: a file nested past the bound is
// refused before it is read; one at the bound is read.
TEST(ClipHistoryFile, AFileNestedPastTheBoundIsRefused) {
    auto nested_in_a_member = [](std::size_t levels) {
        // The store's own object is one level.
        return R"({"items":[],"next_id":1,"enabled":true,"x":)" + std::string(levels - 1, '[') +
               std::string(levels - 1, ']') + "}";
    };
    // With the bound at 64 this is the object plus 63 arrays. The error sentences below spell out
    // 64, so a new bound needs them changed too.
    auto at_bound = app::read_clip_store(nested_in_a_member(host::kMaxJsonDepth));
    ASSERT_TRUE(at_bound.ok()) << at_bound.error();
    EXPECT_EQ(*at_bound, Store{});
    auto past = app::read_clip_store(nested_in_a_member(host::kMaxJsonDepth + 1));
    ASSERT_FALSE(past.ok());
    EXPECT_EQ(past.error().rfind("JSON nested deeper than 64 levels", 0), 0u) << past.error();
    // Deep enough to take the stack of a reader that recursed into it.
    auto brackets = app::read_clip_store(std::string(1'000'000, '['));
    // These brackets are never closed, yet the answer is about depth and not about the end of the
    // text: the bound is checked before the reader gets that far.
    ASSERT_FALSE(brackets.ok());
    EXPECT_EQ(brackets.error().rfind("JSON nested deeper than 64 levels", 0), 0u);
}

struct Failure {
    const char* text;
    const char* error;
};

// The cases are named by their index, so a row inserted in the table renumbers those after it.
class ClipHistoryReaderFailures : public ::testing::TestWithParam<Failure> {};

TEST_P(ClipHistoryReaderFailures, SayWhatAndWhere) {
    auto result = app::read_clip_store(GetParam().text);
    ASSERT_FALSE(result.ok());
    EXPECT_EQ(result.error(), GetParam().error);
}

// Lines count from 1, and the column is the number of bytes read on the line when the error is
// noticed. A missing field is noticed at the closing brace, column 24 of the 24-byte text; a
// duplicate at the closing quote of the second name, column 25 for "enabled". Both -0 and
// 18446744073709551616, one past the largest u64, are read as floating point and so refused as a
// type. 1e999 is out of range in next_id, although a skipped member may hold such a number.
INSTANTIATE_TEST_SUITE_P(
    Table, ClipHistoryReaderFailures,
    ::testing::Values(
        Failure{"", "EOF while parsing a value at line 1 column 0"},
        Failure{"  \n ", "EOF while parsing a value at line 2 column 1"},
        Failure{R"({"items":[],"next_id":1})", "missing field `enabled` at line 1 column 24"},
        Failure{"[]", "invalid length 0, expected struct Store with 3 elements at line 1 column 2"},
        Failure{R"([[],1])",
                "invalid length 2, expected struct Store with 3 elements at line 1 column 6"},
        Failure{R"({"items":[],"next_id":1,"enabled":true} x)",
                "trailing characters at line 1 column 41"},
        Failure{"\xef\xbb\xbf{}", "expected value at line 1 column 1"},
        Failure{
            R"({"items":[{"id":-1,"text":"a","created_ms":1,"pinned":false}],"next_id":1,"enabled":true})",
            "invalid value: integer `-1`, expected u64 at line 1 column 18"},
        Failure{
            R"({"items":[{"id":1,"text":"a","created_ms":1,"pinned":null}],"next_id":1,"enabled":true})",
            "invalid type: null, expected a boolean at line 1 column 57"},
        Failure{
            R"({"items":[{"id":1,"text":"a","created_ms":5.0,"pinned":true}],"next_id":1,"enabled":true})",
            "invalid type: floating point `5.0`, expected i64 at line 1 column 45"},
        Failure{
            R"({"items":[{"id":1,"text":"a","text":"b","created_ms":1,"pinned":true}],"next_id":1,"enabled":true})",
            "duplicate field `text` at line 1 column 35"},
        Failure{R"({"enabled":true,"enabled":false})",
                "duplicate field `enabled` at line 1 column 25"},
        Failure{R"({"items":[],"next_id":1,"enabled":true,})",
                "trailing comma at line 1 column 40"},
        Failure{R"({"Items":[],"next_id":1,"enabled":true})",
                "missing field `items` at line 1 column 39"},
        Failure{R"({"items":[],"next_id":-0,"enabled":true})",
                "invalid type: floating point `-0.0`, expected u64 at line 1 column 24"},
        Failure{R"({"items":[],"next_id":18446744073709551616,"enabled":true})",
                "invalid type: floating point `1.8446744073709552e+19`, expected u64 at line 1 "
                "column 42"},
        Failure{R"({"items":{},"next_id":1,"enabled":true})",
                "invalid type: map, expected a sequence at line 1 column 10"},
        Failure{R"("store")",
                "invalid type: string \"store\", expected struct Store at line 1 column 7"},
        Failure{R"({"items":[],"next_id":01,"enabled":true})",
                "invalid number at line 1 column 24"},
        Failure{R"({"items":[],"next_id":1e999,"enabled":true})",
                "number out of range at line 1 column 27"},
        Failure{R"({"items":[],"next_id":1,"enabled":tru})", "expected ident at line 1 column 38"},
        Failure{R"({"items":[] "next_id":1})", "expected `,` or `}` at line 1 column 13"},
        Failure{R"({"items" [],"next_id":1})", "expected `:` at line 1 column 10"},
        Failure{R"({1:2})", "key must be a string at line 1 column 2"},
        Failure{R"({"x":[1 2]})", "expected `,` or `]` at line 1 column 9"},
        Failure{R"({"items":[,]})", "expected value at line 1 column 11"},
        Failure{R"({"items":[)", "EOF while parsing a list at line 1 column 10"},
        Failure{R"({"items":[],)", "EOF while parsing a value at line 1 column 12"},
        Failure{R"({"items":[])", "EOF while parsing an object at line 1 column 11"},
        Failure{"{\"items\":[{\"text\":\"ab", "EOF while parsing a string at line 1 column 21"},
        Failure{R"({"x":"\q"})", "invalid escape at line 1 column 8"},
        Failure{
            "{\"x\":\"a\tb\"}",
            "control character (\\u0000-\\u001F) found while parsing a string at line 1 column 8"},
        Failure{R"({"items":[{"text":"\udc00"}]})",
                "lone leading surrogate in hex escape at line 1 column 25"},
        Failure{R"({"items":[{"text":"\ud800x"}]})",
                "unexpected end of hex escape at line 1 column 26"},
        Failure{R"({"items":[{"text":"\ud800\u0041"}]})",
                "lone leading surrogate in hex escape at line 1 column 31"}),
    [](const auto& info) { return "case" + std::to_string(info.index); });

TEST(ClipHistoryOrder, PinnedThenNewestThenLargestId) {
    std::vector<ClipItem> items{{1, "", 100, false}, {2, "", 5, true},   {3, "", 9, true},
                                {4, "", 100, false}, {5, "", -3, false}, {4, "same", 100, false}};
    // The sort must be stable, since the two entries with id 4 compare equal. Pinned entries come
    // first, 3 (time 9) before 2 (time 5), although the others are newer. Of those at time 100 the
    // larger id leads, giving 4, 4, 1, and 5 with its negative time is last.
    std::stable_sort(items.begin(), items.end(), app::clip_history_order);
    std::vector<std::uint64_t> ids;
    for (auto& item : items)
        ids.push_back(item.id);
    EXPECT_EQ(ids, (std::vector<std::uint64_t>{3, 2, 4, 4, 1, 5}));
    EXPECT_EQ(items[2].text, "");  // equal entries keep their store order
    EXPECT_EQ(items[3].text, "same");
}

}  // namespace
}  // namespace mirevo::testing
