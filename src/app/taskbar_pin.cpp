/*
 * Finds out whether the application can be pinned to the taskbar, and asks Windows to pin it. Each
 * of the two commands starts a waiting thread, which starts a second thread for the Windows
 * Runtime calls and waits for its answer on a one-shot channel. The status path combines the build
 * facts from the registry with the taskbar manager's answers into one PinStatus, logs it and
 * replies with its text. The request path replies with a plain bool, in which a refusal, an error
 * and a timeout all read as false.
 */
#include "app/taskbar_pin.h"

#include <memory>

#include "app/debug_log.h"
#include "app/one_shot.h"
#include "app/text_util.h"

namespace mirevo::app {

namespace {

const char* const kCurrentVersionKey = "SOFTWARE\\Microsoft\\Windows NT\\CurrentVersion";
constexpr std::size_t kBuildNumberBuffer = 64;  // bytes
constexpr std::size_t kUbrBuffer = 4;

// Accepts one leading plus and then digits only: "+26100" gives 26100, while "+", "-1" and
// "26100a" give nullopt. White space is not skipped here, so the caller trims first.
std::optional<std::uint32_t> parse_u32(std::string_view text) {
    if (!text.empty() && text.front() == '+') text.remove_prefix(1);
    if (text.empty()) return std::nullopt;
    std::uint64_t value = 0;
    for (char c : text) {
        if (c < '0' || c > '9') return std::nullopt;
        value = value * 10 + static_cast<std::uint64_t>(c - '0');
        // Checked after each digit, so the 64-bit value stays far from overflowing however long
        // the text is; 4294967295 passes and 4294967296 does not.
        if (value > 0xFFFFFFFFull) return std::nullopt;
    }
    return static_cast<std::uint32_t>(value);
}

const char* bool_text(bool value) {
    return value ? "true" : "false";
}

// The probe's own thread: everything that talks to the Windows Runtime.
void taskbar_pin_probe(platform::Taskbar& taskbar, WindowsBuild facts,
                       OneShot<PinProbeAnswer>::Sender reply) {
    // A thread already in another apartment still reaches the manager.
    (void)taskbar.ro_initialize_multithreaded();
    auto manager = taskbar.taskbar_manager_get_default();
    if (!manager) {
        reply.send({PinStatus::Blocked, "GetDefault err " + manager.error()});
        return;
    }
    // A query that fails counts as "no" here and in the two below, so an error can lead to Blocked
    // or NeedsManual but never to Available by itself.
    bool supported = (*manager)->is_supported().value_or(false);
    bool allowed = (*manager)->is_pinning_allowed().value_or(false);
    bool pinned = false;
    if (auto operation = (*manager)->is_current_app_pinned_async()) {
        // Waits for the asynchronous answer on this thread. If the operation could not even be
        // started, pinned stays false and the other facts decide.
        pinned = (*operation)->get().value_or(false);
    }
    PinStatus status = decide_pin_status(pinned, supported, allowed, facts.unlocked);
    std::string detail = "build " + std::to_string(facts.build) + "." + std::to_string(facts.ubr) +
                         " unlocked=" + bool_text(facts.unlocked) +
                         " supported=" + bool_text(supported) + " allowed=" + bool_text(allowed) +
                         " pinned=" + bool_text(pinned) + " -> " +
                         std::string(pin_status_debug_name(status));
    reply.send({status, std::move(detail)});
}

void request_taskbar_pin_thread(platform::Taskbar& taskbar, OneShot<bool>::Sender reply) {
    (void)taskbar.ro_initialize_multithreaded();
    auto manager = taskbar.taskbar_manager_get_default();
    if (!manager) return reply.send(false);
    auto operation = (*manager)->request_pin_current_app_async();
    if (!operation) return reply.send(false);
    // Windows may now ask the user; this waits as long as they take.
    reply.send((*operation)->get().value_or(false));
}

// Stands for a probe that gave no answer in time and also for a thread that could not be started,
// so the log line reads the same in both cases.
PinProbeAnswer timed_out() {
    return {PinStatus::NeedsManual, "winrt thread timeout"};
}

// Every status query leaves this one line.
void log_status(const host::App& app, const PinProbeAnswer& answer) {
    log_backend(app_data(app.platform()), "taskbar pin status: " + answer.detail);
}

}  // namespace

std::string_view pin_status_text(PinStatus status) {
    switch (status) {
        case PinStatus::Available:
            return "available";
        case PinStatus::AlreadyPinned:
            return "already_pinned";
        case PinStatus::NeedsManual:
            return "needs_manual";
        case PinStatus::Blocked:
            break;
    }
    // Reached for Blocked and for a value outside the enum, so the function returns a text on
    // every path.
    return "blocked";
}

std::string_view pin_status_debug_name(PinStatus status) {
    switch (status) {
        case PinStatus::Available:
            return "Available";
        case PinStatus::AlreadyPinned:
            return "AlreadyPinned";
        case PinStatus::NeedsManual:
            return "NeedsManual";
        case PinStatus::Blocked:
            break;
    }
    return "Blocked";
}

std::uint32_t build_number_from(const std::optional<platform::RegistryValue>& value) {
    if (!value || value->type != platform::RegistryType::String) return 0;
    // A longer value does not fit the buffer Windows is given: the query fails.
    if (value->data.size() > kBuildNumberBuffer) return 0;
    // Up to the terminating NUL; a value stored without one keeps its last digit.
    auto text = platform::registry_string(*value);
    if (!text) return 0;
    // Text that is no number gives 0, which is_unlocked treats as a locked build.
    return parse_u32(trim_unicode_whitespace(*text)).value_or(0);
}

std::uint32_t ubr_from(const std::optional<platform::RegistryValue>& value) {
    // The size is checked before the type, so an oversized value gives 0 whatever it holds.
    if (!value || value->data.size() > kUbrBuffer) return 0;
    return platform::registry_dword(*value).value_or(0);
}

// The revision matters only on the two listed builds: 26100.7705 is unlocked, 26100.7704 is not,
// and 26201.0 is. A build between them, such as 26150, stays locked at any revision.
bool is_unlocked(std::uint32_t build, std::uint32_t ubr) {
    if (build >= 26201) return true;
    return (build == 26100 || build == 26200) && ubr >= 7705;
}

WindowsBuild read_windows_build(platform::Registry& registry) {
    auto read = [&](std::string_view name) -> std::optional<platform::RegistryValue> {
        auto value =
            registry.reg_get_value(platform::RegistryHive::LocalMachine, kCurrentVersionKey, name);
        // The reason for a failed read is dropped, and the parsers turn the missing value into 0.
        // A missing UBR therefore locks 26100 and 26200 but makes no difference from 26201 on.
        if (!value) return std::nullopt;
        return *value;
    };
    WindowsBuild facts;
    facts.build = build_number_from(read("CurrentBuildNumber"));
    facts.ubr = ubr_from(read("UBR"));
    // Must come after both numbers are filled in, because it is derived from them.
    facts.unlocked = is_unlocked(facts.build, facts.ubr);
    return facts;
}

// The order of the tests is the rule. A pinned application gives AlreadyPinned even if supported
// came back false, and a supported system on build 22631 gives NeedsManual even with allowed true,
// because that build is not unlocked.
PinStatus decide_pin_status(bool pinned, bool supported, bool allowed, bool unlocked) {
    if (pinned) return PinStatus::AlreadyPinned;
    if (!supported) return PinStatus::Blocked;
    if (unlocked && allowed) return PinStatus::Available;
    return PinStatus::NeedsManual;
}

PinProbeAnswer check_taskbar_pin_support(const host::App& app, std::chrono::milliseconds limit) {
    WindowsBuild facts = read_windows_build(app.platform().registry());
    auto channel = OneShot<PinProbeAnswer>::make();
    auto& taskbar = app.platform().taskbar();
    // A thread that cannot be started drops its sender, which ends the wait
    // below at once: the page hears "needs_manual" instead of the process ending.
    (void)app.platform().threads().spawn_detached(
        {"taskbar-pin-probe", 0}, [&taskbar, facts, reply = std::move(channel.sender)] {
            taskbar_pin_probe(taskbar, facts, reply);
        });
    // An empty result means that the limit passed or that the sender went away without sending;
    // both become the timeout answer.
    return channel.receiver->receive_for(limit).value_or(timed_out());
}

bool request_taskbar_pin(const host::App& app, std::chrono::milliseconds limit) {
    auto channel = OneShot<bool>::make();
    auto& taskbar = app.platform().taskbar();
    (void)app.platform().threads().spawn_detached({"taskbar-pin-request", 0},
                                                  [&taskbar, reply = std::move(channel.sender)] {
                                                      request_taskbar_pin_thread(taskbar, reply);
                                                  });
    // False does not prove that the user declined: the limit may have passed while Windows was
    // still asking, and the request thread is not stopped by that.
    return channel.receiver->receive_for(limit).value_or(false);
}

void taskbar_pin_status(const host::App& app, const TaskbarPinLimits& limits, host::Reply reply) {
    // Read once on the calling thread, so the new thread needs no reference to limits and a later
    // change does not affect this command.
    auto limit = limits.status.load();
    auto started = app.platform().threads().spawn_detached(
        {"taskbar-pin-status", 0},
        [handle = std::optional<host::App>(app), limit, reply]() mutable {
            auto answer = check_taskbar_pin_support(*handle, limit);
            log_status(*handle, answer);
            // The application goes before the answer, so a caller that ends
            // with the answer is never outlived by this thread's handle.
            handle.reset();
            reply.resolve(std::string(pin_status_text(answer.status)));
        });
    // No thread will answer in this case, so the log line and the reply are produced here; without
    // them the caller would wait for a reply that never comes.
    if (!started) {
        log_status(app, timed_out());
        reply.resolve(std::string(pin_status_text(PinStatus::NeedsManual)));
    }
}

void request_taskbar_pin(const host::App& app, const TaskbarPinLimits& limits, host::Reply reply) {
    auto limit = limits.request.load();
    auto started = app.platform().threads().spawn_detached(
        {"taskbar-pin-request-wait", 0},
        [handle = std::optional<host::App>(app), limit, reply]() mutable {
            bool pinned = request_taskbar_pin(*handle, limit);
            // Drops the application before replying, for the same reason as in taskbar_pin_status.
            handle.reset();
            reply.resolve(pinned);
        });
    if (!started) reply.resolve(false);
}

}  // namespace mirevo::app
