// What every command body receives besides its arguments, and the one-shot
// typed reply of the bodies that answer later. The bodies are declared by the
// build from config/contract.json (app/contract_commands.h).
#pragma once

#include <memory>
#include <optional>
#include <string>
#include <type_traits>
#include <utility>

#include "app/cells.h"
#include "host/app.h"
#include "host/ipc.h"
#include "platform/result.h"

namespace mirevo::app {

// The one thing a command body takes besides its arguments: the application
// at the edge, and the product's cells, which an asynchronous body keeps alive
// on the runtime.
struct CommandScope {
    host::App app;
    std::shared_ptr<Cells> cells;
};

namespace detail {

template <class T>
struct IsOptional : std::false_type {};
template <class T>
struct IsOptional<std::optional<T>> : std::true_type {};

template <class T>
host::json answer_json(const T& value) {
    if constexpr (IsOptional<T>::value) {
        return value ? answer_json(*value) : host::json(nullptr);
    } else {
        return host::json(value);
    }
}

}  // namespace detail

// Sends the command's one answer, typed as the contract gives its result:
// a T, or a rejection text. Only the first answer reaches the page.
template <class T>
class CommandReply {
  public:
    explicit CommandReply(host::Reply reply) : reply_(std::move(reply)) {}

    void resolve(const T& value) const { reply_.resolve(detail::answer_json(value)); }
    void reject(std::string text) const { reply_.reject(std::move(text)); }
    // A module's own result, answered as it is; bodies pass the reply as the
    // module's completion callback.
    void operator()(const Result<T>& result) const {
        if (result) {
            resolve(*result);
        } else {
            reject(result.error());
        }
    }

    // For a module that answers through the host's reply itself: it must
    // answer with a T.
    const host::Reply& untyped() const { return reply_; }

  private:
    host::Reply reply_;
};

// A command whose result is null.
template <>
class CommandReply<void> {
  public:
    explicit CommandReply(host::Reply reply) : reply_(std::move(reply)) {}

    void resolve() const { reply_.resolve(nullptr); }
    void reject(std::string text) const { reply_.reject(std::move(text)); }
    void operator()(const Status& status) const {
        if (status) {
            resolve();
        } else {
            reject(status.error());
        }
    }

  private:
    host::Reply reply_;
};

}  // namespace mirevo::app
