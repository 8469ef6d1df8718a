// The simulated taskbar: icons are tracked by handle so tests can prove that
// none leaks, the taskbar button keeps a copy of its overlay image, and the
// Windows Runtime taskbar manager is a fake whose answers and delays the test
// sets.
#pragma once

#include <chrono>
#include <condition_variable>
#include <cstdint>
#include <map>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <vector>

#include "platform/sim/faults.h"
#include "platform/taskbar.h"

namespace mirevo::sim {

// One answer of the fake taskbar manager: a value, or the failure of the
// call (or of the wait, for an asynchronous one), after a delay.
struct FakeAnswer {
    bool value = false;
    std::optional<std::string> error;
    std::chrono::milliseconds delay{0};
};

struct FakeTaskbarManager {
    bool exists = true;  // false: GetDefault fails with `get_default_error`
    std::string get_default_error = "Class not registered (0x80040154)";
    FakeAnswer supported{true, {}, {}};
    FakeAnswer allowed{true, {}, {}};
    FakeAnswer pinned{false, {}, {}};
    FakeAnswer request{true, {}, {}};  // what the user does with the pin request
    // The asynchronous calls themselves fail to start.
    std::optional<std::string> pinned_call_error;
    std::optional<std::string> request_call_error;
};

class SimTaskbar final : public platform::Taskbar {
  public:
    SimTaskbar(Faults& faults, Journal& journal);
    ~SimTaskbar() override;

    platform::IconHandle create_icon_from_resource_ex(std::span<const std::uint8_t> bytes,
                                                      int width, int height) override;
    void destroy_icon(platform::IconHandle icon) override;
    Status send_set_icon(platform::Hwnd window, platform::IconSlot slot,
                         platform::IconHandle icon) override;
    Status co_initialize_apartment_threaded() override;
    Result<std::unique_ptr<platform::TaskbarList>> create_taskbar_list() override;
    Status ro_initialize_multithreaded() override;
    Result<std::shared_ptr<platform::TaskbarManager>> taskbar_manager_get_default() override;

    // --- test controls ---
    struct Icon {
        std::vector<std::uint8_t> image;  // the resource bytes it was made from
        int width = 0, height = 0;
    };
    struct Overlay {
        std::vector<std::uint8_t> image;  // the taskbar's own copy of the icon
        std::string description;
    };
    // Icons created and not yet destroyed.
    std::size_t live_icons() const;
    std::optional<Icon> icon(platform::IconHandle handle) const;
    // DestroyIcon calls with a handle that was not alive.
    std::size_t bad_destroys() const;
    // The icon WM_SETICON last gave the window in that slot (0: none).
    platform::IconHandle window_icon(platform::Hwnd window, platform::IconSlot slot) const;
    std::optional<Overlay> overlay(platform::Hwnd window) const;
    // Taskbar list objects created and not yet released.
    std::size_t live_taskbar_lists() const;

    void set_manager(FakeTaskbarManager manager);
    // Asynchronous operations of the manager whose wait has returned; a test
    // that leaves a call behind waits for it before it ends.
    std::size_t finished_operations() const;
    bool wait_finished_operations(std::size_t count, std::chrono::milliseconds limit) const;
    // Pin requests the manager received.
    std::size_t pin_requests() const;

    struct Shared;  // state that outlives the desktop with the manager

  private:
    class List;
    friend class List;

    Faults& faults_;
    Journal& journal_;
    mutable std::mutex mutex_;
    platform::IconHandle next_icon_ = 0x10001;
    std::map<platform::IconHandle, Icon> icons_;
    std::size_t bad_destroys_ = 0;
    std::map<std::pair<platform::Hwnd, platform::IconSlot>, platform::IconHandle> window_icons_;
    std::map<platform::Hwnd, Overlay> overlays_;
    std::size_t live_lists_ = 0;
    std::shared_ptr<Shared> shared_;
};

}  // namespace mirevo::sim
