// IPC between the pages and the backend: one call is a command name, a JSON
// object of named arguments, the calling window and a reply handle that sends
// exactly one answer (a JSON value, or a rejection carrying a plain text).
// A body with a large answer may write the value's JSON text itself.
#pragma once

#include <cstdint>
#include <exception>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <string_view>

#include <nlohmann/json.hpp>

#include "platform/result.h"

namespace mirevo::host {

using json = nlohmann::ordered_json;  // keeps the order in which fields were written

// What a body that writes its answer's text reserves beyond it: the reply's
// frame is put around the text within that capacity, without a copy.
inline constexpr std::size_t kWrittenAnswerRoom = 64;

struct Answer {
    bool ok = true;
    json value;         // the result when ok
    std::string error;  // the rejection text otherwise
    // The result when ok, as JSON text the body wrote itself (`value` is
    // then unused): sent as it is, never built into a value and dumped.
    std::optional<std::string> written;
};

class Reply {
  public:
    using Sink = std::function<void(Answer)>;
    Reply() = default;
    explicit Reply(Sink sink);

    // Only the first answer is sent; later ones are dropped.
    void resolve(json value) const;
    // `text` must be one whole JSON value in UTF-8.
    void resolve_written(std::string text) const;
    void reject(std::string text) const;
    void send(Answer answer) const;
    bool answered() const;

  private:
    struct State;
    std::shared_ptr<State> state_;
};

struct Invoke {
    std::string command;
    json args = json::object();
    std::string window_label;
    Reply reply;
};

// Typed argument readers. Each answers the value or the framework's
// invalid-argument error, which names the key and the command.
namespace args {

Result<std::string> text(const Invoke& call, std::string_view key);
Result<bool> boolean(const Invoke& call, std::string_view key);
Result<std::uint32_t> u32(const Invoke& call, std::string_view key);
Result<std::uint64_t> u64(const Invoke& call, std::string_view key);
// Missing or null: nullopt. Otherwise an integer in the signed 32-bit range.
Result<std::optional<std::int32_t>> optional_i32(const Invoke& call, std::string_view key);
// Any JSON value present under `key`, for records a command decodes itself.
Result<json> value(const Invoke& call, std::string_view key);
// A JSON object handed to `parse`, which answers the record or the reader's message.
Result<json> object(const Invoke& call, std::string_view key);

Error invalid(const Invoke& call, std::string_view key, std::string_view message);

}  // namespace args

// The rejection text of a call whose body threw `fault` (the exception
// being handled when called from a catch block).
std::string command_fault(const std::string& command, std::exception_ptr fault);

// The name of a JSON value's type, as a reader's message shows it.
std::string json_kind(const json& value);

}  // namespace mirevo::host
