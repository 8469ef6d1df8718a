// The one JSON reader for everything that comes from outside the process:
// page messages, the browser's control pipe and every file in the
// application data folder. Nothing outside may make it recurse without end
// or take more than linear time, and a page's broken string does not cost
// it its socket.
#pragma once

#include <cstddef>
#include <string>
#include <string_view>
#include <vector>

#include "host/ipc.h"
#include "platform/result.h"

namespace mirevo::host {

// Arrays and objects may nest this deep and no deeper. Our own files nest
// four levels at most, a page's arguments a few more; the bound keeps every
// recursive walk over a value (copy, dump, compare) far from the stack's end.
inline constexpr std::size_t kMaxJsonDepth = 64;

// Whether `text` stays within kMaxJsonDepth; the refusal says so and where.
// One pass, no allocation: readers that build their own records from the
// text run it first.
Status check_json_nesting(std::string_view text);

// The whole text as one JSON value, keys in the order written (a repeated
// key keeps its first place and its last value). Linear in the text. A lone
// UTF-16 surrogate escape (what JavaScript writes for half an emoji) reads
// as U+FFFD. Refuses text nested deeper than kMaxJsonDepth and anything that
// is not exactly one JSON value, with the reason and the byte offset.
// `first_repeat`, when given, receives the first name an object gives twice,
// after the names of the objects around it, outermost first
// ({"a":{"b":1,"b":2}} gives "a", "b"; empty: no repeat): a reader that must
// not guess which of two values the sender meant refuses the text.
Result<json> read_json(std::string_view text, std::vector<std::string>* first_repeat = nullptr);

// For a text read_json refuses: the members of its outermost object that
// hold plain values (text, numbers, true, false, null), given once each and
// before the place where reading fails; what nests inside the others is
// passed over unbuilt, however deep. An empty object when the text is not
// an object. A page's call whose arguments cannot be read is answered
// through the `id` found this way instead of losing its socket.
json readable_members(std::string_view text);

}  // namespace mirevo::host
