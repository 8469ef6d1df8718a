/*
 * Carries a command's answer back to its caller and reads its typed arguments. Copies of a `Reply`
 * share one state, and every kind of answer passes through `send`, which lets the first one
 * through to the sink. The argument readers look a key up in the call's JSON object and return
 * either the value or an error whose text `invalid` frames with the key and the command.
 */
#include "host/ipc.h"

#include <atomic>
#include <limits>

namespace mirevo::host {

struct Reply::State {
    Sink sink;
    std::atomic<bool> answered{false};
};

Reply::Reply(Sink sink) : state_(std::make_shared<State>()) {
    state_->sink = std::move(sink);
}

void Reply::send(Answer answer) const {
    // The atomic exchange both tests and claims the right to answer, so of two threads answering
    // at once exactly one goes on. A default-constructed reply has no state and drops the answer.
    if (!state_ || state_->answered.exchange(true)) return;
    if (state_->sink) state_->sink(std::move(answer));
}

void Reply::resolve(json value) const {
    send(Answer{true, std::move(value), {}, std::nullopt});
}

void Reply::resolve_written(std::string text) const {
    send(Answer{true, nullptr, {}, std::move(text)});
}

void Reply::reject(std::string text) const {
    send(Answer{false, nullptr, std::move(text), std::nullopt});
}

bool Reply::answered() const {
    return state_ && state_->answered.load();
}

// Rethrowing is the way to get at the exception's type and text. A null pointer must not be
// rethrown, so it keeps the default wording, as does anything not derived from std::exception.
std::string command_fault(const std::string& command, std::exception_ptr fault) {
    std::string what = "an unknown exception";
    try {
        if (fault) std::rethrow_exception(fault);
    } catch (const std::exception& ex) {
        what = ex.what();
    } catch (...) {
    }
    return "command " + command + " failed: " + what;
}

// Scalars show their value, containers only their kind: reading the number 5 as text gives
// "invalid type: integer `5`, expected a string".
std::string json_kind(const json& value) {
    switch (value.type()) {
        case json::value_t::null:
            return "null";
        case json::value_t::boolean:
            return value.get<bool>() ? "boolean `true`" : "boolean `false`";
        case json::value_t::number_integer:
        case json::value_t::number_unsigned:
            return "integer `" + value.dump() + "`";
        case json::value_t::number_float:
            return "floating point `" + value.dump() + "`";
        case json::value_t::string:
            return "string " + value.dump();
        case json::value_t::array:
            return "sequence";
        case json::value_t::object:
            return "map";
        default:
            return "value";
    }
}

namespace args {

Error invalid(const Invoke& call, std::string_view key, std::string_view message) {
    return make_error("invalid args `" + std::string(key) + "` for command `" + call.command +
                      "`: " + std::string(message));
}

namespace {

// Arguments that are not an object count as a missing key. A key holding JSON null is found, so
// most readers report it as a wrong type, not as missing. The pointer leads into `call.args` and
// is good only while that stays unchanged.
const json* find(const Invoke& call, std::string_view key) {
    if (!call.args.is_object()) return nullptr;
    auto it = call.args.find(std::string(key));
    return it == call.args.end() ? nullptr : &*it;
}

Error missing(const Invoke& call, std::string_view key) {
    return invalid(call, key,
                   "command " + call.command + " missing required key " + std::string(key));
}

Error wrong_type(const Invoke& call, std::string_view key, const json& value,
                 std::string_view expected) {
    return invalid(call, key,
                   "invalid type: " + json_kind(value) + ", expected " + std::string(expected));
}

// An integral JSON number as a signed 128-bit-free pair: negative flag and magnitude.
template <class Int>
Result<Int> integer(const Invoke& call, std::string_view key, std::string_view expected) {
    const json* value = find(call, key);
    if (!value) return missing(call, key);
    // Must come before the signed test, because `is_number_integer` is also true for unsigned
    // values, and those above the int64 range would be misread there.
    if (value->is_number_unsigned()) {
        auto v = value->get<std::uint64_t>();
        // For u32, 4294967295 passes and 4294967296 is refused before the cast could wrap it to 0.
        if (v > static_cast<std::uint64_t>(std::numeric_limits<Int>::max())) {
            return invalid(call, key,
                           "invalid value: integer `" + value->dump() + "`, expected " +
                               std::string(expected));
        }
        return static_cast<Int>(v);
    }
    if (value->is_number_integer()) {
        auto v = value->get<std::int64_t>();
        // The lower bound refuses -1 for the unsigned types, whose minimum is 0. The `v > 0` test
        // keeps negatives out of the unsigned comparison, where a valid i32 of -5 would turn into
        // a huge number and be refused.
        if (v < static_cast<std::int64_t>(std::numeric_limits<Int>::min()) ||
            (v > 0 && static_cast<std::uint64_t>(v) >
                          static_cast<std::uint64_t>(std::numeric_limits<Int>::max()))) {
            return invalid(call, key,
                           "invalid value: integer `" + value->dump() + "`, expected " +
                               std::string(expected));
        }
        return static_cast<Int>(v);
    }
    // Floating-point numbers end up here too, so 3.0 is refused even though its value is whole.
    return wrong_type(call, key, *value, expected);
}

}  // namespace

Result<std::string> text(const Invoke& call, std::string_view key) {
    const json* value = find(call, key);
    if (!value) return missing(call, key);
    if (!value->is_string()) return wrong_type(call, key, *value, "a string");
    return value->get<std::string>();
}

Result<bool> boolean(const Invoke& call, std::string_view key) {
    const json* value = find(call, key);
    if (!value) return missing(call, key);
    if (!value->is_boolean()) return wrong_type(call, key, *value, "a boolean");
    return value->get<bool>();
}

Result<std::uint32_t> u32(const Invoke& call, std::string_view key) {
    return integer<std::uint32_t>(call, key, "u32");
}

Result<std::uint64_t> u64(const Invoke& call, std::string_view key) {
    return integer<std::uint64_t>(call, key, "u64");
}

Result<std::optional<std::int32_t>> optional_i32(const Invoke& call, std::string_view key) {
    const json* value = find(call, key);
    // Absence is a success holding nullopt; a value of the wrong type or out of range is still an
    // error.
    if (!value || value->is_null()) return std::optional<std::int32_t>{};
    auto v = integer<std::int32_t>(call, key, "i32");
    if (!v) return Error{v.error()};
    return std::optional<std::int32_t>(*v);
}

// A null under the key is returned as a value; only an absent key fails.
Result<json> value(const Invoke& call, std::string_view key) {
    const json* found = find(call, key);
    if (!found) return missing(call, key);
    return *found;
}

Result<json> object(const Invoke& call, std::string_view key) {
    const json* value = find(call, key);
    if (!value) return missing(call, key);
    if (!value->is_object()) return wrong_type(call, key, *value, "struct");
    return *value;
}

}  // namespace args
}  // namespace mirevo::host
