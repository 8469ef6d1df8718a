#include "host/json_reader.h"

#include <algorithm>
#include <limits>
#include <optional>
#include <string>
#include <unordered_map>
#include <vector>

namespace mirevo::host {

namespace {

std::string too_deep(std::size_t offset) {
    return "JSON nested deeper than " + std::to_string(kMaxJsonDepth) + " levels (at byte " +
           std::to_string(offset) + ")";
}

int hex_digit(char c) {
    if (c >= '0' && c <= '9') return c - '0';
    if (c >= 'a' && c <= 'f') return c - 'a' + 10;
    if (c >= 'A' && c <= 'F') return c - 'A' + 10;
    return -1;
}

// The code unit of a "\uXXXX" escape whose backslash is at `at`, if it is one.
std::optional<unsigned> unicode_escape(std::string_view text, std::size_t at) {
    if (at + 6 > text.size() || text[at] != '\\' || text[at + 1] != 'u') return std::nullopt;
    unsigned unit = 0;
    for (std::size_t k = at + 2; k < at + 6; ++k) {
        int digit = hex_digit(text[k]);
        if (digit < 0) return std::nullopt;
        unit = unit * 16 + static_cast<unsigned>(digit);
    }
    return unit;
}

bool is_high_surrogate(unsigned unit) {
    return unit >= 0xD800 && unit <= 0xDBFF;
}
bool is_low_surrogate(unsigned unit) {
    return unit >= 0xDC00 && unit <= 0xDFFF;
}

struct Scan {
    std::string error;                         // empty: within the bound
    std::vector<std::size_t> lone_surrogates;  // offsets of escapes to read as U+FFFD
};

// One pass over the text as the parser will see it (strings and their
// escapes skipped), counting brackets against `max_depth` and noting
// unpaired surrogate escapes.
Scan scan(std::string_view text, bool note_surrogates, std::size_t max_depth = kMaxJsonDepth) {
    Scan out;
    std::size_t depth = 0;
    bool in_string = false;
    for (std::size_t i = 0; i < text.size(); ++i) {
        char c = text[i];
        if (in_string) {
            if (c == '"') {
                in_string = false;
            } else if (c == '\\') {
                auto unit = note_surrogates ? unicode_escape(text, i) : std::nullopt;
                if (!unit) {
                    ++i;  // the escaped character
                } else if (is_high_surrogate(*unit)) {
                    auto low = unicode_escape(text, i + 6);
                    if (low && is_low_surrogate(*low)) {
                        i += 11;
                    } else {
                        out.lone_surrogates.push_back(i);
                        i += 5;
                    }
                } else {
                    if (is_low_surrogate(*unit)) out.lone_surrogates.push_back(i);
                    i += 5;
                }
            }
            continue;
        }
        if (c == '"') {
            in_string = true;
        } else if (c == '[' || c == '{') {
            if (++depth > max_depth) {
                out.error = too_deep(i);
                return out;
            }
        } else if ((c == ']' || c == '}') && depth > 0) {
            --depth;
        }
    }
    return out;
}

// Builds the value from the parser's events. The ordered type's own insert
// looks for the key among all before it (quadratic in the members), so
// members are appended here and repeats found through a hash index, made
// only for objects large enough to need one.
// The parser's value events, each handed to the reader's `add` as a value.
template <class Reader>
class ValueEvents {
  public:
    bool null() { return self().add(json(nullptr)); }
    bool boolean(bool v) { return self().add(json(v)); }
    bool number_integer(json::number_integer_t v) { return self().add(json(v)); }
    bool number_unsigned(json::number_unsigned_t v) { return self().add(json(v)); }
    bool number_float(json::number_float_t v, const json::string_t&) { return self().add(json(v)); }
    bool string(json::string_t& v) { return self().add(json(std::move(v))); }
    bool binary(json::binary_t&) { return false; }  // never produced by the text parser

  private:
    Reader& self() { return static_cast<Reader&>(*this); }
};

class Builder : public ValueEvents<Builder> {
  public:
    using Members = json::object_t::Container;

    json root;
    std::string error;
    // The first name an object gave twice, with the names around it.
    std::vector<std::string> first_repeat;

    bool start_object(std::size_t) { return open(json::object()); }
    bool start_array(std::size_t) { return open(json::array()); }
    bool key(json::string_t& name) {
        open_.back().key = std::move(name);
        return true;
    }
    bool end_object() { return close(); }
    bool end_array() { return close(); }

    bool parse_error(std::size_t, const std::string&, const nlohmann::detail::exception& ex) {
        if (error.empty()) error = ex.what();
        return false;
    }

  private:
    friend class ValueEvents<Builder>;
    static constexpr std::size_t kIndexFrom = 16;

    struct Open {
        json* value;
        std::string name;  // this container's name in the object around it, if any
        std::string key;
        std::unordered_map<std::string, std::size_t> index;  // member name -> place
    };
    std::vector<Open> open_;

    bool open(json container) {
        if (open_.size() >= kMaxJsonDepth) {
            error = "JSON nested deeper than " + std::to_string(kMaxJsonDepth) + " levels";
            return false;
        }
        std::string name;
        if (!open_.empty() && open_.back().value->is_object()) name = open_.back().key;
        json* placed = place(std::move(container));
        open_.push_back(Open{placed, std::move(name), {}, {}});
        return true;
    }

    bool close() {
        open_.pop_back();
        return true;
    }

    bool add(json value) {
        place(std::move(value));
        return true;
    }

    json* place(json value) {
        if (open_.empty()) {
            root = std::move(value);
            return &root;
        }
        Open& parent = open_.back();
        if (parent.value->is_array()) {
            auto& items = parent.value->get_ref<json::array_t&>();
            items.push_back(std::move(value));
            return &items.back();
        }
        auto& members = static_cast<Members&>(parent.value->get_ref<json::object_t&>());
        if (auto found = find(parent, members)) {
            if (first_repeat.empty()) note_repeat();
            members[*found].second = std::move(value);
            return &members[*found].second;
        }
        if (!parent.index.empty() || members.size() + 1 >= kIndexFrom) {
            if (parent.index.empty()) {
                for (std::size_t k = 0; k < members.size(); ++k)
                    parent.index.emplace(members[k].first, k);
            }
            parent.index.emplace(parent.key, members.size());
        }
        members.emplace_back(std::move(parent.key), std::move(value));
        return &members.back().second;
    }

    void note_repeat() {
        for (std::size_t k = 1; k < open_.size(); ++k) {
            if (open_[k - 1].value->is_object()) first_repeat.push_back(open_[k].name);
        }
        first_repeat.push_back(open_.back().key);
    }

    static std::optional<std::size_t> find(const Open& parent, const Members& members) {
        if (!parent.index.empty()) {
            auto it = parent.index.find(parent.key);
            if (it == parent.index.end()) return std::nullopt;
            return it->second;
        }
        for (std::size_t k = 0; k < members.size(); ++k) {
            if (members[k].first == parent.key) return k;
        }
        return std::nullopt;
    }
};

// Keeps the plain values the outermost object gives by name and passes over
// everything inside them, however deep, building nothing there: what a text
// that cannot be read whole still says before the place it fails.
class TopMembers : public ValueEvents<TopMembers> {
  public:
    bool start_object(std::size_t) { return open(true); }
    bool start_array(std::size_t) { return open(false); }
    bool key(json::string_t& name) {
        if (depth_ == 1) key_ = std::move(name);
        return true;
    }
    bool end_object() { return close(); }
    bool end_array() { return close(); }
    bool parse_error(std::size_t, const std::string&, const nlohmann::detail::exception&) {
        return false;
    }

    json members() {
        json out = json::object();
        auto& kept = static_cast<Builder::Members&>(out.get_ref<json::object_t&>());
        for (auto& [name, value] : values_) {
            if (value) kept.emplace_back(name, std::move(*value));
        }
        return out;
    }

  private:
    friend class ValueEvents<TopMembers>;
    std::size_t depth_ = 0;
    std::string key_;
    // Every name of the outermost object in order, with its value when that
    // is plain and the name was given once (a repeat leaves no telling which
    // value was meant, so neither is kept).
    std::vector<std::pair<std::string, std::optional<json>>> values_;
    std::unordered_map<std::string, std::size_t> place_;

    bool open(bool object) {
        if (depth_ == 0 && !object) return false;
        if (depth_ == 1) note(std::nullopt);
        ++depth_;
        return true;
    }
    bool close() {
        --depth_;
        return true;
    }
    bool add(json value) {
        if (depth_ == 0) return false;  // a bare value is no object
        if (depth_ == 1) note(std::move(value));
        return true;
    }
    void note(std::optional<json> value) {
        auto [at, fresh] = place_.emplace(key_, values_.size());
        if (fresh) {
            values_.emplace_back(key_, std::move(value));
        } else {
            values_[at->second].second.reset();
        }
    }
};

// The text with its lone surrogate escapes read as U+FFFD, whose escape is
// as long: mended in a copy kept in `storage` when there are any.
std::string_view mend(std::string_view text, const Scan& found, std::string& storage) {
    if (found.lone_surrogates.empty()) return text;
    storage.assign(text);
    for (std::size_t at : found.lone_surrogates)
        storage.replace(at, 6, "\\ufffd");
    return storage;
}

}  // namespace

Status check_json_nesting(std::string_view text) {
    auto found = scan(text, false);
    if (!found.error.empty()) return make_error(found.error);
    return {};
}

Result<json> read_json(std::string_view text, std::vector<std::string>* first_repeat) {
    auto found = scan(text, true);
    if (!found.error.empty()) return make_error(found.error);
    std::string mended;
    text = mend(text, found, mended);
    Builder builder;
    bool parsed = json::sax_parse(text.begin(), text.end(), &builder,
                                  nlohmann::detail::input_format_t::json, /*strict=*/true);
    if (!parsed) {
        return make_error(builder.error.empty() ? std::string("not JSON") : builder.error);
    }
    if (first_repeat) *first_repeat = std::move(builder.first_repeat);
    return std::move(builder.root);
}

json readable_members(std::string_view text) {
    // The depth is no bound for a reader that builds nothing below the top.
    auto found = scan(text, true, std::numeric_limits<std::size_t>::max());
    std::string mended;
    text = mend(text, found, mended);
    TopMembers top;
    json::sax_parse(text.begin(), text.end(), &top, nlohmann::detail::input_format_t::json,
                    /*strict=*/true);
    return top.members();
}

}  // namespace mirevo::host
