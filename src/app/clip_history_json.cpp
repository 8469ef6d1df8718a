/*
 * Writes the clipboard history as compact JSON, can work out beforehand how many bytes that takes,
 * and reads it back with a strict hand-made parser. The writers append to the caller's string, and
 * the size functions must mirror them byte for byte. Reading is one pass of a cursor over the
 * text: `read_clip_store` checks the nesting, then `read_root` goes down through store, items and
 * fields. A syntax or type failure at any depth throws a `ReadFailure` with a byte offset, which
 * `read_clip_store` catches and turns into a message with line and column.
 */
#include "app/clip_history_json.h"

#include "host/json_reader.h"
#include "platform/unicode.h"

#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <limits>
#include <optional>
#include <variant>

namespace mirevo::app {

// --- writing -----------------------------------------------------------------

namespace {

// The two-character escape of a byte that has one; empty for the others.
std::string_view short_escape(unsigned char byte) {
    switch (byte) {
        case '"':
            return "\\\"";
        case '\\':
            return "\\\\";
        case 0x08:
            return "\\b";
        case 0x09:
            return "\\t";
        case 0x0A:
            return "\\n";
        case 0x0C:
            return "\\f";
        case 0x0D:
            return "\\r";
        default:
            return {};
    }
}

// The other control characters take a six-byte escape: backslash, u, four hex digits.
constexpr std::size_t kLongEscapeSize = 6;

// The bytes one byte of text takes once written.
std::size_t escaped_size(unsigned char byte) {
    if (auto escape = short_escape(byte); !escape.empty()) return escape.size();
    // Other bytes from 0x20 up, the parts of multi-byte UTF-8 characters included, are written
    // unchanged and count as one.
    return byte < 0x20 ? kLongEscapeSize : 1;
}

// Copies runs of ordinary bytes in one go and breaks the run only at a byte that needs an escape.
// For ab"c the loop stops at index 2, appends ab and the escaped quote, sets `plain` to 3, and the
// final append adds c.
void write_json_string(std::string_view text, std::string& out) {
    static constexpr char kHex[] = "0123456789abcdef";
    out += '"';
    std::size_t plain = 0;  // the first byte not yet written
    for (std::size_t i = 0; i < text.size(); ++i) {
        auto byte = static_cast<unsigned char>(text[i]);
        auto escape = short_escape(byte);
        if (escape.empty() && byte >= 0x20) continue;  // written as it is, with its run
        // The run must go out before the escape that ends it, or the order would change; it is
        // empty when two escapes follow each other.
        out.append(text.substr(plain, i - plain));
        plain = i + 1;
        if (!escape.empty()) {
            out += escape;
        } else {
            out += "\\u00";
            out += kHex[byte >> 4];
            out += kHex[byte & 0xF];
        }
    }
    out.append(text.substr(plain));
    out += '"';
}

}  // namespace

// A text of a, a quotation mark, b and a newline takes 2 + 1 + 2 + 1 + 2 = 8 bytes.
std::size_t clip_text_written_size(std::string_view text) {
    std::size_t size = 2;  // the quotes
    for (char c : text)
        size += escaped_size(static_cast<unsigned char>(c));
    return size;
}

// The fixed parts come to 39 bytes. An unpinned item with id 7, text hi and created_ms 1000 takes
// 39 + 1 + 4 + 4 + 5 = 53. The commas between the items of a store are not counted.
std::size_t clip_item_written_size(const ClipItem& item) {
    // Must hold the same names and punctuation as `write_clip_item`, or the size no longer
    // matches.
    constexpr std::string_view kFields = "{\"id\":,\"text\":,\"created_ms\":,\"pinned\":}";
    return kFields.size() + std::to_string(item.id).size() + clip_text_written_size(item.text) +
           std::to_string(item.created_ms).size() +
           std::string_view(item.pinned ? "true" : "false").size();
}

void write_clip_item(const ClipItem& item, std::string& out) {
    out += "{\"id\":";
    out += std::to_string(item.id);
    out += ",\"text\":";
    write_json_string(item.text, out);
    out += ",\"created_ms\":";
    out += std::to_string(item.created_ms);
    out += ",\"pinned\":";
    out += item.pinned ? "true" : "false";
    out += '}';
}

void write_clip_store(const Store& store, std::string& out) {
    out += "{\"items\":[";
    for (std::size_t i = 0; i < store.items.size(); ++i) {
        if (i) out += ',';
        write_clip_item(store.items[i], out);
    }
    out += "],\"next_id\":";
    out += std::to_string(store.next_id);
    out += ",\"enabled\":";
    out += store.enabled ? "true" : "false";
    out += '}';
}

// Puts pinned items first, then newer ones, then higher ids. Two items equal in all three give
// false both ways, which `std::sort` requires of a comparison.
bool clip_history_order(const ClipItem& a, const ClipItem& b) {
    if (a.pinned != b.pinned) return a.pinned;
    if (a.created_ms != b.created_ms) return a.created_ms > b.created_ms;
    return a.id > b.id;
}

// --- reading -----------------------------------------------------------------
//
// A small reader written for this one file: it builds the records straight
// from the text and words its failures the way the history's load report has
// always read, with the line and column of the byte where the text went wrong.

namespace {

// Thrown by value and not derived from std::exception, so a handler for that type would not catch
// it.
struct ReadFailure {
    std::string description;
    std::size_t offset;  // just past the byte where the failure showed
};

using Number = std::variant<std::uint64_t, std::int64_t, double>;

class Reader {
  public:
    // Keeps a view, so the text must outlive the reader; the strings in the returned store are
    // copies.
    explicit Reader(std::string_view text) : t_(text) {}

    Store read_root() {
        Store store = read_store();
        // White space may follow the store, but no other byte.
        if (peek_ws() >= 0) fail_peek("trailing characters");
        return store;
    }

  private:
    // --- positions and failures ---
    [[noreturn]] void fail_at(std::string description, std::size_t offset) {
        throw ReadFailure{std::move(description), offset};
    }
    // At the byte under the cursor (not yet consumed).
    [[noreturn]] void fail_peek(std::string description) {
        // The byte is still unread, so one is added to make the offset fall just past it, as
        // `fail_here` has it for a consumed byte. The minimum keeps the offset inside the text at
        // its end.
        fail_at(std::move(description), std::min(t_.size(), i_ + 1));
    }
    // At the cursor (just past what was consumed).
    [[noreturn]] void fail_here(std::string description) { fail_at(std::move(description), i_); }
    [[noreturn]] void fail_eof(const char* what) {
        fail_at(std::string("EOF while parsing ") + what, t_.size());
    }

    // Skips the four JSON white space characters and returns the next byte without consuming it,
    // or -1 at the end. The cast to unsigned char keeps a byte such as 0xFF apart from -1.
    int peek_ws() {
        while (i_ < t_.size() &&
               (t_[i_] == ' ' || t_[i_] == '\t' || t_[i_] == '\n' || t_[i_] == '\r')) {
            ++i_;
        }
        return i_ < t_.size() ? static_cast<unsigned char>(t_[i_]) : -1;
    }

    // --- scalars ---
    void ident(std::string_view rest) {
        // The caller has already consumed the first letter. What follows the word is left to the
        // next token: in truex the x is refused by whoever reads on.
        for (char expected : rest) {
            if (i_ >= t_.size()) fail_eof("a value");
            if (t_[i_++] != expected) fail_here("expected ident");
        }
    }

    // Needs the cursor on t or f; anything but t is taken for f, so callers check first.
    bool read_bool_literal() {
        if (t_[i_] == 't') {
            ++i_;
            ident("rue");
            return true;
        }
        ++i_;
        ident("alse");
        return false;
    }

    bool is_digit(std::size_t at) const { return at < t_.size() && t_[at] >= '0' && t_[at] <= '9'; }

    struct NumberLiteral {
        std::string_view text;
        bool negative = false;
        bool is_float = false;
    };

    // The number's syntax only, whatever its size: a member nobody reads
    // may hold any number JSON allows.
    NumberLiteral scan_number() {
        // The cursor must be on a minus sign or a digit, which the callers have checked.
        std::size_t start = i_;
        bool negative = false;
        bool is_float = false;
        if (t_[i_] == '-') {
            negative = true;
            ++i_;
        }
        if (i_ >= t_.size()) fail_eof("a value");
        char first = t_[i_++];
        if (first == '0') {
            // JSON allows no leading zeros: 0 and 0.5 pass, 01 fails at the 1.
            if (is_digit(i_)) fail_peek("invalid number");
        } else if (first >= '1' && first <= '9') {
            while (is_digit(i_))
                ++i_;
        } else {
            fail_here("invalid number");
        }
        if (i_ < t_.size() && t_[i_] == '.') {
            ++i_;
            if (!is_digit(i_)) {
                if (i_ >= t_.size()) fail_eof("a value");
                fail_peek("invalid number");
            }
            while (is_digit(i_))
                ++i_;
            is_float = true;
        }
        if (i_ < t_.size() && (t_[i_] == 'e' || t_[i_] == 'E')) {
            ++i_;
            if (i_ < t_.size() && (t_[i_] == '+' || t_[i_] == '-')) ++i_;
            if (i_ >= t_.size()) fail_eof("a value");
            // The byte is consumed even when it is no digit, so that `fail_here` counts it.
            if (!is_digit(i_++)) fail_here("invalid number");
            while (is_digit(i_))
                ++i_;
            is_float = true;
        }
        return {t_.substr(start, i_ - start), negative, is_float};
    }

    Number read_number() {
        auto [text, negative, is_float] = scan_number();
        std::string literal(text);
        if (!is_float) {
            // Whole numbers within the 64-bit ranges are integers; anything
            // larger, and a zero written with a minus sign, is a float.
            std::string_view digits(literal);
            if (negative) digits.remove_prefix(1);
            std::uint64_t magnitude = 0;
            bool overflow = false;
            for (char d : digits) {
                auto digit = static_cast<std::uint64_t>(d - '0');
                // Tests before multiplying, since the product would wrap. 18446744073709551615
                // passes: at its last digit the limit is 1844674407370955161, equal to
                // `magnitude`. With a last digit of 6 the limit is one lower and the number counts
                // as overflow.
                if (magnitude > (std::numeric_limits<std::uint64_t>::max() - digit) / 10) {
                    overflow = true;
                    break;
                }
                magnitude = magnitude * 10 + digit;
            }
            if (!overflow && !negative) return magnitude;
            constexpr std::uint64_t kMinMagnitude = std::uint64_t{1} << 63;
            if (!overflow && negative && magnitude != 0 && magnitude <= kMinMagnitude) {
                // 2^63 does not fit in an int64_t before it is negated, so the minimum is returned
                // directly.
                return magnitude == kMinMagnitude ? std::numeric_limits<std::int64_t>::min()
                                                  : -static_cast<std::int64_t>(magnitude);
            }
        }
        // Reached by fractions, exponents, integers out of range and minus zero. Only an infinite
        // result is refused, so 1e999 fails here, while `skip_value` accepts it because it stops
        // at the syntax.
        double value = std::strtod(literal.c_str(), nullptr);
        if (std::isinf(value)) fail_here("number out of range");
        return value;
    }

    // Adds .0 where the digits alone would look like an integer: 1e3 prints as 1000 and becomes
    // 1000.0, and minus zero becomes -0.0.
    static std::string float_text(double value) {
        char buffer[40];
        std::snprintf(buffer, sizeof buffer, "%.17g", value);
        std::string text(buffer);
        if (text.find_first_of(".eEn") == std::string::npos) text += ".0";
        return text;
    }

    int hex_digit() {
        if (i_ >= t_.size()) fail_eof("a string");
        char c = t_[i_++];
        if (c >= '0' && c <= '9') return c - '0';
        if (c >= 'a' && c <= 'f') return c - 'a' + 10;
        if (c >= 'A' && c <= 'F') return c - 'A' + 10;
        fail_here("invalid escape");
    }

    // Takes four digits, the highest first: 00e9 gives 0xE9.
    char32_t hex4() {
        char32_t v = 0;
        for (int k = 0; k < 4; ++k)
            v = (v << 4) | static_cast<char32_t>(hex_digit());
        return v;
    }

    // The cursor is just past the opening quotation mark. Strings of skipped
    // members are only checked, so their surrogates are not paired.
    std::string read_string(bool pair_surrogates) {
        std::string out;
        for (;;) {
            if (i_ >= t_.size()) fail_eof("a string");
            auto byte = static_cast<unsigned char>(t_[i_]);
            if (byte == '"') {
                ++i_;
                return out;
            }
            if (byte < 0x20) {
                ++i_;
                fail_here("control character (\\u0000-\\u001F) found while parsing a string");
            }
            if (byte != '\\') {
                out += t_[i_++];
                continue;
            }
            ++i_;
            if (i_ >= t_.size()) fail_eof("a string");
            char escape = t_[i_++];
            switch (escape) {
                case '"':
                    out += '"';
                    break;
                case '\\':
                    out += '\\';
                    break;
                case '/':
                    out += '/';
                    break;
                case 'b':
                    out += '\b';
                    break;
                case 'f':
                    out += '\f';
                    break;
                case 'n':
                    out += '\n';
                    break;
                case 'r':
                    out += '\r';
                    break;
                case 't':
                    out += '\t';
                    break;
                case 'u': {
                    char32_t cp = hex4();
                    if (pair_surrogates) {
                        // A low surrogate has a meaning only after a high one, so it cannot start
                        // a character.
                        if (cp >= 0xDC00 && cp <= 0xDFFF) {
                            fail_here("lone leading surrogate in hex escape");
                        }
                        if (cp >= 0xD800 && cp <= 0xDBFF) {
                            for (char expected : {'\\', 'u'}) {
                                if (i_ >= t_.size()) fail_eof("a string");
                                if (t_[i_++] != expected) {
                                    fail_here("unexpected end of hex escape");
                                }
                            }
                            char32_t low = hex4();
                            if (low < 0xDC00 || low > 0xDFFF) {
                                fail_here("lone leading surrogate in hex escape");
                            }
                            // Each half carries ten bits: D83D and DE00 give 0x10000 + 0xF400 +
                            // 0x200 = 0x1F600.
                            cp = 0x10000 + ((cp - 0xD800) << 10) + (low - 0xDC00);
                        }
                        platform::append_utf8(cp, out);
                    }
                    break;
                }
                default:
                    fail_here("invalid escape");
            }
        }
    }

    // --- kinds that do not fit ---
    // Reads the value under the cursor to say what it was.
    std::string describe_value() {
        // Scalars are consumed whole, arrays and objects only by their opening bracket, which
        // decides the column reported. A scalar that is itself malformed throws its own failure
        // instead of being described.
        int c = peek_ws();
        if (c < 0) fail_eof("a value");
        switch (c) {
            case '[':
                ++i_;
                return "sequence";
            case '{':
                ++i_;
                return "map";
            case '"': {
                ++i_;
                std::string text = read_string(true);
                std::string quoted = "\"";
                for (char ch : text) {
                    if (ch == '"' || ch == '\\') quoted += '\\';
                    quoted += ch;
                }
                return "string " + quoted + "\"";
            }
            case 't':
            case 'f':
                return read_bool_literal() ? "boolean `true`" : "boolean `false`";
            case 'n':
                ++i_;
                ident("ull");
                return "null";
            default:
                if (c == '-' || (c >= '0' && c <= '9')) {
                    Number n = read_number();
                    if (auto* u = std::get_if<std::uint64_t>(&n)) {
                        return "integer `" + std::to_string(*u) + "`";
                    }
                    if (auto* s = std::get_if<std::int64_t>(&n)) {
                        return "integer `" + std::to_string(*s) + "`";
                    }
                    return "floating point `" + float_text(std::get<double>(n)) + "`";
                }
                fail_peek("expected value");
        }
    }

    // The value has to be read first: `fail_here` takes the position that reading leaves behind.
    [[noreturn]] void invalid_type(const std::string& expected) {
        std::string found = describe_value();
        fail_here("invalid type: " + found + ", expected " + expected);
    }

    // --- skipping values of other members ---
    void skip_value() {
        // Checks the syntax of a member that the record has no field for and drops it. Calls
        // itself for nested values, and leaves the cursor just past the value.
        int c = peek_ws();
        if (c < 0) fail_eof("a value");
        if (c == '{') {
            ++i_;
            bool first = true;
            while (next_member(first)) {
                ++i_;
                (void)read_string(false);
                colon();
                skip_value();
            }
            ++i_;
        } else if (c == '[') {
            ++i_;
            bool first = true;
            while (next_element(first))
                skip_value();
            ++i_;
        } else if (c == '"') {
            ++i_;
            (void)read_string(false);
        } else if (c == 't' || c == 'f') {
            (void)read_bool_literal();
        } else if (c == 'n') {
            ++i_;
            ident("ull");
        } else if (c == '-' || (c >= '0' && c <= '9')) {
            (void)scan_number();
        } else {
            fail_peek("expected value");
        }
    }

    // --- arrays and objects ---
    // True with the cursor on the next element; false with it on the ']'.
    bool next_element(bool& first) {
        // `first` starts true and turns false at the first element, which tells the start of a
        // list from a missing comma. Whether a value follows is not checked here: in [, the comma
        // is left for the value reader to refuse.
        int c = peek_ws();
        if (c == ']') return false;
        if (c == ',' && !first) {
            ++i_;
            c = peek_ws();
            // For [1,] the cursor is on the bracket at index 3, so the message says column 4.
            if (c == ']') fail_peek("trailing comma");
            if (c < 0) fail_eof("a value");
            return true;
        }
        if (c < 0) fail_eof("a list");
        if (!first) fail_peek("expected `,` or `]`");
        first = false;
        return true;
    }

    // After the last field of an array form: only the closing bracket may follow.
    void end_array() {
        // The last field has been taken, so a comma is already an error; the byte after it only
        // chooses the wording.
        int c = peek_ws();
        if (c == ']') {
            ++i_;
            return;
        }
        if (c == ',') {
            ++i_;
            if (peek_ws() == ']') fail_peek("trailing comma");
            fail_peek("trailing characters");
        }
        if (c < 0) fail_eof("a list");
        fail_peek("trailing characters");
    }

    // True with the cursor on the next member's name; false with it on the '}'.
    bool next_member(bool& first) {
        // Unlike `next_element` this checks the next token, so {, fails here, and a true result
        // guarantees the opening quotation mark that `member_name` steps over.
        int c = peek_ws();
        if (c == '}') return false;
        if (c == ',' && !first) {
            ++i_;
            c = peek_ws();
        } else if (c < 0) {
            fail_eof("an object");
        } else if (!first) {
            fail_peek("expected `,` or `}`");
        }
        first = false;
        if (c == '"') return true;
        // Only after a comma can the brace show up here, since an empty object has returned above.
        if (c == '}') fail_peek("trailing comma");
        if (c < 0) fail_eof("a value");
        fail_peek("key must be a string");
    }

    void colon() {
        int c = peek_ws();
        if (c == ':') {
            ++i_;
            return;
        }
        if (c < 0) fail_eof("an object");
        fail_peek("expected `:`");
    }

    // Reads the next member's name; fails at once on a field seen before.
    std::string member_name(std::initializer_list<std::pair<const char*, bool*>> fields) {
        // Names outside the list are not tracked, so an unknown member may occur twice.
        ++i_;
        std::string name = read_string(true);
        for (auto& [field, seen] : fields) {
            if (name == field) {
                if (*seen) {
                    // Moves past white space after the name, so that the reported position lies
                    // just before the next token.
                    peek_ws();
                    fail_here(std::string("duplicate field `") + field + "`");
                }
                *seen = true;
            }
        }
        return name;
    }

    // Checks in list order, so the first missing name is the one reported: an empty item object is
    // refused for id.
    void require(std::initializer_list<std::pair<const char*, bool>> fields) {
        for (auto& [field, seen] : fields) {
            if (!seen) fail_here(std::string("missing field `") + field + "`");
        }
    }

    // The array form ended before all fields: the closing bracket is consumed.
    [[noreturn]] void too_short(int count, const char* expected) {
        ++i_;
        fail_here("invalid length " + std::to_string(count) + ", expected " + expected);
    }

    // --- fields ---
    std::uint64_t read_u64() {
        // There are three refusals: other kinds are described by `invalid_type`, negative integers
        // are an invalid value, and fractions or integers past 64 bits count as floating point.
        // Even 5.0 is refused.
        int c = peek_ws();
        if (c < 0) fail_eof("a value");
        if (c != '-' && (c < '0' || c > '9')) invalid_type("u64");
        Number n = read_number();
        if (auto* u = std::get_if<std::uint64_t>(&n)) return *u;
        if (auto* s = std::get_if<std::int64_t>(&n)) {
            fail_here("invalid value: integer `" + std::to_string(*s) + "`, expected u64");
        }
        fail_here("invalid type: floating point `" + float_text(std::get<double>(n)) +
                  "`, expected u64");
    }

    std::int64_t read_i64() {
        // A non-negative integer arrives as uint64_t even when small, so it is converted after a
        // range check; only negatives arrive as int64_t.
        int c = peek_ws();
        if (c < 0) fail_eof("a value");
        if (c != '-' && (c < '0' || c > '9')) invalid_type("i64");
        Number n = read_number();
        if (auto* s = std::get_if<std::int64_t>(&n)) return *s;
        if (auto* u = std::get_if<std::uint64_t>(&n)) {
            if (*u > static_cast<std::uint64_t>(std::numeric_limits<std::int64_t>::max())) {
                fail_here("invalid value: integer `" + std::to_string(*u) + "`, expected i64");
            }
            return static_cast<std::int64_t>(*u);
        }
        fail_here("invalid type: floating point `" + float_text(std::get<double>(n)) +
                  "`, expected i64");
    }

    bool read_bool() {
        int c = peek_ws();
        if (c < 0) fail_eof("a value");
        if (c != 't' && c != 'f') invalid_type("a boolean");
        return read_bool_literal();
    }

    std::string read_text() {
        int c = peek_ws();
        if (c < 0) fail_eof("a value");
        if (c != '"') invalid_type("a string");
        ++i_;
        return read_string(true);
    }

    std::vector<ClipItem> read_items() {
        int c = peek_ws();
        if (c < 0) fail_eof("a value");
        if (c != '[') invalid_type("a sequence");
        ++i_;
        std::vector<ClipItem> items;
        bool first = true;
        while (next_element(first))
            items.push_back(read_item());
        ++i_;
        return items;
    }

    // Accepts two forms: an object with its members in free order, unknown ones skipped, or an
    // array of exactly id, text, created_ms and pinned in that order. `write_clip_item` produces
    // the object form.
    ClipItem read_item() {
        int c = peek_ws();
        if (c < 0) fail_eof("a value");
        ClipItem item;
        if (c == '{') {
            ++i_;
            bool id = false, text = false, created = false, pinned = false;
            bool first = true;
            while (next_member(first)) {
                std::string name = member_name(
                    {{"id", &id}, {"text", &text}, {"created_ms", &created}, {"pinned", &pinned}});
                colon();
                if (name == "id") {
                    item.id = read_u64();
                } else if (name == "text") {
                    item.text = read_text();
                } else if (name == "created_ms") {
                    item.created_ms = read_i64();
                } else if (name == "pinned") {
                    item.pinned = read_bool();
                } else {
                    skip_value();
                }
            }
            ++i_;
            // The closing brace is consumed by now, so a missing field is reported just past it.
            require({{"id", id}, {"text", text}, {"created_ms", created}, {"pinned", pinned}});
            return item;
        }
        if (c == '[') {
            ++i_;
            constexpr const char* kExpected = "struct ClipItem with 4 elements";
            bool first = true;
            if (!next_element(first)) too_short(0, kExpected);
            item.id = read_u64();
            if (!next_element(first)) too_short(1, kExpected);
            item.text = read_text();
            if (!next_element(first)) too_short(2, kExpected);
            item.created_ms = read_i64();
            if (!next_element(first)) too_short(3, kExpected);
            item.pinned = read_bool();
            end_array();
            return item;
        }
        invalid_type("struct ClipItem");
    }

    // Takes the same two forms as `read_item`; the array form is items, next_id, enabled. All
    // three fields are required, so a store without enabled is refused rather than given a
    // default.
    Store read_store() {
        int c = peek_ws();
        if (c < 0) fail_eof("a value");
        Store store;
        if (c == '{') {
            ++i_;
            bool items = false, next_id = false, enabled = false;
            bool first = true;
            while (next_member(first)) {
                std::string name =
                    member_name({{"items", &items}, {"next_id", &next_id}, {"enabled", &enabled}});
                colon();
                if (name == "items") {
                    store.items = read_items();
                } else if (name == "next_id") {
                    store.next_id = read_u64();
                } else if (name == "enabled") {
                    store.enabled = read_bool();
                } else {
                    skip_value();
                }
            }
            ++i_;
            require({{"items", items}, {"next_id", next_id}, {"enabled", enabled}});
            return store;
        }
        if (c == '[') {
            ++i_;
            constexpr const char* kExpected = "struct Store with 3 elements";
            bool first = true;
            if (!next_element(first)) too_short(0, kExpected);
            store.items = read_items();
            if (!next_element(first)) too_short(1, kExpected);
            store.next_id = read_u64();
            if (!next_element(first)) too_short(2, kExpected);
            store.enabled = read_bool();
            end_array();
            return store;
        }
        invalid_type("struct Store");
    }

    std::string_view t_;
    // Index of the next byte to consume; the failure helpers derive their offsets from it.
    std::size_t i_ = 0;
};

// Counts from the start of the text, so the reader need not keep track of lines. Columns count
// bytes, not characters, and a line break as the last byte counted gives the next line with column
// 0.
std::string with_position(const ReadFailure& failure, std::string_view text) {
    std::size_t line = 1;
    std::size_t column = 0;
    for (std::size_t k = 0; k < failure.offset && k < text.size(); ++k) {
        if (text[k] == '\n') {
            ++line;
            column = 0;
        } else {
            ++column;
        }
    }
    return failure.description + " at line " + std::to_string(line) + " column " +
           std::to_string(column);
}

}  // namespace

Result<Store> read_clip_store(std::string_view text) {
    // The reader below recurses into members it skips; a file of nothing but
    // brackets must not take the stack with it.
    if (auto nesting = host::check_json_nesting(text); !nesting) return Error{nesting.error()};
    try {
        // Only `ReadFailure` becomes an error result; other exceptions, such as std::bad_alloc,
        // pass through to the caller.
        return Reader(text).read_root();
    } catch (const ReadFailure& failure) {
        return make_error(with_position(failure, text));
    }
}

}  // namespace mirevo::app
