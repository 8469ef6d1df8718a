// The clipboard history's records and their one text form: the content of
// clipboard-history.json and the elements of the history list answer.
#pragma once

#include <cstddef>
#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

#include "platform/result.h"

namespace mirevo::app {

struct ClipItem {
    std::uint64_t id = 0;
    std::string text;
    std::int64_t created_ms = 0;
    bool pinned = false;
    bool operator==(const ClipItem&) const = default;
};

struct Store {
    std::vector<ClipItem> items;
    std::uint64_t next_id = 1;
    bool enabled = true;
    bool operator==(const Store&) const = default;
};

// The bytes `text` takes in the text form, its quotes and escapes included.
std::size_t clip_text_written_size(std::string_view text);

// The bytes `item` takes in the text form.
std::size_t clip_item_written_size(const ClipItem& item);

// Compact JSON, no whitespace, fields in declaration order.
void write_clip_item(const ClipItem& item, std::string& out);
void write_clip_store(const Store& store, std::string& out);

// The whole file's text (valid UTF-8) back into a Store, or the failure text
// "<description> at line <n> column <m>".
Result<Store> read_clip_store(std::string_view text);

// Whether `a` is listed before `b`: pinned first, then newest, then largest id.
bool clip_history_order(const ClipItem& a, const ClipItem& b);

}  // namespace mirevo::app
