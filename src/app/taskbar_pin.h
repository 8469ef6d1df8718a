// Pinning Mirevo to the taskbar: in which situation the system is, and the
// request itself. Both ask the Windows Runtime taskbar manager on a thread of
// their own and give up after a time limit.
#pragma once

#include <atomic>
#include <chrono>
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>

#include "host/app.h"
#include "platform/registry.h"

namespace mirevo::app {

enum class PinStatus { Available, AlreadyPinned, NeedsManual, Blocked };

// "available", "already_pinned", "needs_manual", "blocked": the command's answer.
std::string_view pin_status_text(PinStatus status);
// "Available", "AlreadyPinned", ...: the name the log line shows.
std::string_view pin_status_debug_name(PinStatus status);

// The Windows build facts the status depends on; 0 where they cannot be read.
struct WindowsBuild {
    std::uint32_t build = 0;
    std::uint32_t ubr = 0;
    bool unlocked = false;
};

// CurrentBuildNumber as RegQueryValueExW with a 64-byte buffer hands it back:
// a REG_SZ holding an unsigned 32-bit decimal number (an optional "+", white
// space around it allowed); anything else gives 0.
std::uint32_t build_number_from(const std::optional<platform::RegistryValue>& value);
// UBR: a REG_DWORD; anything else gives 0.
std::uint32_t ubr_from(const std::optional<platform::RegistryValue>& value);
// Pinning by request works from build 26201 on, and on 26100 and 26200 from
// revision 7705 on.
bool is_unlocked(std::uint32_t build, std::uint32_t ubr);
// Reads HKLM\SOFTWARE\Microsoft\Windows NT\CurrentVersion.
WindowsBuild read_windows_build(platform::Registry& registry);

// Pinned wins over everything; no support blocks; otherwise a request is
// possible only on an unlocked build where pinning is allowed.
PinStatus decide_pin_status(bool pinned, bool supported, bool allowed, bool unlocked);

struct PinProbeAnswer {
    PinStatus status;
    std::string detail;  // one line for the log
};

// The module's own state: how long the commands wait for the taskbar
// manager. Tests make them small.
struct TaskbarPinLimits {
    std::atomic<std::chrono::milliseconds> status{std::chrono::seconds(20)};
    std::atomic<std::chrono::milliseconds> request{std::chrono::seconds(180)};
};

// Reads the build facts, probes the taskbar manager on a new thread and waits
// for it up to `limit`: NeedsManual "winrt thread timeout" when it does not
// answer. Blocks the calling thread.
PinProbeAnswer check_taskbar_pin_support(const host::App& app, std::chrono::milliseconds limit);

// Asks Windows to pin the application, on a new thread, waiting up to
// `limit`: true when Windows reports it pinned. Blocks the calling thread.
bool request_taskbar_pin(const host::App& app, std::chrono::milliseconds limit);

// The IPC commands, each waiting up to its limit. Each answers through
// `reply` from a one-shot thread of its own, so the event loop never waits
// for the taskbar manager or the user. taskbar_pin_status also logs
// "taskbar pin status: <detail>".
void taskbar_pin_status(const host::App& app, const TaskbarPinLimits& limits, host::Reply reply);
void request_taskbar_pin(const host::App& app, const TaskbarPinLimits& limits, host::Reply reply);

}  // namespace mirevo::app
